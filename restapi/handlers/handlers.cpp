#include "restapi/handlers/handlers.h"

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
  return Fail(422, kCodeConfigMode, std::string(kConfigModeMessage));
}

const base::Context& SwaggerHandlers::requestContext(const operations::Request*) const {
  return service_->Context();
}

SwaggerHandlersPtr NewSwaggerHandlers(SwaggerHandlersParams params) {
  return std::make_shared<SwaggerHandlers>(std::move(params));
}

}  // namespace vusk::restapi::handlers
