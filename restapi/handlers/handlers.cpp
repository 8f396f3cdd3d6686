#include "restapi/handlers/handlers.h"

#include <fmt/format.h>

#include "pkg/transfer/transfer.h"
#include "restapi/handlers/helpers.h"
#include "service/service.h"

namespace vusk::restapi::handlers {

SwaggerHandlers::SwaggerHandlers(SwaggerHandlersParams params)
    : service_(std::move(params.service)),
      configMode_(params.configMode),
      shutdown_(std::move(params.shutdown)),
      logger_(std::move(params.logger)),
      stderrLogger_(params.stderrLogger) {}

ResponderPtr SwaggerHandlers::configModeRefusal() const {
  if (!configMode_) return nullptr;
  return Fail(422, errors::kCodeConfigMode, std::string(kConfigModeMessage));
}

const base::Context& SwaggerHandlers::requestContext(const operations::Request* request) const {
  return request ? request->ctx : service_->Context();
}

ResponderPtr SwaggerHandlers::eachItem(transfer::Transfer& t, std::string_view kind,
                                       const std::vector<std::string>& itemIDs, std::string_view verb,
                                       const std::function<errors::ErrorPtr(const std::string&)>& act) {
  for (const auto& itemID : itemIDs) {
    if (auto [item, itemErr] = t.Item(itemID); itemErr) return Fail(400, itemErr);
  }
  for (const auto& itemID : itemIDs) {
    if (auto actErr = act(itemID)) {
      std::string text =
          fmt::format("failed to {} {} {} item {}: {}", verb, kind, t.ID(), itemID, actErr->Message());
      logger_->Warning(text);
      (void)stderrLogger_.LogError(errors::New(text, actErr->Code()));
    }
  }
  return Acknowledge();
}

SwaggerHandlersPtr NewSwaggerHandlers(SwaggerHandlersParams params) {
  return std::make_shared<SwaggerHandlers>(std::move(params));
}

}  // namespace vusk::restapi::handlers
