#include "client/runtime/runtime.h"

#include <fmt/format.h>

#include <cctype>

#include "pkg/base/text.h"
#include "pkg/errors/url_error.h"
#include "pkg/transport/transport.h"

namespace vusk::client::runtime {

namespace {

bool Unreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~'; }

void PutEscaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// One path segment: "/" becomes "%2F", a blank "%20".
std::string PathEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (Unreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@') {
      out += static_cast<char>(c);
    } else {
      PutEscaped(out, c);
    }
  }
  return out;
}

// Query text: a blank becomes "+".
std::string QueryEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      PutEscaped(out, c);
    }
  }
  return out;
}

// Base path and pattern joined, repeated slashes collapsed; a trailing slash only where the
// pattern has one and is not just "/".
std::string JoinPath(const std::string& base, std::string_view pattern) {
  std::string joined = base + "/" + std::string(pattern);
  std::string out;
  for (char c : joined) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  bool keep_slash = pattern.size() > 1 && pattern.back() == '/';
  if (out.size() > 1 && out.back() == '/' && !keep_slash) out.pop_back();
  return out;
}

std::string FillPath(const std::string& path, const std::map<std::string, std::string>& values) {
  std::string out;
  for (size_t i = 0; i < path.size();) {
    size_t close = path[i] == '{' ? path.find('}', i) : std::string::npos;
    if (close == std::string::npos) {
      out += path[i++];
      continue;
    }
    auto it = values.find(path.substr(i + 1, close - i - 1));
    out += it == values.end() ? path.substr(i, close - i + 1) : PathEscape(it->second);
    i = close + 1;
  }
  return out;
}

std::string EncodeQuery(const std::map<std::string, std::vector<std::string>>& query) {
  std::string out;
  for (const auto& [key, values] : query) {
    for (const auto& v : values) {
      if (!out.empty()) out += '&';
      out += QueryEscape(key) + "=" + QueryEscape(v);
    }
  }
  return out;
}

bool Contains(const std::vector<std::string>& list, std::string_view s) {
  for (const auto& x : list) {
    if (x == s) return true;
  }
  return false;
}

std::string ChooseScheme(const std::vector<std::string>& own, const std::vector<std::string>& op) {
  for (const auto* list : {&own, &op}) {
    if (list->empty()) continue;
    if (list->size() > 1 && Contains(*list, "https")) return "https";
    return list->front();
  }
  return "http";
}

bool TokenChar(unsigned char c) {
  return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// The media type of a Content-Type value, lower case, parameters dropped; nullopt when unparsable.
std::optional<std::string> MediaType(std::string_view value) {
  std::string_view v = value.substr(0, value.find(';'));
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  size_t slash = v.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == v.size()) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    auto c = static_cast<unsigned char>(v[i]);
    if (i != slash && !TokenChar(c)) return std::nullopt;
    out += static_cast<char>(std::tolower(c));
  }
  return out;
}

bool KnownMediaType(const std::string& m) {
  static constexpr std::string_view kKnown[] = {"application/json", "application/x-yaml", "application/xml",
                                                "text/plain",       "text/html",          "text/csv",
                                                "application/octet-stream"};
  for (auto k : kKnown) {
    if (m == k) return true;
  }
  return false;
}

std::string Joined(const std::vector<std::string>& list, std::string_view sep) {
  std::string out;
  for (const auto& s : list) {
    if (!out.empty()) out += sep;
    out += s;
  }
  return out;
}

// A nested value as a diagnostic dump shows it: its address, or <nil>.
template <class T>
std::string Ref(const std::optional<T>& v) {
  return v ? fmt::format("{}", static_cast<const void*>(&*v)) : std::string("<nil>");
}

}  // namespace

void AuthHeaderWriter::Write(CloudRequest& req) const { req.SetHeaderParam(Name, {Value}); }

void CloudRequest::SetHeaderParam(std::string_view name, std::vector<std::string> values) {
  header_.Del(name);
  for (auto& v : values) header_.Add(name, std::move(v));
}

base::FailurePtr Decoder::NotARecord() const {
  return base::NewFailure(fmt::format("a {} answer cannot be read into a record", media_type_));
}

std::string_view SuffixOf(int code) {
  switch (code) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "RequestProcessed";
    case 204: return "NoContent";
    case 302: return "Found";
    default: return "";
  }
}

std::string AnswerBase::Head(std::string_view suffix) const {
  return fmt::format("[{} {}][{}] {}{} ", op_->method, op_->path, code_, op_->id, suffix);
}

std::string DefaultError::Message() const {
  std::string errs;
  for (const auto& e : payload_.Errors) {
    if (!errs.empty()) errs += ' ';
    errs += Ref(e);
  }
  return fmt::format("[{} {}][{}] {} default  &{{Code:{} Errors:[{}] Message:{}}}", Operation().method,
                     Operation().path, Code(), Operation().id, Ref(payload_.Code), errs, Ref(payload_.Message));
}

std::string CloudAPIError::Message() const {
  std::string body = "{}";
  if (response_) {
    auto [text, err] = jsonmodel::Encode(response_->GetPayload());
    body = "{\"Payload\":" + (err ? std::string("null") : text) + "}";
  }
  return fmt::format("{} (status {}): {}", operation_, code_, body);
}

base::FailurePtr ReadDefault(const CloudResponse& r, const Decoder& d,
                             std::shared_ptr<DefaultError> (*make)(int, clientmodels::CloudError)) {
  clientmodels::CloudError payload;
  if (auto err = d.Decode(r.body, payload); err && err != jsonmodel::ErrEndOfInput()) return err;
  std::shared_ptr<const DefaultError> def = make(r.status_code, std::move(payload));
  if (r.status_code / 100 == 2) {
    return std::make_shared<CloudAPIError>(std::string(kUnexpectedSuccess), def, r.status_code);
  }
  return def;
}

CloudTransport::CloudTransport(TransportConfig config)
    : host_(std::move(config.Host)), base_path_(std::move(config.BasePath)), schemes_(std::move(config.Schemes)) {
  if (base_path_.empty() || base_path_.front() != '/') base_path_ = "/" + base_path_;
}

transport::ClientPtr CloudTransport::DefaultClient() const {
  std::call_once(client_once_, [this] {
    client_ = std::make_shared<const transport::Client>(transport::NewHTTPTransport({}), true);
  });
  return client_;
}

base::FailurePtr CloudTransport::Submit(CloudOperation& op) const {
  CloudRequest req;
  req.SetHeaderParam("Accept", {Joined(op.produces, ", ")});

  std::string media = "application/json";
  for (const auto& c : op.consumes) {
    if (!c.empty()) {
      media = c;
      break;
    }
  }
  if (media != "application/json") {
    return base::NewFailure(fmt::format("none of producers: [application/json] registered. try {}", media));
  }

  if (op.params) {
    if (auto err = op.params(req)) return err;
  }
  if (req.BodyError()) return req.BodyError();

  transport::Header header = req.Header();
  const std::string method(op.info->method);
  bool has_body = req.Body().has_value();
  if (has_body || method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE") {
    header.Set("Content-Type", media);
  }
  if (op.auth) {
    // The credential goes last, so no parameter can replace it.
    CloudRequest auth_req;
    op.auth->Write(auth_req);
    for (const auto& [name, values] : auth_req.Header()) header.Set(name, values.empty() ? "" : values.front());
  }

  std::string url = ChooseScheme(schemes_, op.schemes) + "://" + host_ +
                    FillPath(JoinPath(base_path_, op.info->path), req.PathParams());
  std::string query = EncodeQuery(req.Query());
  if (!query.empty()) url += "?" + query;

  base::CancelFunc cancel;
  base::Context ctx;
  if (op.context) {
    std::tie(ctx, cancel) = base::WithCancel(*op.context);
  } else {
    std::tie(ctx, cancel) = base::WithTimeout(base::Background(), req.Timeout());
  }
  struct Cancel {
    base::CancelFunc& fn;
    ~Cancel() {
      if (fn) fn();
    }
  } cancel_at_end{cancel};

  transport::Request hreq = transport::NewRequest(method, url, req.Body().value_or(std::string()), has_body);
  for (const auto& [name, values] : header) {
    for (const auto& v : values) hreq.header.Add(name, v);
  }
  hreq.ctx = ctx;

  transport::ClientPtr client = op.client ? op.client : DefaultClient();
  auto res = client->Do(hreq);
  if (res.err) return res.err;

  auto [body, read_err] = transport::ReadAll(*res.resp->body);
  res.resp->body->Close();
  if (read_err) return errors::NewRequestFailure(transport::OpName(method), url, read_err);

  std::string content_type = res.resp->header.Get("Content-Type");
  std::string media_type = "application/json";
  if (!content_type.empty()) {
    auto parsed = MediaType(content_type);
    if (!parsed) return base::NewFailure(fmt::format("parse content type: {}", content_type));
    media_type = *parsed;
  }
  if (!KnownMediaType(media_type)) return base::NewFailure(fmt::format("no consumer: {}", base::Quote(content_type)));

  CloudResponse cr{res.resp->status_code, &res.resp->header, body};
  return op.reader(cr, Decoder(media_type));
}

}  // namespace vusk::client::runtime
