// The documentation page: the API document laid out by a small script of its own, so the page
// loads nothing from outside the agent.

#include <string>
#include <string_view>

namespace vusk::restapi::operations {
namespace {

// Replaces the five characters that have a meaning in HTML, so the result can stand in element
// text or between quotes. The output is built in one pass and never scanned again, so the & of a
// replacement is not itself escaped: a<b&c becomes a&lt;b&amp;c. Text that is already escaped is
// not recognised, and &lt; comes out as &amp;lt;, so callers must pass plain text and escape it
// once. Empty text gives an empty string.
std::string EscapeHTML(std::string_view text) {
  std::string out;
  // Going byte by byte works for UTF-8, because the bytes of a multi-byte character are all 0x80
  // or above and can't equal one of the ASCII cases. An é arrives as 0xC3 0xA9, and both bytes
  // reach the default case unchanged.
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      // Without this case, text that happens to spell an entity would be shown as the character it
      // names: the four characters &lt; would appear as a single <. The position among the cases
      // doesn't matter, unlike in a chain of whole-string replacements, where & would have to go
      // first.
      case '&':
        out += "&amp;";
        break;
      // A bare double quote does no harm between tags, but DocsPage also puts escaped text between
      // double quotes, where it would end the string early.
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Stops inside the open title element, so the escaped title has to be appended next, followed by
// kBody, which starts by closing that element. Anything added between them would become part of
// the title. The charset is declared ahead of the title so that a title with non-ASCII characters
// is read as UTF-8.
constexpr std::string_view kHead = R"HTML(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>)HTML";

// DocsPage replaces the first SPEC_URL in this text, so the word must not appear before the fetch
// call. The raw string needs its HTML delimiter because the script contains a parenthesis followed
// by a double quote, which would end a plain one. The script inserts the document's texts as text
// nodes, so they are not parsed as markup. Its links depend on matching ids, such as def- plus a
// model's name. An address ending in #filter=get%20uploads shows the operations whose lower-cased
// text contains both words; an empty filter shows them all.
constexpr std::string_view kBody = R"HTML(</title>
<style>
body { font-family: sans-serif; margin: 2em; color: #222; }
h2 { border-bottom: 1px solid #ccc; padding-bottom: .2em; }
.op { margin: .6em 0; padding: .4em .6em; border-left: 4px solid #888; background: #f7f7f7; }
.m { display: inline-block; min-width: 4.5em; font-weight: bold; }
.GET { border-color: #2a7; } .POST { border-color: #27a; } .PUT { border-color: #a72; } .DELETE { border-color: #a22; }
code, pre { font-family: monospace; }
pre { background: #f0f0f0; padding: .5em; overflow-x: auto; }
table { border-collapse: collapse; } td, th { padding: 0 .8em 0 0; vertical-align: top; text-align: left; }
.model { margin: .3em 0 0 1em; font-size: 90%; }
.desc { margin: .2em 0; font-size: 90%; }
#keys { padding: .4em .6em; background: #fff6d5; border: 1px solid #e8d88a; }
#filter { width: 30em; max-width: 100%; margin: .5em 0; padding: .3em; }
</style>
</head>
<body>
<h1 id="title"></h1>
<p id="version"></p>
<p id="keys"></p>
<input id="filter" type="search" placeholder="Filter the operations: path, method, name or words" aria-label="Filter the operations">
<div id="content">Loading the API document...</div>
<script>
(function () {
  function el(tag, text, cls) {
    var e = document.createElement(tag);
    if (text !== undefined) e.textContent = text;
    if (cls) e.className = cls;
    return e;
  }
  function refName(s) { return s && s.$ref ? s.$ref.replace("#/definitions/", "") : ""; }
  function schemaText(s) {
    if (!s) return "";
    if (s.$ref) return refName(s);
    if (s.type === "array") return "[" + schemaText(s.items) + "]";
    return s.type || "object";
  }
  // A schema as text, its model a link to the model's definition below.
  function schemaNode(s) {
    var name = refName(s) || (s && s.type === "array" ? refName(s.items) : "");
    if (!name) return document.createTextNode(schemaText(s));
    var a = el("a", name);
    a.href = "#def-" + name;
    if (s.$ref) return a;
    var span = el("span");
    span.appendChild(document.createTextNode("["));
    span.appendChild(a);
    span.appendChild(document.createTextNode("]"));
    return span;
  }
  // A schema as indented JSON in a <pre>, each "$ref" (at any depth, inside allOf too) a link to
  // its definition.
  function jsonNode(value) {
    var pre = el("pre");
    function text(t) { pre.appendChild(document.createTextNode(t)); }
    function write(v, indent, key) {
      if (key === "$ref" && typeof v === "string" && v.indexOf("#/definitions/") === 0) {
        var a = el("a", JSON.stringify(v));
        a.href = "#def-" + refName({$ref: v});
        pre.appendChild(a);
      } else if (Array.isArray(v)) {
        if (!v.length) return text("[]");
        text("[\n");
        v.forEach(function (item, i) {
          text(indent + "  ");
          write(item, indent + "  ");
          text(i + 1 < v.length ? ",\n" : "\n");
        });
        text(indent + "]");
      } else if (v && typeof v === "object") {
        var keys = Object.keys(v);
        if (!keys.length) return text("{}");
        text("{\n");
        keys.forEach(function (k, i) {
          text(indent + "  " + JSON.stringify(k) + ": ");
          write(v[k], indent + "  ", k);
          text(i + 1 < keys.length ? ",\n" : "\n");
        });
        text(indent + "}");
      } else {
        text(JSON.stringify(v));
      }
    }
    write(value, "");
    return pre;
  }
  // The codes a failure may carry, as a table.
  function codesTable(codes) {
    var t = el("table");
    t.id = "error-codes";
    var head = el("tr");
    ["Code", "Hex", "Name", "Family", "Meaning"].forEach(function (h) { head.appendChild(el("th", h)); });
    t.appendChild(head);
    codes.forEach(function (c) {
      var tr = el("tr");
      tr.appendChild(el("td", String(c.code)));
      tr.appendChild(el("td", "0x" + c.code.toString(16)));
      tr.appendChild(el("td", c.name));
      tr.appendChild(el("td", c.family));
      tr.appendChild(el("td", c.meaning));
      t.appendChild(tr);
    });
    return t;
  }
  function cell(node) {
    var td = el("td");
    td.appendChild(node);
    return td;
  }
  // A body's model, with each field's name, type and whether it must be given.
  function modelOf(doc, s) {
    var name = refName(s);
    var m = name ? doc.definitions[name] : s;
    var box = el("div", undefined, "model");
    var head = el("div", "Body model: ");
    head.appendChild(schemaNode(s));
    box.appendChild(head);
    if (!m || !m.properties) return box;
    var rows = el("table");
    Object.keys(m.properties).forEach(function (key) {
      var tr = el("tr");
      tr.appendChild(el("td", key));
      tr.appendChild(el("td", schemaText(m.properties[key])));
      tr.appendChild(el("td", (m.required || []).indexOf(key) >= 0 ? "required" : ""));
      rows.appendChild(tr);
    });
    box.appendChild(rows);
    return box;
  }
  // The headers of the document's key schemes, in the order they are tried.
  function keyHeaders(doc) {
    var names = [];
    (doc.security || []).forEach(function (alternative) {
      Object.keys(alternative).forEach(function (scheme) {
        var d = (doc.securityDefinitions || {})[scheme];
        if (d && d["in"] === "header" && names.indexOf(d.name) < 0) names.push(d.name);
      });
    });
    return names;
  }
  window.addEventListener("error", function (e) {
    document.body.setAttribute("data-error", String(e.message));
  });
  var filter = document.getElementById("filter");
  var boxes = [];
  function applyFilter() {
    var words = filter.value.toLowerCase().split(/\s+/).filter(function (w) { return w; });
    var shown = 0;
    boxes.forEach(function (b) {
      var hit = words.every(function (w) { return b.text.indexOf(w) >= 0; });
      b.box.style.display = hit ? "" : "none";
      if (hit) ++shown;
    });
    filter.setAttribute("data-shown", String(shown));
  }
  filter.addEventListener("input", applyFilter);
  // "#filter=words" in the address fills the box, so a filtered view can be linked to.
  var hash = /^#filter=(.*)$/.exec(window.location.hash);
  if (hash) filter.value = decodeURIComponent(hash[1]);
  fetch(SPEC_URL).then(function (r) { return r.json(); }).then(function (doc) {
    document.getElementById("title").textContent = doc.info.title;
    document.getElementById("version").textContent = "Version " + doc.info.version;
    var headers = keyHeaders(doc);
    if (headers.length) {
      document.getElementById("keys").textContent = "Every operation needs the header " +
          headers.join(" or ") + " holding the agent's secret key, when the agent was started with one " +
          "(its -secret-key flag). The document and this page need none.";
    }
    var root = document.getElementById("content");
    root.textContent = "";
    root.appendChild(el("p", "Base path: " + doc.basePath));
    root.appendChild(el("h2", "Operations"));
    Object.keys(doc.paths).forEach(function (path) {
      var item = doc.paths[path];
      ["get", "post", "put", "delete"].forEach(function (method) {
        var op = item[method];
        if (!op) return;
        var box = el("div", undefined, "op " + method.toUpperCase());
        box.id = "op-" + op.operationId;
        box.appendChild(el("span", method.toUpperCase(), "m"));
        box.appendChild(el("code", doc.basePath + path));
        box.appendChild(el("span", " " + (op.summary || "") + " (" + op.operationId + ")"));
        if (op.description) box.appendChild(el("p", op.description, "desc"));
        var rows = el("table");
        (op.parameters || []).forEach(function (p) {
          var tr = el("tr");
          tr.appendChild(el("td", p.name));
          tr.appendChild(el("td", p["in"]));
          tr.appendChild(p.schema ? cell(schemaNode(p.schema)) : el("td", p.format || p.type));
          tr.appendChild(el("td", p.required ? "required" : ""));
          rows.appendChild(tr);
        });
        Object.keys(op.responses).forEach(function (code) {
          var tr = el("tr");
          tr.appendChild(el("td", code));
          tr.appendChild(el("td", "answer"));
          tr.appendChild(cell(schemaNode(op.responses[code].schema)));
          rows.appendChild(tr);
          // A stream's events, each with its data's model.
          var events = op.responses[code]["x-events"] || {};
          Object.keys(events).forEach(function (name) {
            var ev = el("tr");
            ev.appendChild(el("td", name));
            ev.appendChild(el("td", "event"));
            ev.appendChild(cell(schemaNode(events[name])));
            rows.appendChild(ev);
          });
        });
        box.appendChild(rows);
        (op.parameters || []).forEach(function (p) {
          if (p["in"] === "body" && p.schema) box.appendChild(modelOf(doc, p.schema));
        });
        root.appendChild(box);
        boxes.push({box: box, text: [method, path, op.operationId, op.summary || "", op.description || ""]
            .join(" ").toLowerCase()});
      });
    });
    root.appendChild(el("h2", "Definitions"));
    Object.keys(doc.definitions).forEach(function (name) {
      var h = el("h3", name);
      h.id = "def-" + name;
      root.appendChild(h);
      var def = doc.definitions[name];
      var codes = def["x-error-codes"];
      if (!codes) return root.appendChild(jsonNode(def));
      var shown = {};
      Object.keys(def).forEach(function (k) { if (k !== "x-error-codes") shown[k] = def[k]; });
      root.appendChild(jsonNode(shown));
      var more = el("p", "Its codes (x-error-codes): ");
      var link = el("a", "the table of codes");
      link.href = "#error-codes";
      more.appendChild(link);
      root.appendChild(more);
      root.appendChild(codesTable(codes));
    });
    applyFilter();
    document.body.setAttribute("data-operations", String(boxes.length));
    // The page is built after it loaded, so an address naming a part of it is followed now.
    var target = window.location.hash && !hash ?
        document.getElementById(decodeURIComponent(window.location.hash.slice(1))) : null;
    if (target) {
      target.scrollIntoView();
      document.body.setAttribute("data-target", target.id);
    }
  }).catch(function (e) {
    document.getElementById("content").textContent = "The API document could not be read: " + e;
    document.body.setAttribute("data-error", String(e));
  });
})();
</script>
</body>
</html>
)HTML";

}  // namespace

// Joins kHead, the title and the completed kBody into a new string; nothing is kept between calls.
// The API document is not read here: spec_url is only written into the script, and the browser
// fetches it once the page runs. If the answer is not JSON, the page is still served and the
// script shows the error in place of the operations.
std::string DocsPage(std::string_view title, std::string_view spec_url) {
  std::string page(kHead);
  // Escaped before it joins the markup: Agent <beta> is written as Agent &lt;beta&gt;. This sets
  // only the title element; the heading inside the page comes from the document's info.title, so
  // the two can differ.
  page += EscapeHTML(title);
  // kBody is a view of constant text, so the replacement needs a copy. Searching this copy and not
  // page also keeps the title out of it: a title containing SPEC_URL would otherwise be found
  // first, leaving the fetch call without its address.
  std::string body(kBody);
  const std::string_view marker = "SPEC_URL";
  // The script has the marker without quotes, so they are added here to make the address a string
  // literal. For /swagger.json the script then reads fetch("/swagger.json").
  std::string quoted = "\"";
  quoted += EscapeHTML(spec_url);
  quoted += '"';
  // Swaps the marker's 8 characters for the quoted address, whatever its length. The marker has to
  // exist in kBody: if an edit to the script renamed it, find would return npos and replace would
  // throw std::out_of_range. Only the first occurrence is replaced, so a second use in the script
  // would reach the browser as an undefined name.
  body.replace(body.find(marker), marker.size(), quoted);
  page += body;
  return page;
}

}  // namespace vusk::restapi::operations
