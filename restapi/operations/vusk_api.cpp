/*
 * Turns the table of operations into an HTTP API. InitHandlerCache builds one handler per
 * operation, middleware may wrap them, and Serve copies them into a router and returns the
 * function that answers requests. ServeHead uses the same routes on a request's head to report its
 * body limit, its flags and whether it is refused. Handlers are given one RouteContext early, and
 * Serve fills that same object later. The order is therefore to construct, install handlers and
 * middleware, call Serve, and only then take ServeHead.
 */
#include "restapi/operations/vusk_api.h"

#include <fmt/format.h>

#include <algorithm>

#include "pkg/base/stopwatch.h"
#include "restapi/operations/escape.h"
#include "restapi/operations/metrics.h"
#include "restapi/operations/runtime.h"

namespace vusk::restapi::operations {

// Serve calls this once and keeps the page as a string for later requests.
std::string DocsPage(std::string_view title, std::string_view spec_url);

namespace {

// Changes ASCII letters only and ignores the locale. The maps are keyed by the method as the
// operation spells it, so operations must use upper case for lookups to hit.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Cleans while it splits: /a//b/../c gives a and c, and a ".." with nothing before it is dropped.
// A trailing slash leaves no trace, which is why DropsAnID works from the raw path instead.
std::vector<std::string> Segments(std::string_view path) {
  std::vector<std::string> out;
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view seg = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.emplace_back(seg);
  }
  return out;
}

}  // namespace

// Named, not anonymous: ServeState holds a Router.
namespace routing {

// One operation as the router sees it, with the base path included in its segments. ServeHead
// reads limits and flags through op, while Serve calls handler.
struct Route {
  std::vector<std::string> segments;  // "{name}" for a parameter
  size_t literals = 0;
  HTTPHandler handler;
  const Operation* op = nullptr;
};

// Has to cover the same segments that Segments drops or resolves; if the two drift apart,
// DropsAnID misses ids that cleaning removes.
inline bool Removable(std::string_view seg) { return seg.empty() || seg == "." || seg == ".."; }

// The segments of a path as sent, each run of segments that cleaning removes kept as one.
inline std::vector<std::string_view> RawSegments(std::string_view path) {
  // The views point into the caller's path, which has to outlive them. /downloads/ gives
  // "downloads" and "", and /uploads///pause gives "uploads", "" and "pause".
  std::vector<std::string_view> out;
  if (path.starts_with('/')) path.remove_prefix(1);
  for (;;) {
    auto slash = path.find('/');
    std::string_view seg = path.substr(0, slash);
    if (!Removable(seg) || out.empty() || !Removable(out.back())) out.push_back(seg);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// A "." or ".." segment as sent: resolving it would turn a path of one transfer into another
// operation ("/downloads/x/.." into the route of every download), so such a path has no route.
inline bool HasDotSegment(std::string_view path) {
  for (;;) {
    auto slash = path.find('/');
    std::string_view seg = path.substr(0, slash);
    if (seg == "." || seg == "..") return true;
    if (slash == std::string_view::npos) return false;
    path.remove_prefix(slash + 1);
  }
}

// Needs at least one character between the braces, so "{}" counts as fixed text.
inline bool IsParam(const std::string& seg) {
  return seg.size() > 2 && seg.front() == '{' && seg.back() == '}';
}

// The routes of the API by method, matched against cleaned, escaped paths.
class Router {
 public:
  // Adding can move the routes of a method in memory, so pointers returned by Match do not survive
  // a later Add. Serve adds every route before it hands the router out.
  void Add(const std::string& method, std::string_view full_path, HTTPHandler handler, const Operation* op) {
    Route r{Segments(full_path), 0, std::move(handler), op};
    r.literals = static_cast<size_t>(std::count_if(r.segments.begin(), r.segments.end(),
                                                   [](const std::string& s) { return !IsParam(s); }));
    routes_[method].push_back(std::move(r));
  }

  // The best route of `method` for the path's segments; the path values it captures.
  const Route* Match(const std::string& method, const std::vector<std::string>& segs,
                     std::vector<std::pair<std::string, std::string>>* values) const {
    auto it = routes_.find(method);
    if (it == routes_.end()) return nullptr;
    const Route* best = nullptr;
    for (const Route& r : it->second) {
      if (r.segments.size() != segs.size()) continue;
      // Fixed segments are compared with the path still escaped, and a parameter accepts any
      // segment.
      bool ok = true;
      for (size_t i = 0; i < segs.size() && ok; ++i) {
        if (!IsParam(r.segments[i]) && r.segments[i] != segs[i]) ok = false;
      }
      if (!ok) continue;
      // A fixed path wins; among patterns, the one whose fixed segments come first.
      if (!best || Better(r, *best)) best = &r;
    }
    // Decoding comes after splitting, so an encoded slash in an id does not create a new segment.
    // A value that cannot be decoded is passed on as sent. Callers that need only the route pass
    // null for values.
    if (best && values) {
      for (size_t i = 0; i < segs.size(); ++i) {
        const std::string& s = best->segments[i];
        if (!IsParam(s)) continue;
        std::optional<std::string> decoded = Unescape(segs[i], false);
        values->emplace_back(s.substr(1, s.size() - 2), decoded ? *decoded : segs[i]);
      }
    }
    return best;
  }

  // Whether the path as sent has, where a route of `method` takes an id, a segment that cleaning
  // removes: "/downloads/" or "/uploads//pause" must not become the route of every transfer.
  bool DropsAnID(const std::string& method, std::string_view escaped) const {
    auto it = routes_.find(method);
    if (it == routes_.end()) return false;
    const std::vector<std::string_view> raw = RawSegments(escaped);
    // Paths without removable segments are the usual case and need no look at the routes.
    if (std::none_of(raw.begin(), raw.end(), Removable)) return false;
    for (const Route& r : it->second) {
      // For POST /uploads//pause the raw segments are "uploads", "" and "pause". They fit
      // /uploads/{upload_id}/pause with the id dropped, so the path is refused; cleaning would
      // have made it /uploads/pause, which pauses every upload.
      if (r.segments.size() != raw.size()) continue;
      bool fits = true, dropped = false;
      for (size_t i = 0; i < raw.size() && fits; ++i) {
        if (IsParam(r.segments[i])) {
          // An empty interface id names the global limit, which the route without it serves.
          dropped = dropped || (Removable(raw[i]) && r.segments[i] != "{iface_id}");
        } else if (r.segments[i] != raw[i]) {
          fits = false;
        }
      }
      if (fits && dropped) return true;
    }
    return false;
  }

  // Collects the other methods that would serve the same path, in alphabetical order because
  // routes_ is a std::map.
  std::vector<std::string> MethodsFor(const std::vector<std::string>& segs, const std::string& except) const {
    std::vector<std::string> out;
    for (const auto& [method, routes] : routes_) {
      if (method != except && Match(method, segs, nullptr)) out.push_back(method);
    }
    return out;
  }

 private:
  // Both routes must have the same number of segments, which Match has checked. The first position
  // where only one is fixed decides: /uploads/pause beats /uploads/{upload_id}. With no such
  // position the result is false, and the route added first stays.
  static bool Better(const Route& a, const Route& b) {
    for (size_t i = 0; i < a.segments.size(); ++i) {
      bool la = !IsParam(a.segments[i]), lb = !IsParam(b.segments[i]);
      if (la != lb) return la;
    }
    return false;
  }

  std::map<std::string, std::vector<Route>> routes_;
};

}  // namespace routing

using routing::Route;

// Built in Serve and then shared by the request function and ServeHead, so that both decide on the
// same routes.
struct ServeState {
  std::string spec_json;
  std::string docs_path;
  std::string docs_page;
  routing::Router router;

  // The route of a request; none for the document, the page, and paths no operation serves.
  const Route* Find(const Request& req, std::vector<std::pair<std::string, std::string>>* values) const {
    // Works on the escaped path and refuses before cleaning, since Segments would hide the dropped
    // id or dot segment.
    const std::string_view escaped = req.Path();
    if (Refused(req.method, escaped)) return nullptr;
    return router.Match(Upper(req.method), Segments(escaped), values);
  }
  // A path that cleaning would make into another operation's.
  bool Refused(std::string_view method, std::string_view escaped) const {
    return routing::HasDotSegment(escaped) || router.DropsAnID(Upper(method), escaped);
  }
};

// The array is static, so the span stays valid. Its order is the order of registration and of the
// names in Validate's message.
std::span<const Operation* const> Operations() {
#define VUSK_OPERATION_PTR(Name) &k##Name##Operation,
  static const Operation* const kAll[] = {VUSK_LOCAL_OPERATIONS(VUSK_OPERATION_PTR)};
#undef VUSK_OPERATION_PTR
  return kAll;
}

// Fills every hook with a default: both key checks answer with a 501 error until they are
// replaced, the authorizer returns no failure, and the shutdown hooks do nothing.
VuskAPI::VuskAPI(Document spec)
    : APIKeyAuthenticator(APIKeyAuth),
      APIKeyHeaderAuth([](const std::string&) -> base::Result<std::optional<Principal>> {
        return {std::nullopt,
                errors::New("api key auth (APIKeyHeader) X-API-Key from header param [X-API-Key] "
                            "has not yet been implemented",
                            501)};
      }),
      SecretKeyHeaderAuth([](const std::string&) -> base::Result<std::optional<Principal>> {
        return {std::nullopt, errors::New("api key auth (SecretKeyHeader) X-Secret-Key from header param "
                                          "[X-Secret-Key] has not yet been implemented",
                                          501)};
      }),
      APIAuthorizer(
          [](const Request&, const std::optional<Principal>&) -> base::FailurePtr { return nullptr; }),
      ServeError(ServeStandardError),
      PreServerShutdown([] {}),
      ServerShutdown([] {}),
      spec_(std::move(spec)) {
  // Runs after the member initialisers, so set_default is given an object whose hooks are already
  // in place.
  for (const Operation* op : Operations()) op->set_default(*this, *op);
}

VuskAPI::~VuskAPI() = default;

std::unique_ptr<VuskAPI> NewVuskAPI(Document spec) { return std::make_unique<VuskAPI>(std::move(spec)); }

// Gathers all missing parts before failing, so one message names them all, as in "missing
// registration: XAPIKeyAuth, XSecretKeyAuth". Null means that nothing is missing.
base::FailurePtr VuskAPI::Validate() const {
  std::vector<std::string> missing;
  if (!APIKeyHeaderAuth) missing.push_back("XAPIKeyAuth");
  if (!SecretKeyHeaderAuth) missing.push_back("XSecretKeyAuth");
  for (const Operation* op : Operations()) {
    if (!op->is_set(*this)) missing.push_back(OperationName(op->id) + "Handler");
  }
  if (missing.empty()) return nullptr;
  return base::NewFailure(fmt::format("missing registration: {}", fmt::join(missing, ", ")));
}

// The argument is ignored: every operation gets the same writer.
ErrorWriter VuskAPI::ServeErrorFor(std::string_view) const { return ServeError; }

// Unknown scheme names are skipped without an error, and an empty APIKeyAuthenticator gives an
// empty map.
std::map<std::string, Authenticator> VuskAPI::AuthenticatorsFor(
    const std::vector<std::string>& schemes) const {
  std::map<std::string, Authenticator> out;
  for (const std::string& scheme : schemes) {
    if (!APIKeyAuthenticator) continue;
    if (scheme == "APIKeyHeader") {
      // The key also comes as a bearer token, for clients that can set no other header (a
      // scraper); an X-API-Key header goes first.
      out[scheme] =
          [header = APIKeyAuthenticator("X-API-Key", "header", APIKeyHeaderAuth),
           bearer = APIKeyAuthenticator("Authorization", "bearer", APIKeyHeaderAuth)](const Request& req) {
            // The bearer token is tried only if the header check does not apply. A key in
            // X-API-Key that applies but fails is not retried as a bearer token.
            AuthResult r = header(req);
            return r.applies ? r : bearer(req);
          };
    } else if (scheme == "SecretKeyHeader") {
      out[scheme] = APIKeyAuthenticator("X-Secret-Key", "header", SecretKeyHeaderAuth);
    }
  }
  return out;
}

// Creates the context on first use and then returns the same object, so routes built before Serve
// share what Serve writes into it.
const std::shared_ptr<RouteContext>& VuskAPI::Context() {
  if (!context_) context_ = std::make_shared<RouteContext>();
  return context_;
}

// Keys are the operation's method and its path pattern without the base path, such as
// /uploads/{upload_id}.
void VuskAPI::InitHandlerCache() {
  Context();
  for (const Operation* op : Operations()) {
    handlers_[std::string(op->method)][std::string(op->path)] = op->make_route(*this, *op, context_);
  }
}

void VuskAPI::Init() {
  // Building the cache again would replace the handlers and lose the middleware already wrapped
  // around them.
  if (handlers_.empty()) InitHandlerCache();
}

// Looks up a path pattern, not the path of a request. The root is stored as an empty path, hence
// the change of "/" to "".
std::pair<HTTPHandler, bool> VuskAPI::HandlerFor(std::string_view method, std::string_view path) const {
  auto m = handlers_.find(Upper(method));
  if (m == handlers_.end()) return {nullptr, false};
  if (path == "/") path = "";
  auto h = m->second.find(path);
  if (h == m->second.end()) return {nullptr, false};
  return {h->second, true};
}

// An unknown method or path is ignored without a report. Call this before Serve, which copies the
// handlers: a wrapper added later does not reach a router already built.
void VuskAPI::AddMiddlewareFor(std::string_view method, std::string_view path, const Middleware& wrapper) {
  const std::string upper = Upper(method);
  if (path == "/") path = "";
  Init();
  auto m = handlers_.find(upper);
  if (m == handlers_.end()) return;
  auto h = m->second.find(path);
  if (h == m->second.end()) return;
  // Each call wraps the previous result, so the wrapper added last runs outermost.
  h->second = wrapper(h->second);
}

HTTPHandler VuskAPI::Serve(const Middleware& wrapper) {
  Init();
  // With this hook set, nothing below runs, so this call builds no route table for ServeHead.
  if (ServeMiddleware) return ServeMiddleware(wrapper);

  RouteContext& ctx = *Context();
  // Serve may run more than once on the same context; without clearing, the schemes would pile up.
  ctx.alternatives.clear();
  for (const char* scheme : {"APIKeyHeader", "SecretKeyHeader"}) {
    std::vector<std::pair<std::string, Authenticator>> alternative;
    for (auto& [name, auth] : AuthenticatorsFor({scheme})) alternative.emplace_back(name, std::move(auth));
    ctx.alternatives.push_back(std::move(alternative));
  }
  ctx.authorizer = APIAuthorizer;
  ctx.error_writer = ServeError;
  ctx.default_consumes = default_consumes_;
  ctx.default_produces = default_produces_;

  auto state = std::make_shared<ServeState>();
  state->spec_json = spec_.json;
  // The page sits under the base path but the document does not: with a base path of /v1 they are
  // /v1/docs and /swagger.json.
  state->docs_path = spec_.base_path + "/docs";
  state->docs_page = DocsPage(spec_.title, "/swagger.json");
  for (const Operation* op : Operations()) {
    // HandlerFor returns the handler with its own middleware, and wrapper goes around that. The
    // document, the page and the error answers below are produced outside wrapper.
    auto [handler, found] = HandlerFor(op->method, op->path);
    if (!found) continue;
    state->router.Add(std::string(op->method), spec_.base_path + std::string(op->path),
                      wrapper ? wrapper(handler) : handler, op);
  }
  served_ = state;
  return [state, error_writer = ServeError](const Request& req, Response& w) {
    const std::string_view escaped = req.Path();
    // The decoded form serves only the two fixed comparisons; routing uses the escaped path. If
    // decoding fails, the path is compared as sent.
    std::optional<std::string> path = Unescape(escaped, false);
    const std::string_view plain = path ? std::string_view(*path) : escaped;
    if (plain == "/swagger.json") {
      w.status = 200;
      w.SetHeader("Content-Type", "application/json");
      w.body = state->spec_json;
      return;
    }
    if (plain == state->docs_path) {
      w.status = 200;
      w.SetHeader("Content-Type", "text/html; charset=utf-8");
      w.body = state->docs_page;
      return;
    }
    std::vector<std::pair<std::string, std::string>> values;
    if (const Route* route = state->Find(req, &values)) {
      req.path_values = std::move(values);
      route->handler(req, w);
      return;
    }
    // Counted under one label, so that no path a caller makes up becomes a series.
    struct Recorder {
      // Holds a reference, so the destructor records the status that the error writer has set by
      // then and the time spent on it.
      const Response& w;
      base::MetricsStopwatch took{};
      ~Recorder() { RequestMetrics::Process().Record(kUnrouted, kUnrouted, w.status, took.Elapsed()); }
    } recorder{w};
    // A refused path lists no methods and ends as a 404. Listing them would clean the path and
    // report the methods of a different operation.
    std::vector<std::string> allowed = state->Refused(req.method, escaped)
                                           ? std::vector<std::string>{}
                                           : state->router.MethodsFor(Segments(escaped), Upper(req.method));
    // Falls back to the standard writer if ServeError was empty when Serve ran. The const
    // reference keeps the temporary alive to the end of the function.
    const ErrorWriter& write = error_writer ? error_writer : ErrorWriter(ServeStandardError);
    // If another method serves the path, the caller learns which ones are allowed; otherwise the
    // answer is 404.
    if (!allowed.empty()) {
      write(w, req, std::make_shared<MethodNotAllowedError>(req.method, std::move(allowed)));
    } else {
      write(w, req, errors::New(fmt::format("path {} was not found", escaped), 404));
    }
  };
}

// Captures the state as it is now, so take this function after Serve; one taken earlier keeps an
// empty state.
HeadCheck VuskAPI::ServeHead() const {
  return [state = served_, ctx = context_](const Request& head, Response& w) -> Admission {
    // Without a route table no operation can be looked up, so only the limit kListBody is set and
    // Admit is not called.
    if (!state || !ctx) return Admission{.max_body = kListBody};
    Admission a{.max_body = kSmallBody};
    const Route* route = state->Find(head, nullptr);
    // A path without a route keeps the limit kSmallBody and skips Admit; the request function
    // answers it with an error or one of the fixed pages.
    if (!route || !route->op) return a;
    a.max_body = route->op->max_body;
    a.waits = !route->op->local;
    a.disk = route->op->disk;
    // Admit gets the response as well as the head, and its result is inverted here. The limits and
    // flags are set either way.
    a.refused = !Admit(*ctx, head, w);
    return a;
  };
}

}  // namespace vusk::restapi::operations
