// One matched request: key check, authorizer, media types, binding, the handler and its answer;
// and the error writer that answers every failure on the way.

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <tuple>

#include "pkg/base/stopwatch.h"
#include "pkg/base/text.h"
#include "pkg/jsonmodel/writer.h"
#include "restapi/operations/escape.h"
#include "restapi/operations/metrics.h"
#include "restapi/operations/runtime.h"

namespace vusk::restapi::operations {
namespace {

using errors::ErrorPtr;

// The blanks header values and their parameters lose at either end.
std::string Trim(std::string_view s) { return std::string(base::Trim(s, " \t")); }

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Bytes from 0x80 up are refused whether char is signed or not: as negative values they fall under
// the first comparison, as positive ones under the second.
bool IsTokenChar(char c) {
  if (c <= ' ' || c >= 0x7f) return false;
  static constexpr std::string_view kSpecials = "()<>@,;:\\\"/[]?=";
  return kSpecials.find(c) == std::string_view::npos;
}

// "[a b c]": a list as a failure text prints it.
std::string ListText(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += items[i];
  }
  out.push_back(']');
  return out;
}

// Keeps the order, so a type added later lands behind the operation's own, and the first offer in
// Negotiate remains the operation's type.
void AddUnlessPresent(std::vector<std::string>& list, const std::string& type) {
  for (const std::string& t : list) {
    if (EqualFold(t, type)) return;
  }
  list.push_back(type);
}

// The body keeps the full code while the status is held below 600: code 262154 is sent as status
// 422 with 262154 in the JSON. For HEAD the status is set and the body stays empty.
void WriteErrorBody(Response& w, const Request& req, int64_t code, std::string_view message) {
  w.status = static_cast<int>(code < 600 ? code : 422);
  w.body.clear();
  if (req.IsHead()) return;
  jsonmodel::Writer out(w.body, true);
  out.BeginObject();
  out.Key("code");
  out.Int(static_cast<int32_t>(code));
  out.Key("message");
  out.String(message);
  out.EndObject();
}

// Tries the alternatives of the security requirement in order; false when the request was
// refused (and answered).
bool Authenticate(const RouteContext& ctx, const Request& req, Response& w,
                  std::optional<Principal>& principal) {
  // Holds the failure of the latest alternative that applied; if none passes, it is what the
  // client is told, with a 401 used when there was none.
  base::FailurePtr last;
  bool passed = false;
  for (const auto& alternative : ctx.alternatives) {
    bool applies = true;
    base::FailurePtr err;
    std::optional<Principal> found;
    // The schemes of one alternative must pass together. The first that does not apply or fails
    // ends it, and the principal is the one the last scheme gave.
    for (const auto& [scheme, auth] : alternative) {
      if (!auth) continue;
      AuthResult r = auth(req);
      if (!r.applies) {
        applies = false;
        break;
      }
      if (r.err) {
        err = r.err;
        break;
      }
      found = r.principal;
    }
    if (!applies) continue;
    if (err) {
      last = err;
      continue;
    }
    // An alternative whose authenticators are all null, or whose last scheme gave no principal,
    // does not pass, so a route with no working authenticator is refused.
    if (found) {
      principal = found;
      passed = true;
      break;
    }
  }
  if (!passed) {
    ctx.Error(w, req,
              last ? last : errors::New(fmt::format("unauthenticated for {}", "invalid credentials"), 401));
    return false;
  }
  if (ctx.authorizer) {
    if (base::FailurePtr err = ctx.authorizer(req, principal)) {
      // A failure that carries its own code goes out unchanged; a plain one is given 403, as the
      // standard writer would answer it with 500.
      if (std::dynamic_pointer_cast<const errors::Error>(err)) {
        ctx.Error(w, req, err);
      } else {
        ctx.Error(w, req, errors::New(err->Message(), 403));
      }
      return false;
    }
  }
  return true;
}

struct AcceptEntry {
  std::string value;
  double q = 1;
};

std::vector<AcceptEntry> ParseAccept(const Request& req) {
  std::vector<AcceptEntry> out;
  for (std::string_view header : req.HeaderValues("Accept")) {
    // Each turn cuts the entry off before looking at it, so the continue on an empty one, as in
    // "a/b,,c/d", still moves forward.
    while (!header.empty()) {
      std::string_view entry = header;
      if (auto comma = header.find(','); comma != std::string_view::npos) {
        entry = header.substr(0, comma);
        header.remove_prefix(comma + 1);
      } else {
        header = {};
      }
      AcceptEntry e;
      std::string_view params;
      if (auto semi = entry.find(';'); semi != std::string_view::npos) {
        params = entry.substr(semi + 1);
        entry = entry.substr(0, semi);
      }
      e.value = Trim(entry);
      if (e.value.empty()) continue;
      bool bad = false;
      while (!params.empty()) {
        std::string_view param = params;
        if (auto semi = params.find(';'); semi != std::string_view::npos) {
          param = params.substr(0, semi);
          params.remove_prefix(semi + 1);
        } else {
          params = {};
        }
        std::string p = Trim(param);
        // A bare "q=" is passed over and leaves the weight at 1, but text that is not wholly a
        // number, such as "q=0.5x", drops the entry.
        if (p.size() > 2 && (p[0] == 'q' || p[0] == 'Q') && p[1] == '=') {
          char* end = nullptr;
          e.q = std::strtod(p.c_str() + 2, &end);
          if (end == p.c_str() + 2 || *end != '\0') bad = true;
        }
      }
      if (!bad) out.push_back(std::move(e));
    }
  }
  return out;
}

std::string Negotiate(const Request& req, const std::vector<std::string>& offers,
                      const std::string& fallback) {
  std::vector<AcceptEntry> specs = ParseAccept(req);
  // No usable entry counts as accepting the first offer.
  if (specs.empty()) return offers.empty() ? fallback : offers.front();
  std::string best = fallback;
  double best_q = -1;
  int best_wild = 3;
  for (const std::string& offer : offers) {
    for (const AcceptEntry& spec : specs) {
      if (spec.q == 0 || spec.q < best_q) continue;
      if (spec.value == "*/*") {
        if (spec.q > best_q || best_wild > 2) {
          best_q = spec.q, best_wild = 2, best = offer;
        }
      } else if (spec.value.size() >= 2 && spec.value.ends_with("/*")) {
        if (offer.starts_with(std::string_view(spec.value).substr(0, spec.value.size() - 1)) &&
            (spec.q > best_q || best_wild > 1)) {
          best_q = spec.q, best_wild = 1, best = offer;
        }
      } else if (spec.value == offer && (spec.q > best_q || best_wild > 0)) {
        best_q = spec.q, best_wild = 0, best = offer;
      }
    }
  }
  return best;
}

// The token of "Authorization: Bearer <token>" (the scheme in any case); empty for any other.
std::string BearerToken(const Request& req) {
  const std::string* h = req.Header("Authorization");
  if (h == nullptr) return {};
  constexpr std::string_view kScheme = "bearer";
  const std::string_view v = *h;
  // The size test comes first so that the character after the scheme can be read; "Bearer" alone
  // or "Bearerabc" gives an empty token.
  if (v.size() <= kScheme.size() || !EqualFold(v.substr(0, kScheme.size()), kScheme) ||
      (v[kScheme.size()] != ' ' && v[kScheme.size()] != '\t')) {
    return {};
  }
  return Trim(v.substr(kScheme.size()));
}

}  // namespace

// The base is initialized before allowed_, so the message is built from the list before std::move
// takes its contents.
MethodNotAllowedError::MethodNotAllowedError(const std::string& method, std::vector<std::string> allowed)
    : errors::Error(base::NewFailure(fmt::format("method {} is not allowed, but [{}] are", method,
                                                 fmt::join(allowed, ","))),
                    405),
      allowed_(std::move(allowed)) {}

std::pair<MediaType, std::string> ParseMediaType(std::string_view value) {
  std::string_view v = value;
  std::string_view rest;
  if (auto semi = v.find(';'); semi != std::string_view::npos) {
    rest = v.substr(semi + 1);
    v = v.substr(0, semi);
  }
  std::string type = Lower(Trim(v));
  if (type.empty()) return {{}, "mime: no media type"};
  auto slash = type.find('/');
  // major and minor are views into type, so type may be moved only after the last check on them.
  std::string_view major = std::string_view(type).substr(0, slash);
  if (major.empty() || !std::all_of(major.begin(), major.end(), IsTokenChar)) {
    return {{}, "mime: expected token"};
  }
  if (slash == std::string::npos) return {{}, "mime: expected slash after first token"};
  std::string_view minor = std::string_view(type).substr(slash + 1);
  if (minor.empty()) return {{}, "mime: expected token after slash"};
  if (!std::all_of(minor.begin(), minor.end(), IsTokenChar)) {
    return {{}, "mime: unexpected content after media subtype"};
  }
  // Parameters are checked for shape and then dropped: "application/json; charset=utf-8" returns
  // "application/json", while a parameter with no name or no value fails the whole header.
  while (!rest.empty()) {
    std::string_view param = rest;
    if (auto semi = rest.find(';'); semi != std::string_view::npos) {
      param = rest.substr(0, semi);
      rest.remove_prefix(semi + 1);
    } else {
      rest = {};
    }
    std::string p = Trim(param);
    if (p.empty()) continue;
    auto eq = p.find('=');
    if (eq == 0 || eq == std::string::npos || eq + 1 == p.size())
      return {{}, "mime: invalid media parameter"};
  }
  return {MediaType{std::move(type)}, ""};
}

std::string NegotiateContentType(const Request& req, const std::vector<std::string>& offers) {
  return Negotiate(req, offers, "");
}

void ServeStandardError(Response& w, const Request& req, const base::FailurePtr& err) {
  w.SetHeader("Content-Type", "application/json");
  if (!err) {
    WriteErrorBody(w, req, 500, "Unknown error");
    return;
  }
  auto coded = std::dynamic_pointer_cast<const errors::Error>(err);
  if (!coded) {
    WriteErrorBody(w, req, 500, err->Message());
    return;
  }
  // A composite stands for several failures, and the answer has room for one code and message, so
  // the first is served in its place.
  if (std::dynamic_pointer_cast<const jsonmodel::CompositeFailure>(coded->Unwrap())) {
    ServeStandardError(w, req, jsonmodel::FirstFailure(coded));
    return;
  }
  if (auto mna = std::dynamic_pointer_cast<const MethodNotAllowedError>(coded)) {
    w.SetHeader("Allow", fmt::format("{}", fmt::join(mna->Allowed(), ",")));
  }
  WriteErrorBody(w, req, coded->Code(), coded->Message());
}

// Builds the authenticator for one scheme. An empty or absent key leaves applies false, which lets
// Authenticate go on to the next alternative; a key that is present but refused is reported
// through err. Values of in other than "query" and "bearer" read the header called name.
Authenticator APIKeyAuth(const std::string& name, const std::string& in, KeyCheck check) {
  return [name, in, check = std::move(check)](const Request& req) -> AuthResult {
    std::string value;
    if (in == "query") {
      for (auto& [k, v] : ParseQuery(req.RawQuery()).pairs) {
        if (k == name) {
          value = v;
          break;
        }
      }
    } else if (in == "bearer") {
      value = BearerToken(req);
    } else if (const std::string* h = req.Header(name)) {
      value = *h;
    }
    if (value.empty()) return {};
    AuthResult r;
    r.applies = true;
    if (!check) {
      r.err = errors::New("no key check", 500);
      return r;
    }
    auto [principal, err] = check(value);
    r.principal = principal;
    r.err = std::move(err);
    return r;
  };
}

// Runs the key check and the authorizer and drops the principal; ServeRoute repeats both to get
// one for the handler.
bool Admit(const RouteContext& ctx, const Request& req, Response& w) {
  std::optional<Principal> principal;
  return Authenticate(ctx, req, w, principal);
}

void ServeRoute(
    RouteContext& ctx, const Operation& op, const Request& req, Response& w,
    const std::function<ResponderPtr(const std::optional<Principal>&, ErrorPtr&)>& bind_and_handle) {
  // Every answer of the route counts, refusals too.
  struct Recorder {
    const Operation& op;
    // Held by reference, so the destructor reads the status as it stands when ServeRoute returns.
    // The recorder must be declared ahead of the first return for refusals to be counted.
    const Response& w;
    base::MetricsStopwatch took{};
    ~Recorder() { RequestMetrics::Process().Record(op.id, op.tag, w.status, took.Elapsed()); }
  } recorder{op, w};
  std::optional<Principal> principal;
  if (!Authenticate(ctx, req, w, principal)) return;

  std::vector<std::string> consumes;
  if (op.consumes_json) consumes.push_back("application/json");
  AddUnlessPresent(consumes, ctx.default_consumes);
  std::vector<std::string> produces = {op.produces.empty() ? "application/json" : std::string(op.produces)};
  AddUnlessPresent(produces, ctx.default_produces);

  const bool has_body = HasBody(req);
  std::string body_type;
  if (has_body) {
    const std::string* ct = req.Header("Content-Type");
    // A body without a Content-Type is treated as raw bytes and so gets 415 unless the accepted
    // list admits that type.
    const std::string value = ct ? *ct : "application/octet-stream";
    auto [media, reason] = ParseMediaType(value);
    if (!reason.empty()) {
      ctx.Error(w, req,
                errors::New(fmt::format("parsing {} {} from {} failed, because {}", "Content-Type", "header",
                                        base::Quote(value), reason),
                            400));
      return;
    }
    bool accepted = false;
    for (const std::string& c : consumes) {
      std::string wanted = Lower(c.substr(0, c.find(';')));
      if (wanted == media.type || wanted == "*/*" ||
          (wanted.ends_with("/*") && media.type.starts_with(wanted.substr(0, wanted.size() - 1)))) {
        accepted = true;
      }
    }
    if (!accepted) {
      ctx.Error(w, req,
                errors::New(fmt::format("unsupported media type {}, only {} are allowed",
                                        base::Quote(media.type), ListText(consumes)),
                            415));
      return;
    }
    body_type = media.type;
  }
  // The body's type serves as the fallback, so a 406 comes up just for requests without a body.
  if (Negotiate(req, produces, body_type).empty()) {
    ctx.Error(
        w, req,
        errors::New(
            fmt::format("unsupported media type requested, only {} are available", ListText(produces)), 406));
    return;
  }

  ErrorPtr bind_err;
  ResponderPtr responder = bind_and_handle(principal, bind_err);
  // A binding failure outranks a responder, and a missing responder is caught next, before it is
  // dereferenced below.
  if (bind_err) {
    ctx.Error(w, req, bind_err);
    return;
  }
  if (!responder) {
    ctx.Error(w, req, base::NewFailure("the handler gave no answer"));
    return;
  }
  // Set before the responder writes, so that one with its own media type, such as TextResponder,
  // can replace it.
  if (std::string answer = Negotiate(req, produces, ""); !answer.empty()) w.SetHeader("Content-Type", answer);
  responder->WriteResponse(w);
}

}  // namespace vusk::restapi::operations
