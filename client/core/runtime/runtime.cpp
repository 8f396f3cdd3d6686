/*
 * Carries out declared backend operations: a parameter table and record become an HTTP request,
 * and the answer becomes a typed success or a failure. Run packs a call into a CloudOperation
 * whose callbacks write the parameters and read the answer; Submit passes it to Send and counts
 * how it ended. Send calls those callbacks around the HTTP exchange, so the parameters are written
 * before the address is built and the reader sees a body already limited in size and time.
 * OperationURL uses the same parameter writing for callers that send requests themselves. The
 * process-wide call counts are shared between threads through atomics.
 */
#include "client/core/runtime/runtime.h"

#include <fmt/format.h>

#include <cctype>
#include <functional>
#include <map>

#include "client/core/runtime/outcome.h"
#include "net/transport/transport.h"
#include "pkg/base/text.h"
#include "pkg/errors/error.h"
#include "pkg/errors/url_error.h"
#include "pkg/jsonmodel/failure.h"
#include "pkg/jsonmodel/formats.h"

namespace vusk::client::runtime {

namespace {

// Takes unsigned char because std::isalnum is undefined for the negative values a plain char can
// hold.
bool Unreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~'; }

// The high four bits pick the first digit and the low four the second: '/' is 0x2F, so 2 and 15
// give "%2F".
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
    // These marks may stand unescaped inside a path segment. A '%' is escaped like the rest, so a
    // value that is already escaped gets escaped again: "%20" becomes "%2520".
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
      // A real plus sign goes through PutEscaped as "%2B", so it cannot be mistaken for a blank.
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
    // Base "/api/" and pattern "/v1/x" join to "/api///v1/x", which comes out as "/api/v1/x".
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  // With base "/api" the pattern "/" gives "/api", while "/v1/" gives "/api/v1/". The size check
  // on the next line keeps a bare "/" from becoming empty.
  bool keep_slash = pattern.size() > 1 && pattern.back() == '/';
  if (out.size() > 1 && out.back() == '/' && !keep_slash) out.pop_back();
  return out;
}

// A value of "." or ".." would name another resource once the path is resolved, so it is refused.
base::FailurePtr FillPath(const std::string& path, const std::map<std::string, std::string>& values,
                          std::string& out) {
  // One pass over the pattern, appending to whatever out already holds (Send passes the scheme and
  // host in it). Inserted values are not scanned again, so braces inside a value cannot name
  // another parameter. On failure out is left half-written and must be dropped.
  for (size_t i = 0; i < path.size();) {
    // A "{" with no closing brace after it is copied as an ordinary character.
    size_t close = path[i] == '{' ? path.find('}', i) : std::string::npos;
    if (close == std::string::npos) {
      out += path[i++];
      continue;
    }
    std::string name = path.substr(i + 1, close - i - 1);
    auto it = values.find(name);
    if (it == values.end()) {
      // A placeholder without a value stays in the address as written, braces included.
      out += path.substr(i, close - i + 1);
    } else if (it->second == "." || it->second == "..") {
      return base::NewFailure(fmt::format("path parameter {} may not be {}", name, base::Quote(it->second)));
    } else {
      out += PathEscape(it->second);
    }
    i = close + 1;
  }
  return nullptr;
}

// A header value must not end the header or the request early.
base::FailurePtr CheckHeaderValues(const transport::Header& header) {
  for (const auto& [name, values] : header) {
    for (const auto& v : values) {
      // The length is given because a NUL inside the literal would otherwise end the set after CR
      // and LF.
      if (v.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        // Only the name is reported, since the value can be the call's credential.
        return base::NewFailure(fmt::format("header {}: value holds CR, LF or NUL", name));
      }
    }
  }
  return nullptr;
}

std::string Decimal(int64_t v) { return std::to_string(v); }

// The map yields keys in ascending order, and a key with several values is repeated: a = {1, 2}
// and b = {"x y"} give "a=1&a=2&b=x+y".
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

// The first list that is not empty decides, the transport's own before the operation's. Own
// {"http"} gives "http" even when the operation also offers "https"; an empty own list with
// {"http", "https"} gives "https".
std::string ChooseScheme(const std::vector<std::string>& own, const std::vector<std::string>& op) {
  for (const auto* list : {&own, &op}) {
    if (list->empty()) continue;
    if (list->size() > 1 && Contains(*list, "https")) return "https";
    return list->front();
  }
  return "http";
}

bool TokenChar(unsigned char c) {
  return std::isalnum(c) ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// The media type of a Content-Type value, lower case, parameters dropped; nullopt when unparsable.
std::optional<std::string> MediaType(std::string_view value) {
  // Without a ';' find returns npos and substr keeps the whole value. "Text/HTML; charset=utf-8"
  // ends as "text/html".
  std::string_view v = value.substr(0, value.find(';'));
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  size_t slash = v.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == v.size()) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    auto c = static_cast<unsigned char>(v[i]);
    // Only the first slash is exempt. A second one is no token character, so "a/b/c" is refused,
    // as is a blank inside the type.
    if (i != slash && !TokenChar(c)) return std::nullopt;
    out += static_cast<char>(std::tolower(c));
  }
  return out;
}

// Send refuses answers of other types. Passing here does not mean a record can be read: the
// Decoder still takes only JSON for a body that is not empty.
bool KnownMediaType(const std::string& m) {
  static constexpr std::string_view kKnown[] = {
      "application/json", "application/x-yaml", "application/xml",         "text/plain",
      "text/html",        "text/csv",           "application/octet-stream"};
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

// Reads at most `limit` bytes of an answer's body (a longer declared length is refused unread)
// within kAnswerBodyTime; past the time, `cancel` ends the request.
base::Result<transport::BoundedRead> ReadBody(transport::Response& resp, size_t limit,
                                              base::TimeSource& clock, const base::CancelFunc& cancel) {
  // A length of zero or less says nothing useful here, so the limit is then left to ReadAtMost. A
  // length equal to the limit still passes.
  if (resp.content_length > 0 && static_cast<uint64_t>(resp.content_length) > limit) {
    return {transport::BoundedRead{.text = {}, .err = nullptr, .over = true}, nullptr};
  }
  auto [deadline, stop] = clock.WithDeadline(base::Background(), clock.Now() + kAnswerBodyTime);
  // The deadline has its own context, apart from the caller's. When it runs out it calls the
  // request's cancel, which is what breaks off a stalled read.
  auto on_time_up = deadline.OnCancel(cancel);
  transport::BoundedRead read = transport::ReadAtMost(*resp.body, limit, resp.content_length);
  // The hook is released before stop(), so that ending the deadline context does not cancel the
  // request.
  on_time_up.Release();
  // Decided before stop() ends the context. A read that succeeded just as the time ran out still
  // counts as good.
  const bool late = read.err && deadline.Err() == base::DeadlineExceeded();
  stop();
  if (late) {
    return {{},
            base::WrapFailure(
                fmt::format("answer body not read within {}", base::FormatDuration(kAnswerBodyTime)),
                base::DeadlineExceeded())};
  }
  // Copied out first: the braces below are evaluated left to right, so read is already moved from
  // when the second value is taken.
  base::FailurePtr err = read.err;
  return {std::move(read), std::move(err)};
}

// A nested value as a diagnostic dump shows it: its address, or <nil>.
template <class T>
std::string Ref(const std::optional<T>& v) {
  return v ? fmt::format("{}", static_cast<const void*>(&*v)) : std::string("<nil>");
}

}  // namespace

void AuthHeaderWriter::Write(CloudRequest& req) const { req.SetHeaderParam(Name, {Value}); }

// An encoding failure is stored, not returned, and body_ is set even then. BodyError must
// therefore be checked before Body is used, as Send does.
void CloudRequest::SetBody(const jsonmodel::detail::Codec& codec, const void* value) {
  auto [text, err] = jsonmodel::detail::Encode(codec, value, jsonmodel::WriteOptions{.newline = true});
  body_ = std::move(text);
  body_err_ = std::move(err);
}

// Each case casts the member's address to the type that goes with its kind. The Path, Header,
// Query and Body helpers derive or check the kind from the member's type, so a table entry made by
// hand must keep that pairing. The result is null even when a body fails to encode; that failure
// waits in r.BodyError().
base::FailurePtr WriteParams(std::span<const ParamDecl> params, const void* record, CloudRequest& r) {
  static const std::string kNoText;
  for (const auto& p : params) {
    std::string name(p.name);
    if (!record) {
      // A fresh record: empty paths, its always-sent body in its empty form, nothing else.
      if (p.kind == ParamKind::kPath) r.SetPathParam(name, kNoText);
      if (p.kind == ParamKind::kBody) r.SetBody(*p.codec, p.empty());
      if (p.kind == ParamKind::kQueryInt) r.SetQueryParam(name, {"0"});
      continue;
    }
    // This is the member's address, except for an optional body, where it is the value inside or
    // null when absent. Hence the null test in the kBodyOpt case alone.
    const void* v = p.get(record);
    switch (p.kind) {
      case ParamKind::kPath:
        r.SetPathParam(name, *static_cast<const std::string*>(v));
        break;
      case ParamKind::kHeader:
        if (const auto& h = *static_cast<const std::optional<std::string>*>(v)) r.SetHeaderParam(name, {*h});
        break;
      case ParamKind::kQuery:
        if (const auto& q = *static_cast<const std::string*>(v); !q.empty()) r.SetQueryParam(name, {q});
        break;
      case ParamKind::kQueryOpt:
        if (const auto& q = *static_cast<const std::optional<std::string>*>(v); q && !q->empty()) {
          r.SetQueryParam(name, {*q});
        }
        break;
      case ParamKind::kQueryInt:
        r.SetQueryParam(name, {Decimal(*static_cast<const int64_t*>(v))});
        break;
      case ParamKind::kQueryIntOpt:
        if (const auto& q = *static_cast<const std::optional<int64_t>*>(v))
          r.SetQueryParam(name, {Decimal(*q)});
        break;
      case ParamKind::kQueryBoolOpt:
        if (const auto& q = *static_cast<const std::optional<bool>*>(v))
          r.SetQueryParam(name, {*q ? "true" : "false"});
        break;
      case ParamKind::kQueryTimeOpt:
        if (const auto& q = *static_cast<const std::optional<base::Time>*>(v))
          r.SetQueryParam(name, {q->FormatMillis()});
        break;
      case ParamKind::kQueryList:
        if (const auto& q = *static_cast<const std::optional<std::vector<std::string>>*>(v);
            q && !q->empty()) {
          // The list travels as one value: {"a", "b"} becomes "a,b", and QueryEscape later writes
          // the comma as "%2C".
          r.SetQueryParam(name, {Joined(*q, ",")});
        }
        break;
      case ParamKind::kBody:
        r.SetBody(*p.codec, v);
        break;
      case ParamKind::kBodyOpt:
        if (v) r.SetBody(*p.codec, v);
        break;
    }
  }
  return nullptr;
}

// The path is appended to base as it stands, without JoinPath's slash collapsing, so a base that
// ends in "/" would give a double slash.
errors::Result<std::string> OperationURL(std::string_view base, const OperationInfo& op, const void* record) {
  // Bodies and headers are the caller's: only the address's parameters are written.
  std::vector<ParamDecl> address;
  for (const auto& p : op.params) {
    if (p.kind != ParamKind::kBody && p.kind != ParamKind::kBodyOpt && p.kind != ParamKind::kHeader)
      address.push_back(p);
  }
  // A scratch request that only collects the path and query values; it is not sent.
  CloudRequest r;
  std::string url(base);
  auto err = WriteParams(address, record, r);
  if (!err) err = FillPath(std::string(op.path), r.PathParams(), url);
  if (err) return errors::New(err, errors::kCodeRequestNotBuilt);
  char sep = '?';
  // Walking the table, not the query map, keeps the declared order. Path parameters are not in the
  // query, so the lookup skips them.
  for (const auto& p : op.params) {
    auto it = r.Query().find(std::string(p.name));
    if (it == r.Query().end()) continue;
    for (const auto& v : it->second) {
      url += sep;
      url += QueryEscape(it->first) + "=" + QueryEscape(v);
      sep = '&';
    }
  }
  return url;
}

// Clearing the name first makes this a replacement; an empty list leaves the header unset.
void CloudRequest::SetHeaderParam(std::string_view name, std::vector<std::string> values) {
  header_.Del(name);
  for (auto& v : values) header_.Add(name, std::move(v));
}

base::FailurePtr Decoder::DecodeFresh(std::string_view body, const jsonmodel::detail::Codec& codec,
                                      void* fresh) const {
  // Unlike Decode, which reports ErrEndOfInput for an empty body, this returns null, so a declared
  // success without a body stays a success.
  if (body.empty()) return nullptr;  // the fresh value stays empty, as in Decode
  if (!IsJSON()) return NotARecord();
  auto err = jsonmodel::detail::Decode(codec, fresh, body, false);
  return err == jsonmodel::ErrEndOfInput() ? nullptr : err;
}

base::FailurePtr PayloadAnswer::ReadResponse(const CloudResponse& r, const Decoder& d) {
  return d.DecodeFresh(r.body, *codec_, Target());
}

// Head already ends in a blank, so two blanks stand before the payload's JSON. A payload that
// cannot be encoded shows as <nil>.
std::string PayloadAnswer::Error() const {
  auto [text, err] = jsonmodel::detail::Encode(*codec_, Target(), {});
  return Head(SuffixOf(Code())) + " " + (err ? std::string("<nil>") : text);
}

DefaultError::DefaultError(const OperationInfo& op, int code, client::records::CloudError&& payload)
    : AnswerBase(op, code), payload_(std::move(payload)) {}

base::FailurePtr Decoder::NotARecord() const {
  return base::NewFailure(fmt::format("a {} answer cannot be read into a record", media_type_));
}

// Other codes give an empty suffix, so the text shows the bare operation name.
std::string_view SuffixOf(int code) {
  switch (code) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "RequestProcessed";
    case 204:
      return "NoContent";
    case 302:
      return "Found";
    default:
      return "";
  }
}

// Declared ahead because Run, just below, uses it before its definition.
base::FailurePtr ReadDefault(const CloudResponse& r, const Decoder& d, detail::MakeDefault make);

namespace detail {

// Builds the operation around callbacks that hold references to this function's locals and
// arguments. That works because Submit runs them before Run returns; an option must not keep a
// copy of them for later.
Outcome Run(const CloudTransport& transport, size_t answer_limit, const OperationInfo& info,
            const Params* given, const void* record, const AuthHeaderWriter* auth,
            const std::vector<ClientOption>& options, std::span<const AnswerSlot> answers,
            MakeDefault make_default) {
  static const Params kFresh;
  const Params& params = given ? *given : kFresh;
  std::shared_ptr<AnswerBase> kept;
  CloudOperation op;
  op.info = &info;
  op.params = [&](CloudRequest& r) {
    r.SetTimeout(params.timeout);
    return WriteParams(info.params, record, r);
  };
  // Picks the answer by exact status. Null means the success now sits in kept; whatever else comes
  // back becomes the call's error.
  op.reader = [&](const CloudResponse& r, const Decoder& d) -> base::FailurePtr {
    for (const auto& slot : answers) {
      if (slot.code != r.status_code) continue;
      auto answer = slot.make();
      if (auto err = answer->ReadResponse(r, d)) return err;
      // A declared answer that is also a failure (a Found) is returned as the failure.
      if (auto failure = std::dynamic_pointer_cast<const base::Failure>(answer)) return failure;
      kept = std::move(answer);
      return nullptr;
    }
    // With no default to fill, the status is all that is reported, and the error has no response
    // attached.
    if (!make_default)
      return std::make_shared<CloudAPIError>(std::string(kUnmatchedStatus), nullptr, r.status_code);
    return ReadDefault(r, d, make_default);
  };
  op.answer_limit = answer_limit;
  // The span is copied but not the slots it points to; Call and Call2 keep those in static tables.
  op.reads_body = [answers, make_default](int status) {
    for (const auto& slot : answers) {
      if (slot.code == status) return slot.reads_body;
    }
    return make_default != nullptr;  // without a default, an undeclared status is not read
  };
  if (auth) op.auth = *auth;
  op.context = params.Context;
  op.client = params.HTTPClient;
  // Options run last, so they can override whatever was set above. One that replaces the reader
  // also bypasses kept: if its reader returns null, the outcome has neither an answer nor an
  // error.
  for (const auto& option : options) option(op);
  if (auto err = transport.Submit(op)) return {nullptr, std::move(err)};
  return {std::move(kept), nullptr};
}

// A code that does not match leaves the outcome untouched, which lets Call2 ask for its first
// answer and then its second. A match empties it.
std::shared_ptr<const AnswerBase> Take(Outcome& o, int code) {
  if (!o.answer || o.answer->Code() != code) return nullptr;
  return std::move(o.answer);
}

}  // namespace detail

std::string AnswerBase::Head(std::string_view suffix) const {
  std::string_view name = op_->answer_name.empty() ? op_->id : op_->answer_name;
  return fmt::format("[{} {}][{}] {}{} ", op_->method, op_->path, code_, name, suffix);
}

// The fields print as addresses or <nil>, not as their text. A caller that wants the backend's
// message reads GetPayload, as DeletePackageLink does.
std::string DefaultError::Message() const {
  std::string errs;
  for (const auto& e : payload_.Errors) {
    if (!errs.empty()) errs += ' ';
    errs += Ref(e);
  }
  return fmt::format("[{} {}][{}] {} default  &{{Code:{} Errors:[{}] Message:{}}}", Operation().method,
                     Operation().path, Code(), Operation().id, Ref(payload_.Code), errs,
                     Ref(payload_.Message));
}

// The body is "{}" without a response; a payload that cannot be encoded shows as null inside the
// Payload object.
std::string CloudAPIError::Message() const {
  std::string body = "{}";
  if (response_) {
    auto [text, err] = jsonmodel::Encode(response_->GetPayload());
    body = "{\"Payload\":" + (err ? std::string("null") : text) + "}";
  }
  return fmt::format("{} (status {}): {}", operation_, code_, body);
}

// The reading of any undeclared code: the default filled from the body, as the failure for a
// non-2xx code and inside a CloudAPIError for a 2xx one; a body that cannot be read gives that
// failure instead.
base::FailurePtr ReadDefault(const CloudResponse& r, const Decoder& d, detail::MakeDefault make) {
  client::records::CloudError payload;
  // An empty body is accepted and leaves the payload empty, so a bare 403 is still reported as a
  // 403 and not as a reading failure.
  if (auto err = d.Decode(r.body, payload); err && err != jsonmodel::ErrEndOfInput()) return err;
  if (payload.Message) payload.Message = transport::TextPrefix(*payload.Message, kErrorMessagePrefix);
  for (auto& item : payload.Errors) {
    if (item) item->Msg = transport::TextPrefix(item->Msg, kErrorMessagePrefix);
  }
  std::shared_ptr<const DefaultError> def = make(r.status_code, std::move(payload));
  // A 201 where only 204 is declared lands here. The filled default stays reachable through
  // Response().
  if (r.status_code / 100 == 2) {
    return std::make_shared<CloudAPIError>(std::string(kUnexpectedSuccess), def, r.status_code);
  }
  return def;
}

errors::ErrorPtr ValidateInline(const jsonmodel::RecordInfo& info, const void* body,
                                const jsonmodel::Formats* formats, std::string_view path) {
  return jsonmodel::Prefix(jsonmodel::detail::Validate(info, body, formats), path);
}

errors::ErrorPtr ContextValidateInline(const jsonmodel::RecordInfo& info, const void* body,
                                       const jsonmodel::CheckContext& ctx, const jsonmodel::Formats* formats,
                                       std::string_view path) {
  return jsonmodel::Prefix(jsonmodel::detail::ContextValidate(info, body, ctx, formats), path);
}

// The registry is kept as a bare pointer, so one passed in must outlive the client.
ServiceClient::ServiceClient(CloudTransportPtr transport, const jsonmodel::Formats* formats,
                             size_t answer_limit)
    : transport_(std::move(transport)),
      formats_(formats ? formats : &jsonmodel::Formats::Default()),
      answer_limit_(answer_limit) {}

CloudTransport::CloudTransport(TransportConfig config, base::TimeSourcePtr clock)
    : host_(std::move(config.Host)),
      base_path_(std::move(config.BasePath)),
      schemes_(std::move(config.Schemes)),
      clock_(clock ? std::move(clock) : base::SystemTimeSource()) {
  // The path follows the host directly in the address, so it needs its leading slash: "api"
  // becomes "/api" and an empty path "/". JoinPath removes doubled slashes later.
  if (base_path_.empty() || base_path_.front() != '/') base_path_ = "/" + base_path_;
}

// One transport can serve several threads at once; call_once makes them share a single client, and
// calls that bring their own do not create it.
transport::ClientPtr CloudTransport::DefaultClient() const {
  std::call_once(client_once_, [this] {
    client_ = std::make_shared<const transport::Client>(transport::NewHTTPTransport({}), true);
  });
  return client_;
}

// The names stand in the order of the enum, which serves as the index. A new outcome needs its
// name at the same position and a higher kCallOutcomes.
std::string_view OutcomeName(CallOutcome o) {
  static constexpr std::array<std::string_view, kCallOutcomes> kNames = {
      "ok", "http_4xx", "http_5xx", "http_other", "network", "cancelled", "invalid"};
  return kNames[static_cast<size_t>(o)];
}

// Status 0 stands for no answer, and callerEnded matters only then. 204 / 100 is 2 and counts as
// ok; a 302 falls through to kHTTPOther.
CallOutcome OutcomeOf(int status, bool callerEnded) {
  if (status == 0) return callerEnded ? CallOutcome::kCancelled : CallOutcome::kNetwork;
  return status / 100 == 2   ? CallOutcome::kOK
         : status / 100 == 4 ? CallOutcome::kHTTP4xx
         : status / 100 == 5 ? CallOutcome::kHTTP5xx
                             : CallOutcome::kHTTPOther;
}

// The table is probed from a slot derived from the declaration's address, stepping on and wrapping
// round: from slot 511 the next is 0. Slots are not released, so an operation finds its own before
// it meets an empty one. The address is the key, so declarations must live as long as the process.
void CallCounts::Count(const OperationInfo& op, CallOutcome outcome) {
  const size_t start = std::hash<const void*>{}(&op) % kSlots;
  for (size_t i = 0; i < kSlots; ++i) {
    Slot& slot = slots_[(start + i) % kSlots];
    const OperationInfo* held = slot.op.load(std::memory_order_acquire);
    if (held == nullptr) {
      // Claimed once per operation; a lost race leaves the winner's entry to look at again.
      if (slot.op.compare_exchange_strong(held, &op, std::memory_order_acq_rel)) held = &op;
    }
    if (held == &op) {
      slot.calls[static_cast<size_t>(outcome)].fetch_add(1, std::memory_order_relaxed);
      return;
    }
  }
}

// Counters are read one by one while calls go on, so the rows are not a snapshot of one moment.
// The map's key order gives the promised sorting.
std::vector<CallCounts::Row> CallCounts::Read() const {
  // Two declarations of one id (never in the agent) are shown as one.
  std::map<std::pair<std::string_view, size_t>, uint64_t> sums;
  for (const Slot& slot : slots_) {
    const OperationInfo* op = slot.op.load(std::memory_order_acquire);
    if (op == nullptr) continue;
    for (size_t o = 0; o < kCallOutcomes; ++o) {
      if (uint64_t n = slot.calls[o].load(std::memory_order_relaxed)) sums[{op->id, o}] += n;
    }
  }
  std::vector<Row> rows;
  rows.reserve(sums.size());
  for (const auto& [key, n] : sums) rows.push_back({key.first, static_cast<CallOutcome>(key.second), n});
  return rows;
}

CallCounts& CallCounts::Process() {
  static CallCounts* counts = new CallCounts;  // outlives every calling thread
  return *counts;
}

base::FailurePtr CloudTransport::Submit(CloudOperation& op) const {
  // Send's early returns leave this value, so a call that fails before its request goes out counts
  // as invalid.
  CallOutcome outcome = CallOutcome::kInvalid;
  base::FailurePtr err = Send(op, outcome);
  CallCounts::Process().Count(*op.info, outcome);
  return err;
}

// Works in a fixed order: write the parameters, add the credential, check the headers, build the
// address, exchange, read the body, decode. outcome is updated along the way, because each return
// has to leave the right one behind.
base::FailurePtr CloudTransport::Send(CloudOperation& op, CallOutcome& outcome) const {
  CloudRequest req;
  req.SetHeaderParam("Accept", {Joined(op.produces, ", ")});

  std::string media = "application/json";
  for (const auto& c : op.consumes) {
    if (!c.empty()) {
      media = c;
      break;
    }
  }
  // Bodies are written as JSON only, so an operation whose first named type is another one stops
  // here, before its parameters are written.
  if (media != "application/json") {
    return base::NewFailure(fmt::format("none of producers: [application/json] registered. try {}", media));
  }

  if (op.params) {
    if (auto err = op.params(req)) return err;
  }
  if (req.BodyError()) return req.BodyError();

  transport::Header header = req.Header();
  const std::string method(op.info->method);
  // Tells a body that is empty from no body at all; value_or below would make the two look alike.
  bool has_body = req.Body().has_value();
  if (has_body || method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE") {
    header.Set("Content-Type", media);
  }
  if (op.auth) {
    // The credential goes last, so no parameter can replace it.
    CloudRequest auth_req;
    // Written to a scratch request first, since Write works on a CloudRequest; Set then replaces a
    // header of the same name. An empty credential value is still sent as an empty header.
    op.auth->Write(auth_req);
    for (const auto& [name, values] : auth_req.Header())
      header.Set(name, values.empty() ? "" : values.front());
  }

  // Comes after the credential is added, so that value is checked too.
  if (auto err = CheckHeaderValues(header)) return err;

  std::string url = ChooseScheme(schemes_, op.schemes) + "://" + host_;
  if (auto err = FillPath(JoinPath(base_path_, op.info->path), req.PathParams(), url)) return err;
  std::string query = EncodeQuery(req.Query());
  if (!query.empty()) url += "?" + query;

  base::CancelFunc cancel;
  base::Context ctx;
  if (op.context) {
    std::tie(ctx, cancel) = base::WithCancel(*op.context);
  } else {
    std::tie(ctx, cancel) = base::WithTimeout(base::Background(), req.Timeout());
  }
  // Ends the request's context on each way out of the function. It refers to cancel, which is
  // declared earlier and so outlives it.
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
  // Only the caller's end is a cancellation; the call's own time-out is a network failure.
  const auto noAnswer = [&] { return OutcomeOf(0, op.context && op.context->Done()); };
  auto res = client->Do(hreq);
  if (res.err) {
    outcome = noAnswer();
    return res.err;
  }

  const int status = res.resp->status_code;
  const CallOutcome answered = OutcomeOf(status, false);
  // A success counts as one only once its answer is read.
  outcome = answered == CallOutcome::kOK ? CallOutcome::kInvalid : answered;
  std::string body;
  // When the body is not read, the reader gets an empty one.
  if (!op.reads_body || op.reads_body(status)) {
    auto [text, err] = ReadBody(*res.resp, op.answer_limit, *clock_, cancel);
    if (err) {
      outcome = noAnswer();
      // A body that breaks off is reported as a failed request, so callers handle it like a
      // connection that never answered.
      return errors::NewRequestFailure(transport::OpName(method), url, err);
    }
    if (text.over) {
      return errors::New(
          fmt::format("{} {}: answer of status {} is larger than {} bytes", transport::OpName(method),
                      base::Quote(errors::RedactURL(url)), status, op.answer_limit),
          errors::kCodeAnswerTooLarge);
    }
    body = std::move(text.text);
  }
  errors::Ignore(res.resp->body->Close(), "the answer is already read whole");

  std::string content_type = res.resp->header.Get("Content-Type");
  // An answer without a Content-Type is taken as JSON, so a bare 204 passes the type check.
  std::string media_type = "application/json";
  if (!content_type.empty()) {
    auto parsed = MediaType(content_type);
    if (!parsed) return base::NewFailure(fmt::format("parse content type: {}", content_type));
    media_type = *parsed;
  }
  if (!KnownMediaType(media_type))
    return base::NewFailure(fmt::format("no consumer: {}", base::Quote(content_type)));

  // This view points into the response and the local body, so the reader must copy what it wants
  // to keep.
  CloudResponse cr{status, &res.resp->header, body};
  base::FailurePtr read = op.reader(cr, Decoder(media_type));
  // For a 2xx this turns the provisional invalid into ok. A 404 was set to its class earlier and
  // keeps it, although its reader returns a failure.
  if (!read) outcome = answered;
  return read;
}

}  // namespace vusk::client::runtime
