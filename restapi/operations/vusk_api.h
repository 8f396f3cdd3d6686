#pragma once

// The local API object: the document it serves, one handler slot per operation, the key checks,
// the authorizer, the error writer and the route table; Serve turns it into the one HTTP handler.

#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pkg/base/failure.h"
#include "pkg/base/result.h"
#include "restapi/operations/account.h"
#include "restapi/operations/automations.h"
#include "restapi/operations/declare.h"
#include "restapi/operations/downloads.h"
#include "restapi/operations/operation_list.h"
#include "restapi/operations/portals.h"
#include "restapi/operations/settings.h"
#include "restapi/operations/system.h"
#include "restapi/operations/teams.h"
#include "restapi/operations/transfers.h"
#include "restapi/operations/uploads.h"

namespace vusk::restapi::operations {

// The handler interfaces: NameHandler for the slot of the same name. A slot holds a function, so
// the function form NameHandlerFunc is the interface itself: any lambda of that shape fills it.
#define VUSK_HANDLER_TYPE(Name)                \
  using Name##Handler = Handler<Name##Params>; \
  using Name##HandlerFunc = Name##Handler;
VUSK_LOCAL_OPERATIONS(VUSK_HANDLER_TYPE)
#undef VUSK_HANDLER_TYPE

#define VUSK_OPERATION_ROW(Name) extern const Operation k##Name##Operation;
VUSK_LOCAL_OPERATIONS(VUSK_OPERATION_ROW)
#undef VUSK_OPERATION_ROW

// Every operation, in slot order.
std::span<const Operation* const> Operations();

struct ServeState;

// The API document as served, with what the documentation page shows of it.
struct Document {
  std::string json;  // the bytes served at "/swagger.json"
  std::string title;
  std::string base_path = "/api/v1";
};

// A key check: the header's value in, the principal (absent: not authenticated) or a failure out.
using KeyCheck = std::function<base::Result<std::optional<Principal>>(const std::string& key)>;

// What an authenticator makes of a request: whether its scheme applies at all, and if so the
// principal or the failure.
struct AuthResult {
  bool applies = false;
  std::optional<Principal> principal = std::nullopt;
  base::FailurePtr err = nullptr;
};
using Authenticator = std::function<AuthResult(const Request&)>;
// Makes the authenticator of a key scheme from the key's name, its place ("header", "query", or
// "bearer": the token of an "Authorization: Bearer <token>" header) and its check.
using APIKeyAuthenticatorFactory =
    std::function<Authenticator(const std::string& name, const std::string& in, KeyCheck check)>;
using Authorizer = std::function<base::FailurePtr(const Request&, const std::optional<Principal>&)>;
using ErrorWriter = std::function<void(Response&, const Request&, const base::FailurePtr&)>;
using Middleware = std::function<HTTPHandler(HTTPHandler)>;

// The runtime's standard error writer: a coded failure answers its code (as status when below
// 600, else 422) and its text as {"code","message"}; a composite its first single failure; any
// other failure 500 with its text; no failure 500 "Unknown error". A HEAD request gets no body.
void ServeStandardError(Response& w, const Request& req, const base::FailurePtr& err);

// The runtime's key authenticator: reads the named header (or query value, or bearer token); an
// absent or empty value does not apply, any other value is put to the check.
Authenticator APIKeyAuth(const std::string& name, const std::string& in, KeyCheck check);

class VuskAPI {
 public:
  explicit VuskAPI(Document spec);
  VuskAPI(const VuskAPI&) = delete;
  VuskAPI& operator=(const VuskAPI&) = delete;
  ~VuskAPI();

  // Replaces the standard serving chain when set.
  std::function<HTTPHandler(Middleware)> ServeMiddleware;
  APIKeyAuthenticatorFactory APIKeyAuthenticator;
  KeyCheck APIKeyHeaderAuth;
  KeyCheck SecretKeyHeaderAuth;
  Authorizer APIAuthorizer;

#define VUSK_HANDLER_SLOT(Name) operations::Name##Handler Name##Handler;
  VUSK_LOCAL_OPERATIONS(VUSK_HANDLER_SLOT)
#undef VUSK_HANDLER_SLOT

  ErrorWriter ServeError;
  std::function<void()> PreServerShutdown;
  std::function<void()> ServerShutdown;

  void UseRedoc() { use_swagger_ui_ = false; }
  void UseSwaggerUI() { use_swagger_ui_ = true; }
  void SetDefaultProduces(std::string media_type) { default_produces_ = std::move(media_type); }
  void SetDefaultConsumes(std::string media_type) { default_consumes_ = std::move(media_type); }
  const std::string& DefaultProduces() const { return default_produces_; }
  const std::string& DefaultConsumes() const { return default_consumes_; }
  const Document& Spec() const { return spec_; }
  void SetSpec(Document spec) { spec_ = std::move(spec); }

  // "missing registration: <names>" for every check and slot left empty, in slot order.
  base::FailurePtr Validate() const;
  ErrorWriter ServeErrorFor(std::string_view operation_id) const;
  // The authenticators of the schemes named, by scheme name.
  std::map<std::string, Authenticator> AuthenticatorsFor(const std::vector<std::string>& schemes) const;

  // The route handler stored under the method (any case) and the path as the document writes it.
  std::pair<HTTPHandler, bool> HandlerFor(std::string_view method, std::string_view path) const;
  // Builds the route table when it is empty.
  void Init();
  // Wraps one route handler in place; nothing when there is no such route.
  void AddMiddlewareFor(std::string_view method, std::string_view path, const Middleware& wrapper);
  // The one HTTP handler of the local API. Reads the slots and key checks once: later changes
  // to them do not reach the routes.
  HTTPHandler Serve(const Middleware& wrapper = nullptr);
  // The check of a request's head that goes with the handler Serve made last: the key check of
  // its route, the route's body limit, and whether it may wait on the network.
  HeadCheck ServeHead() const;

 private:
  void InitHandlerCache();
  const std::shared_ptr<RouteContext>& Context();

  Document spec_;
  std::string default_consumes_ = "application/json";
  std::string default_produces_ = "application/json";
  bool use_swagger_ui_ = false;
  std::shared_ptr<RouteContext> context_;
  std::shared_ptr<const ServeState> served_;
  // method -> path -> route handler
  std::map<std::string, std::map<std::string, HTTPHandler, std::less<>>, std::less<>> handlers_;
};

std::unique_ptr<VuskAPI> NewVuskAPI(Document spec);

// Fills every slot whose name the handler set has as a method (`AboutHandler(AboutParams, const
// std::optional<Principal>&)` for the slot AboutHandler) with a call of that method; the set lives
// as long as the slots hold it. Returns the names of the slots left as they were, in slot order, so
// a set that misses or misnames a method is seen.
template <class H>
std::vector<std::string> InstallHandlers(VuskAPI& api, std::shared_ptr<H> handlers) {
  std::vector<std::string> left;
#define VUSK_INSTALL_SLOT(Name)                                                                      \
  if constexpr (requires(H & h, Name##Params p, const std::optional<Principal>& principal) {         \
                  { h.Name##Handler(std::move(p), principal) } -> std::convertible_to<ResponderPtr>; \
                }) {                                                                                 \
    api.Name##Handler = [handlers](Name##Params p, const std::optional<Principal>& principal) {      \
      return ResponderPtr(handlers->Name##Handler(std::move(p), principal));                         \
    };                                                                                               \
  } else {                                                                                           \
    left.emplace_back(#Name "Handler");                                                              \
  }
  VUSK_LOCAL_OPERATIONS(VUSK_INSTALL_SLOT)
#undef VUSK_INSTALL_SLOT
  return left;
}

}  // namespace vusk::restapi::operations
