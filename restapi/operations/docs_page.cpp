// The documentation page: the API document laid out by a small script of its own, so the page
// loads nothing from outside the agent.

#include <string>
#include <string_view>

namespace vusk::restapi::operations {
namespace {

std::string EscapeHTML(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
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

constexpr std::string_view kHead = R"HTML(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>)HTML";

constexpr std::string_view kBody = R"HTML(</title>
<style>
body { font-family: sans-serif; margin: 2em; color: #222; }
h2 { border-bottom: 1px solid #ccc; padding-bottom: .2em; }
.op { margin: .6em 0; padding: .4em .6em; border-left: 4px solid #888; background: #f7f7f7; }
.m { display: inline-block; min-width: 4.5em; font-weight: bold; }
.GET { border-color: #2a7; } .POST { border-color: #27a; } .PUT { border-color: #a72; } .DELETE { border-color: #a22; }
code, pre { font-family: monospace; }
pre { background: #f0f0f0; padding: .5em; overflow-x: auto; }
table { border-collapse: collapse; } td { padding: 0 .8em 0 0; vertical-align: top; }
.model { margin: .3em 0 0 1em; font-size: 90%; }
</style>
</head>
<body>
<h1 id="title"></h1>
<div id="content">Loading the API document...</div>
<script>
(function () {
  function el(tag, text, cls) {
    var e = document.createElement(tag);
    if (text !== undefined) e.textContent = text;
    if (cls) e.className = cls;
    return e;
  }
  function schemaText(s) {
    if (!s) return "";
    if (s.$ref) return s.$ref.replace("#/definitions/", "");
    if (s.type === "array") return "[" + schemaText(s.items) + "]";
    return s.type || "object";
  }
  // A body's model, with each field's name, type and whether it must be given.
  function modelOf(doc, s) {
    var name = s.$ref ? s.$ref.replace("#/definitions/", "") : "";
    var m = name ? doc.definitions[name] : s;
    var box = el("div", undefined, "model");
    box.appendChild(el("div", "Body model: " + (name || schemaText(s))));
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
  window.addEventListener("error", function (e) {
    document.body.setAttribute("data-error", String(e.message));
  });
  fetch(SPEC_URL).then(function (r) { return r.json(); }).then(function (doc) {
    document.getElementById("title").textContent = doc.info.title + " " + doc.info.version;
    var root = document.getElementById("content");
    root.textContent = "";
    root.appendChild(el("p", "Base path: " + doc.basePath));
    root.appendChild(el("h2", "Operations"));
    var shown = 0;
    Object.keys(doc.paths).forEach(function (path) {
      var item = doc.paths[path];
      ["get", "post", "put", "delete"].forEach(function (method) {
        var op = item[method];
        if (!op) return;
        var box = el("div", undefined, "op " + method.toUpperCase());
        box.appendChild(el("span", method.toUpperCase(), "m"));
        box.appendChild(el("code", doc.basePath + path));
        box.appendChild(el("span", " " + (op.summary || "") + " (" + op.operationId + ")"));
        var rows = el("table");
        (op.parameters || []).forEach(function (p) {
          var tr = el("tr");
          tr.appendChild(el("td", p.name));
          tr.appendChild(el("td", p["in"]));
          tr.appendChild(el("td", p.schema ? schemaText(p.schema) : (p.format || p.type)));
          tr.appendChild(el("td", p.required ? "required" : ""));
          rows.appendChild(tr);
        });
        Object.keys(op.responses).forEach(function (code) {
          var tr = el("tr");
          tr.appendChild(el("td", code));
          tr.appendChild(el("td", "answer"));
          tr.appendChild(el("td", schemaText(op.responses[code].schema)));
          rows.appendChild(tr);
        });
        box.appendChild(rows);
        (op.parameters || []).forEach(function (p) {
          if (p["in"] === "body" && p.schema) box.appendChild(modelOf(doc, p.schema));
        });
        root.appendChild(box);
        ++shown;
      });
    });
    root.appendChild(el("h2", "Definitions"));
    Object.keys(doc.definitions).forEach(function (name) {
      root.appendChild(el("h3", name));
      root.appendChild(el("pre", JSON.stringify(doc.definitions[name], null, 2)));
    });
    document.body.setAttribute("data-operations", String(shown));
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

std::string DocsPage(std::string_view title, std::string_view spec_url) {
  std::string page(kHead);
  page += EscapeHTML(title);
  std::string body(kBody);
  const std::string_view marker = "SPEC_URL";
  body.replace(body.find(marker), marker.size(), "\"" + EscapeHTML(spec_url) + "\"");
  page += body;
  return page;
}

}  // namespace vusk::restapi::operations
