// Parameter binding: path, query, header and form values and bodies into a parameter record.

#include <fmt/format.h>

#include <charconv>
#include <map>

#include "pkg/base/text.h"
#include "pkg/jsonmodel/failure.h"
#include "pkg/jsonmodel/formats.h"
#include "pkg/jsonmodel/schema.h"
#include "restapi/operations/declare.h"
#include "restapi/operations/escape.h"

namespace vusk::restapi::operations {
namespace {

using errors::ErrorPtr;

// The name a body goes by in failures: the document's name with "_x" turned into "X".
std::string BodyName(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '_' && i + 1 < name.size()) {
      char c = name[++i];
      out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    } else {
      out.push_back(name[i]);
    }
  }
  return out;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool Truthy(std::string_view value) {
  static constexpr std::string_view kTrue[] = {"true", "1",        "yes",     "ok", "y",
                                               "on",   "selected", "checked", "t",  "enabled"};
  const std::string v = Lower(value);
  for (std::string_view t : kTrue) {
    if (v == t) return true;
  }
  return false;
}

// A decimal integer with an optional sign and nothing else, within 64 bits.
std::optional<int64_t> ParseInt64(std::string_view s) {
  bool plus = !s.empty() && s.front() == '+';
  if (plus) s.remove_prefix(1);
  if (s.empty() || (plus && s.front() == '-')) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Binds one value parameter from the values given for its key (the last one counts).
void BindValue(const Param& p, void* field, const std::vector<std::string>* values,
               std::vector<ErrorPtr>& failures) {
  const std::string* last = values && !values->empty() ? &values->back() : nullptr;
  const bool empty = last == nullptr || last->empty();
  switch (p.kind) {
    case ValueKind::kString:
      if (empty) {
        failures.push_back(jsonmodel::RequiredFailure(p.name, InName(p.in)));
      } else {
        *static_cast<std::string*>(field) = *last;
      }
      return;
    case ValueKind::kOptString:
      if (!empty) *static_cast<std::optional<std::string>*>(field) = *last;
      return;
    case ValueKind::kOptBool:
      if (!empty) *static_cast<std::optional<bool>*>(field) = Truthy(*last);
      return;
    case ValueKind::kOptInt64:
      if (!empty) {
        if (auto v = ParseInt64(*last)) {
          *static_cast<std::optional<int64_t>*>(field) = *v;
        } else {
          failures.push_back(jsonmodel::InvalidTypeFailure(p.name, InName(p.in), "int64", *last));
        }
      }
      return;
    case ValueKind::kOptTime:
      if (!empty) {
        if (auto t = jsonmodel::ParseDateTime(*last)) {
          *static_cast<std::optional<base::Time>*>(field) = *t;
        } else {
          failures.push_back(jsonmodel::InvalidTypeFailure(p.name, InName(p.in), "date-time", *last));
        }
      }
      return;
    case ValueKind::kBody:
      return;
  }
}

// Why a request that declares a multipart form cannot be read as one; "" when it declares none.
std::string MultipartFault(const Request& req) {
  const std::string* ct = req.Header("Content-Type");
  if (!ct) return "";
  auto [media, reason] = ParseMediaType(*ct);
  if (!reason.empty() || media.type != "multipart/form-data") return "";
  std::string_view params = *ct;
  while (!params.empty()) {
    auto semi = params.find(';');
    std::string_view param = base::Trim(params.substr(0, semi), " \t");
    params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
    auto eq = param.find('=');
    if (eq != std::string_view::npos && EqualFold(base::Trim(param.substr(0, eq), " \t"), "boundary") &&
        eq + 1 < param.size()) {
      return "multipart: NextPart: EOF";
    }
  }
  return "no multipart boundary param in Content-Type";
}

// The query's values by name: a map, so a query of many distinct keys costs one look-up a pair.
using Values = std::map<std::string, std::vector<std::string>, std::less<>>;

const std::vector<std::string>* Find(const Values& values, std::string_view key) {
  auto it = values.find(key);
  return it == values.end() ? nullptr : &it->second;
}

void Add(Values& values, std::string key, std::string value) {
  values[std::move(key)].push_back(std::move(value));
}

}  // namespace

std::string_view InName(In in) {
  switch (in) {
    case In::kPath:
      return "path";
    case In::kQuery:
      return "query";
    case In::kHeader:
      return "header";
    case In::kFormData:
      // Form values are read from the query alone (the routes take JSON bodies only), so that is
      // where a client sends them and what a failure names.
      return "query";
    case In::kBody:
      return "body";
  }
  return "";
}

bool HasBody(const Request& req) {
  if (req.content_length) return *req.content_length > 0;
  return !req.body.empty();
}

ErrorPtr BodyParseFailure(std::string_view name, const ErrorPtr& reason) {
  return errors::New(fmt::format("parsing {} body from \"\" failed, because {}", name, base::Message(reason)),
                     errors::kDecodeFailCode);
}

namespace detail {

std::string SchemaOfInfo(const jsonmodel::RecordInfo& info) {
  if (info.options.inline_schema) return jsonmodel::DescribeDefinition(info, jsonmodel::Side::kRequest);
  return fmt::format(R"({{"$ref":"#/definitions/{}"}})", info.name);
}

std::string StringListSchema() { return R"({"type":"array","items":{"type":"string"}})"; }

}  // namespace detail

ErrorPtr BindRequest(const Operation& op, const Request& req, void* params,
                     const jsonmodel::Formats* formats) {
  std::vector<ErrorPtr> failures;
  bool query_read = false, form_read = false;
  Values query, form;
  for (const Param& p : op.params) {
    void* field = p.access(params);
    switch (p.in) {
      case In::kPath: {
        const std::string* v = req.PathValue(p.name);
        if (v) *static_cast<std::string*>(field) = *v;
        break;
      }
      case In::kQuery: {
        if (!query_read) {
          for (auto& [k, v] : ParseQuery(req.RawQuery()).pairs) Add(query, std::move(k), std::move(v));
          query_read = true;
        }
        BindValue(p, field, Find(query, p.name), failures);
        break;
      }
      case In::kHeader: {
        std::vector<std::string> values;
        for (std::string_view v : req.HeaderValues(p.name)) values.emplace_back(v);
        BindValue(p, field, values.empty() ? nullptr : &values, failures);
        break;
      }
      case In::kFormData: {
        // The routes take JSON bodies only, so form values come from the query; unlike plain
        // query values, a query that cannot be read fails the request.
        if (!form_read) {
          QueryPairs parsed = ParseQuery(req.RawQuery());
          if (!parsed.first_error.empty()) return errors::New(parsed.first_error, 400);
          // A multipart request has reached here without a body, so its form cannot be read.
          if (std::string fault = MultipartFault(req); !fault.empty()) return errors::New(fault, 400);
          for (auto& [k, v] : parsed.pairs) Add(form, std::move(k), std::move(v));
          form_read = true;
        }
        BindValue(p, field, Find(form, p.name), failures);
        break;
      }
      case In::kBody: {
        const std::string name = BodyName(p.name);
        if (!HasBody(req)) {
          if (p.required) failures.push_back(jsonmodel::RequiredFailure(name, "body"));
          break;
        }
        p.body->bind(field, req.body, name, p.required, formats, failures);
        break;
      }
    }
  }
  return jsonmodel::CompositeOf(std::move(failures));
}

}  // namespace vusk::restapi::operations
