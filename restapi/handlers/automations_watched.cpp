// What the handlers of the upload and stream kinds share.

#include "restapi/handlers/automations_watched.h"

namespace vusk::restapi::handlers {

// Turns the checks behind watched-folder automation requests into finished answers, so that a
// handler can return what it gets and otherwise carry on. The portal checks ask the shares
// service, log its error and pass its status and code on with a longer message; a null answer
// means the portal passed. The expiration check works on the number alone and gives its answer
// next to the value, which is empty on a refusal.
operations::ResponderPtr PortalLookupRefusal(service::SharesFacade& svc, logging::Logger& logger,
                                             const base::Context& ctx, const std::string& subdomain) {
  auto [portalID, refusal] = svc.GetPortalIDBySubdomain(ctx, subdomain);
  if (!refusal) return nullptr;
  const auto& [status, err] = refusal;
  logger.Errorf("failed to query portal by subdomain: {}", err->Message());
  return Fail(status, err->Code(), fmt::format("failed to validate portal subdomain: {}", err->Message()));
}

operations::ResponderPtr PortalEnableRefusal(service::SharesFacade& svc, logging::Logger& logger,
                                             const base::Context& ctx, const std::string& subdomain,
                                             const std::string& password, std::string_view kindWords) {
  // Ends with the request: nobody waits for the answer of a caller that has gone.
  auto [portal, refusal] = svc.GetPortalInfoBySubdomain(ctx, subdomain, password);
  if (const auto& [status, err] = refusal; err) {
    logger.Errorf("failed to query portal: {}", err->Message());
    return Fail(status, err->Code(), fmt::format("failed to query portal: {}", err->Message()));
  }
  // The portal is looked at only once a refusal has been ruled out.
  if (!portal.FormDataRequired) return nullptr;
  const std::string message = fmt::format(
      "Specified portal has required metadata forms, which is not supported by {} automations.", kindWords);
  logger.Errorf("{}", message);
  return Fail(400, errors::kCodePortalFormRequired, message);
}

// err is read without a check, so this is to be called only with a save that did fail.
operations::ResponderPtr SaveRefusal(logging::Logger& logger, const errors::ErrorPtr& err,
                                     std::string_view kind) {
  logger.Errorf("failed to save updated {} automation: {}", kind, err->Message());
  return Fail(500, err->Code(), fmt::format("failed to save updated automation: {}", err->Message()));
}

std::pair<std::optional<base::Duration>, operations::ResponderPtr> ExpirationOf(
    const std::optional<int64_t>& days) {
  // An absent value and a refused one both leave the duration empty; the second member tells them
  // apart.
  if (!days) return {std::nullopt, nullptr};
  if (*days < 0)
    return {std::nullopt, Fail(400, errors::kCodeInvalidParameter, "delete_after is less than zero")};
  // Zero passes the check above, so 0 days gives a zero duration and not none.
  auto d = DurationOf<std::chrono::days>(*days);
  if (!d) return {std::nullopt, Fail(400, errors::kCodeInvalidParameter, "delete_after is too large")};
  return {d, nullptr};
}

}  // namespace vusk::restapi::handlers
