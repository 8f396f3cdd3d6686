#pragma once

// Inside the runtime: what every route handler shares, made by VuskAPI::Serve.

#include <string>
#include <utility>
#include <vector>

#include "restapi/operations/vusk_api.h"

namespace vusk::restapi::operations {

class RouteContext {
 public:
  // The alternatives of the security requirement, in order; each lists its schemes'
  // authenticators.
  std::vector<std::vector<std::pair<std::string, Authenticator>>> alternatives;
  operations::Authorizer authorizer;
  ErrorWriter error_writer = ServeStandardError;
  std::string default_consumes = "application/json";
  std::string default_produces = "application/json";
  const jsonmodel::Formats* formats = nullptr;

  void Error(Response& w, const Request& req, const base::FailurePtr& err) const {
    (error_writer ? error_writer : ServeStandardError)(w, req, err);
  }
};

// The refusal of a method a path does not offer: code 405 and the methods it does offer.
class MethodNotAllowedError : public errors::Error {
 public:
  MethodNotAllowedError(const std::string& method, std::vector<std::string> allowed);
  const std::vector<std::string>& Allowed() const { return allowed_; }

 private:
  std::vector<std::string> allowed_;
};

// The key check of a route on a request's head; false when refused (and answered in `w`).
bool Admit(const RouteContext& ctx, const Request& req, Response& w);

// The answer type the Accept headers admit among `offers`, or "" when they admit none.
std::string NegotiateContentType(const Request& req, const std::vector<std::string>& offers);

}  // namespace vusk::restapi::operations
