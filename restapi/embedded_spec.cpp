/*
 * Writes the OpenAPI 2.0 document of the local API as JSON text and reads such a text back.
 * MakeDocument groups the operations by path and sends everything through one jsonmodel::Writer
 * into one string; the Write helpers append to that same writer, so they must be called in the
 * order of the JSON nesting. Operations point to records by "$ref", and the records themselves are
 * written once, under "definitions". LoadSwaggerSpec checks the version and takes out the title
 * and base path, keeping the text as it came.
 */
#include "restapi/embedded_spec.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "pkg/jsonmodel/fields.h"
#include "pkg/jsonmodel/schema.h"
#include "pkg/jsonmodel/writer.h"
#include "pkg/models/definitions.h"

namespace vusk::restapi {
namespace {

using operations::In;
using operations::Operation;
using operations::Param;
using operations::Schema;
using operations::ValueKind;

constexpr std::string_view kTitle =
    "Desktop management API of the Vusk agent: it controls and manages one running instance of the agent.";

// The record's own name wins when the schema has one; otherwise the name given in the schema is
// used. For a name X the result is {"$ref":"#/definitions/X"}, wrapped as the "items" of an array
// type when s.array is set.
std::string SchemaText(const Schema& s) {
  std::string name = s.info ? std::string(s.info().name) : std::string(s.name);
  // Doubled braces are fmt's escape for single ones; only the inner {} takes the name.
  std::string ref = fmt::format(R"({{"$ref":"#/definitions/{}"}})", name);
  if (s.array) return fmt::format(R"({{"type":"array","items":{}}})", ref);
  return ref;
}

// Writes one entry of "parameters". OpenAPI 2.0 puts the type of a path, query or header value on
// the parameter itself, but describes a body by a "schema", so the kind decides which keys appear.
void WriteParam(jsonmodel::Writer& w, const Param& p) {
  w.BeginObject();
  auto allowed = [&] {
    w.Key("enum");
    w.BeginArray();
    for (std::string_view v : p.allowed) w.String(v);
    w.EndArray();
  };
  switch (p.kind) {
    case ValueKind::kString:
    case ValueKind::kOptString:
      w.Key("type");
      // A value such as "a,b" is described as an array of two strings. The enum goes inside
      // "items", because it limits each element and not the list as a whole.
      if (p.comma_list) {
        w.String("array");
        w.Key("items");
        w.BeginObject();
        w.Key("type");
        w.String("string");
        allowed();
        w.EndObject();
        w.Key("collectionFormat");
        w.String("csv");
      } else {
        w.String("string");
        if (!p.allowed.empty()) allowed();
      }
      break;
    case ValueKind::kOptBool:
      w.Key("type");
      w.String("boolean");
      break;
    case ValueKind::kOptInt64:
      w.Key("type");
      w.String("integer");
      w.Key("format");
      w.String("int64");
      break;
    case ValueKind::kOptTime:
      w.Key("type");
      w.String("string");
      w.Key("format");
      w.String("date-time");
      break;
    case ValueKind::kBody:
      break;
  }
  w.Key("name");
  w.String(p.name);
  w.Key("in");
  w.String(operations::InName(p.in));
  if (p.required) {
    w.Key("required");
    w.Bool(true);
  }
  // A body parameter must have p.body set, as it is used here without a test.
  if (p.kind == ValueKind::kBody) {
    w.Key("schema");
    w.Raw(p.body->schema());
  }
  w.EndObject();
}

// Adds one member to the "responses" object, which the caller must have open.
void WriteResponse(jsonmodel::Writer& w, std::string_view status, std::string_view description,
                   const Schema& s) {
  w.Key(status);
  w.BeginObject();
  w.Key("description");
  w.String(description);
  w.Key("schema");
  w.Raw(SchemaText(s));
  w.EndObject();
}

// The path values in the order the path names them, then the others in binding order: a client
// made from the document takes its arguments in this order.
std::vector<const Param*> DocumentOrder(const Operation& op) {
  std::vector<const Param*> out;
  // Takes the text between each pair of braces. In "/a/{id}" the braces are at 3 and 6, so the
  // name is the 2 characters from 4. A name without a matching path parameter adds nothing.
  for (size_t at = op.path.find('{'); at != std::string_view::npos; at = op.path.find('{', at + 1)) {
    const size_t end = op.path.find('}', at);
    const std::string_view name = op.path.substr(at + 1, end - at - 1);
    for (const Param& p : op.params) {
      if (p.in == In::kPath && p.name == name) out.push_back(&p);
    }
  }
  for (const Param& p : op.params) {
    if (p.in != In::kPath) out.push_back(&p);
  }
  return out;
}

// The definitions that clients send: the bodies' records and every record they hold.
std::set<std::string_view> RequestDefinitions() {
  // Walks the records with a work list: it starts with the body records and adds the records each
  // one uses, until none is left.
  std::set<std::string_view> out;
  std::vector<const jsonmodel::RecordInfo*> todo;
  for (const Operation* op : operations::Operations()) {
    for (const Param& p : op->params) {
      if (p.kind != ValueKind::kBody) continue;
      if (const jsonmodel::RecordInfo* r = p.body->record()) todo.push_back(r);
    }
  }
  while (!todo.empty()) {
    const jsonmodel::RecordInfo* r = todo.back();
    todo.pop_back();
    // A name already in the set has been expanded before. Skipping it here is what ends the walk
    // when records refer to each other in a circle.
    if (!out.insert(r->name).second) continue;
    for (const jsonmodel::RecordInfo* used : jsonmodel::RecordsUsed(*r)) todo.push_back(used);
  }
  return out;
}

// A stream of events: its text, and each event's name with the definition of its data
// ("x-events"), which the description lists too for readers of the document.
void WriteStreamAnswer(jsonmodel::Writer& w, const Operation& op) {
  std::string description = fmt::format(
      "A {} stream: per event an \"id:\" line, an \"event:\" line naming its type and a \"data:\" "
      "line of one JSON object. The types and their data:",
      op.produces);
  // Two events a and b with data A and B extend the text to "... their data: a (A) b (B)."
  for (const operations::StreamEvent& e : op.events)
    description += fmt::format(" {} ({})", e.name, e.definition);
  description += ".";
  w.Key("200");
  w.BeginObject();
  w.Key("description");
  w.String(description);
  w.Key("schema");
  // The body is a run of text lines, not one JSON value, so its schema is a plain string and the
  // data types go into "x-events".
  w.Raw(R"({"type":"string"})");
  w.Key("x-events");
  w.BeginObject();
  for (const operations::StreamEvent& e : op.events) {
    w.Key(e.name);
    w.Raw(SchemaText(Schema{.name = e.definition}));
  }
  w.EndObject();
  w.EndObject();
}

void WriteOperation(jsonmodel::Writer& w, const Operation& op) {
  w.BeginObject();
  if (op.consumes_json) {
    w.Key("consumes");
    w.BeginArray();
    w.String("application/json");
    w.EndArray();
  }
  // A "produces" list on an operation replaces the one at the top of the document, so JSON has to
  // be named again for the answers that are not of the operation's own type.
  if (!op.produces.empty()) {
    w.Key("produces");
    w.BeginArray();
    w.String(op.produces);
    w.String("application/json");
    w.EndArray();
  }
  w.Key("tags");
  w.BeginArray();
  w.String(op.tag);
  w.EndArray();
  w.Key("summary");
  w.String(op.summary);
  if (!op.description.empty()) {
    w.Key("description");
    w.String(op.description);
  }
  w.Key("operationId");
  w.String(op.id);
  if (!op.params.empty()) {
    w.Key("parameters");
    w.BeginArray();
    for (const Param* p : DocumentOrder(op)) WriteParam(w, *p);
    w.EndArray();
  }
  w.Key("responses");
  w.BeginObject();
  // The 200 answer takes one of three forms: an event stream if the operation has events, a plain
  // string if it names no schema, otherwise a reference to its schema.
  if (!op.events.empty()) {
    WriteStreamAnswer(w, op);
  } else if (op.ok.empty()) {
    w.Key("200");
    w.Raw(R"({"description":"OK","schema":{"type":"string"}})");
  } else {
    WriteResponse(w, "200", "OK", op.ok);
  }
  if (!op.processed.empty()) WriteResponse(w, "203", "Request processed", op.processed);
  if (!op.forbidden.empty()) WriteResponse(w, "403", "Forbidden", op.forbidden);
  // Every operation is under the key check, so each can answer with an error.
  WriteResponse(w, "default", "Error", operations::Ref<models::Error>());
  w.EndObject();
  w.EndObject();
}

// Gives GET 0, POST 1, PUT 2 and DELETE 3; another method gets 4 and sorts after them.
int MethodRank(std::string_view method) {
  static constexpr std::string_view kOrder[] = {"GET", "POST", "PUT", "DELETE"};
  return static_cast<int>(std::find(std::begin(kOrder), std::end(kOrder), method) - std::begin(kOrder));
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // std::tolower is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string MakeDocument(const ServedAt& at) {
  // The map sorts the paths, so their order in the document does not depend on the order of the
  // operation rows. Its keys are views of the operations' own path text.
  std::map<std::string_view, std::vector<const Operation*>> paths;
  for (const Operation* op : operations::Operations()) paths[op->path].push_back(op);
  std::string out;
  jsonmodel::Writer w(out);
  w.BeginObject();
  w.Key("produces");
  w.BeginArray();
  w.String("application/json");
  w.EndArray();
  w.Key("schemes");
  w.BeginArray();
  w.String(at.scheme);
  w.EndArray();
  w.Key("swagger");
  w.String("2.0");
  w.Key("info");
  w.BeginObject();
  w.Key("title");
  w.String(kTitle);
  w.Key("version");
  w.String("1.0.0");
  w.EndObject();
  if (!at.host.empty()) {
    w.Key("host");
    w.String(at.host);
  }
  w.Key("basePath");
  w.String("/api/v1");
  w.Key("paths");
  w.BeginObject();
  for (auto& [path, ops] : paths) {
    // Fixes the order of methods within a path, whatever the order of the rows.
    std::sort(ops.begin(), ops.end(), [](const Operation* a, const Operation* b) {
      return MethodRank(a->method) < MethodRank(b->method);
    });
    w.Key(path);
    w.BeginObject();
    for (const Operation* op : ops) {
      w.Key(Lower(op->method));
      WriteOperation(w, *op);
    }
    w.EndObject();
  }
  w.EndObject();
  w.Key("definitions");
  w.BeginObject();
  // A record that is both sent and answered gets its request form, since a name can have only one
  // definition.
  const std::set<std::string_view> sent = RequestDefinitions();
  for (const models::Definition& d : models::Definitions()) {
    w.Key(d.name);
    w.Raw(d.describe(sent.contains(d.name) ? jsonmodel::Side::kRequest : jsonmodel::Side::kAnswer));
  }
  w.EndObject();
  w.Key("securityDefinitions");
  w.Raw(R"({"APIKeyHeader":{"type":"apiKey","name":"X-API-Key","in":"header",)"
        R"("description":"The secret key; also taken as \"Authorization: Bearer <key>\"."},)"
        R"("SecretKeyHeader":{"type":"apiKey","name":"X-Secret-Key","in":"header"}})");
  // The entries of this list are alternatives: one of the two headers is enough.
  w.Key("security");
  w.Raw(R"([{"APIKeyHeader":[]},{"SecretKeyHeader":[]}])");
  w.EndObject();
  return out;
}

}  // namespace

std::string SwaggerJSON(const ServedAt& at) { return MakeDocument(at); }

// The text is built on the first call, and the reference stays valid until the program ends.
const std::string& SwaggerJSON() {
  static const std::string kDocument = MakeDocument(ServedAt{});
  return kDocument;
}

base::Result<operations::Document> LoadSwaggerSpec(const std::string& json) {
  // The JSON library reports bad syntax, a missing key at at() and a wrong type by throwing; the
  // catch turns each of these into a Failure with the exception's text.
  try {
    const nlohmann::json doc = nlohmann::json::parse(json);
    // The object test comes first because value() throws on anything else, which would give
    // another message.
    if (!doc.is_object() || doc.value("swagger", "") != "2.0") {
      return {{}, base::NewFailure("not an OpenAPI 2.0 document")};
    }
    operations::Document out;
    out.json = json;
    out.title = doc.at("info").at("title").get<std::string>();
    // Unlike the title, the base path may be missing and is then empty.
    out.base_path = doc.value("basePath", "");
    return {std::move(out), nullptr};
  } catch (const std::exception& e) {
    return {{}, base::NewFailure(e.what())};
  }
}

}  // namespace vusk::restapi
