/*
 * Implements the lookups on a request, the header changes on an answer, and the responders for
 * failures. The lookups return pointers and views into the Request or Response itself, so they
 * hold only while that object lives and the strings behind them stay unchanged. Responders write
 * status, headers and body into a Response that the caller owns. An answer that cannot be encoded
 * is turned into a JSON 500 on the way.
 */
#include "restapi/operations/http.h"

#include <fmt/format.h>

#include "pkg/jsonmodel/writer.h"
#include "restapi/operations/declare.h"
#include "restapi/operations/responders.h"

namespace vusk::restapi::operations {

// Folds only A to Z, whatever the locale; other bytes must match exactly.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view Request::Path() const {
  std::string_view t = target;
  // The query goes first, so a "://" inside it is never taken for the end of a scheme.
  if (auto q = t.find('?'); q != std::string_view::npos) t = t.substr(0, q);
  // An absolute target: drop the scheme and the authority.
  if (!t.empty() && t.front() != '/') {
    if (auto s = t.find("://"); s != std::string_view::npos) {
      auto slash = t.find('/', s + 3);
      t = slash == std::string_view::npos ? std::string_view("/") : t.substr(slash);
    }
  }
  return t;
}

std::string_view Request::RawQuery() const {
  std::string_view t = target;
  auto q = t.find('?');
  if (q == std::string_view::npos) return {};
  t = t.substr(q + 1);
  if (auto h = t.find('#'); h != std::string_view::npos) t = t.substr(0, h);
  return t;
}

const std::string* Request::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return &v;
  }
  return nullptr;
}

std::vector<std::string_view> Request::HeaderValues(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) out.emplace_back(v);
  }
  return out;
}

// Unlike header names, these names are compared with case.
const std::string* Request::PathValue(std::string_view name) const {
  for (const auto& [k, v] : path_values) {
    if (k == name) return &v;
  }
  return nullptr;
}

bool Request::IsHead() const { return EqualFold(method, "HEAD"); }

void Response::SetHeader(std::string_view name, std::string value) {
  // Erases every spelling of the name before adding the new value, so one entry remains and it
  // moves to the end of the list.
  std::erase_if(headers, [&](const auto& h) { return EqualFold(h.first, name); });
  headers.emplace_back(std::string(name), std::move(value));
}

const std::string* Response::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return &v;
  }
  return nullptr;
}

namespace detail {

// On success only the body changes, and the status and headers set earlier stand. On failure all
// three are replaced and false is returned.
bool WritePayloadText(Response& w, errors::Result<std::string> encoded) {
  if (!encoded.err) {
    w.body = std::move(encoded.value);
    return true;
  }
  // Never a success with a broken or empty body.
  w.status = 500;
  w.SetHeader("Content-Type", "application/json");
  w.body.clear();
  jsonmodel::Writer out(w.body, true);
  out.BeginObject();
  out.Key("code");
  out.Int(500);
  out.Key("message");
  out.String("failed to encode the answer: " + encoded.err->Message());
  out.EndObject();
  return false;
}

}  // namespace detail

void DefaultResponder::WriteResponse(Response& w) const {
  // The status is set before the payload is written, so that a status put there by a failed
  // encoding is not overwritten. Without a payload the body is left as it was.
  w.status = status_;
  // A failure is JSON whatever the operation's success answers in.
  w.SetHeader("Content-Type", "application/json");
  if (Payload) detail::WritePayload(w, Payload);
}

void ErrorResponder::WriteResponse(Response& w) const {
  // A status of zero or below counts as not given and becomes 500.
  w.status = status_ > 0 ? status_ : 500;
  w.SetHeader("Content-Type", "application/json");
  w.body.clear();
  // The body is one bare JSON string and a newline, not an object with a code and a message.
  jsonmodel::Writer(w.body).String(text_);
  w.body.push_back('\n');
}

ResponderPtr NotImplemented(std::string_view op_name) {
  return std::make_unique<ErrorResponder>(501,
                                          fmt::format("operation {} has not yet been implemented", op_name));
}

// Raises a first letter from a to z and leaves the rest alone: "getDownloads" becomes
// "GetDownloads". An empty id stays empty.
std::string OperationName(std::string_view id) {
  std::string name(id);
  if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name;
}

}  // namespace vusk::restapi::operations
