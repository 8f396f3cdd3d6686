// What the agent runs and talks to: its version with the backend's, and the backend's
// validation rules for user passwords.

#include "restapi/handlers/handlers.h"
#include "restapi/handlers/helpers.h"
#include "service/account.h"
#include "service/system.h"

namespace vusk::restapi::handlers {

using operations::Make;

ResponderPtr SystemHandlers::AboutHandler(operations::AboutParams, PrincipalRef) {
  const service::VersionInfo v = system_->Version();
  models::SystemInfo info{
      .VersionInfo =
          models::VersionInfo{.BuildStamp = v.Buildtime, .VuskHost = system_->Backend(), .Version = v.Number},
      .Backend = std::nullopt};
  // A backend out of reach leaves its part out; it does not fail the answer.
  if (auto [backend, err] = system_->BackendVersion(); !err) {
    info.Backend = models::BackendInfo{
        .BuildNumber = backend.Number, .BuildTime = backend.BuildTime, .Hash = backend.Hash};
  }
  auto r = Make<operations::AboutOK>();
  r->Payload = std::move(info);
  return r;
}

ResponderPtr SystemHandlers::ValidationHandler(operations::ValidationParams params, PrincipalRef) {
  auto [rules, refusal] = account_->BackendValidationRules(requestContext(params.HTTPRequest));
  if (refusal) {
    logger_->Errorf("get validation rules request failed: {}", refusal.err->Message());
    return Fail(refusal);
  }
  auto r = Make<operations::ValidationOK>();
  r->Payload = std::move(rules);
  return r;
}

}  // namespace vusk::restapi::handlers
