// Share links of uploads: reading one by its id and secret.

#include "restapi/handlers/handlers.h"
#include "restapi/handlers/helpers.h"
#include "service/service.h"

namespace vusk::restapi::handlers {

using operations::Make;

ResponderPtr SwaggerHandlers::GetUploadLinkHandler(operations::GetUploadLinkParams params, PrincipalRef) {
  auto [link, status, err] =
      service_->GetLink(requestContext(params.HTTPRequest), params.ID, params.Secret, params.Password);
  if (err) {
    logger_->Errorf("failed to fetch upload link: {}", err->Message());
    return Fail(status, err);
  }
  // The secret the caller gave is never echoed.
  models::LinkInfo info{.Email = link.RecipientEmail,
                        .Expiry = link.Expiry,
                        .ID = link.ID,
                        .Locked = link.Locked.value_or(false),
                        .Secret = {}};
  if (status == 203) {
    auto r = Make<operations::GetUploadLinkRequestProcessed>();
    r->Payload = std::move(info);
    return r;
  }
  auto r = Make<operations::GetUploadLinkOK>();
  r->Payload = std::move(info);
  return r;
}

}  // namespace vusk::restapi::handlers
