#include "restapi/handlers/handlers.h"

#include <fmt/format.h>

#include <algorithm>

#include "pkg/transfer/transfer.h"
#include "restapi/handlers/helpers.h"
#include "service/automations.h"
#include "service/transfers.h"

namespace vusk::restapi::handlers {

namespace {

// The agent's part as a pointer that keeps the agent; null without an agent.
template <class T>
std::shared_ptr<T> PartOf(const std::shared_ptr<service::Agent>& agent, T& (service::Agent::*part)()) {
  if (!agent) return nullptr;
  return std::shared_ptr<T>(agent, &((*agent).*part)());
}

}  // namespace

HandlerGroup::HandlerGroup(const SwaggerHandlersParams& params, const base::Context* agentContext)
    : configMode_(params.configMode),
      logger_(params.logger),
      stderrLogger_(params.stderrLogger),
      agentContext_(agentContext) {}

ResponderPtr HandlerGroup::configModeRefusal() const {
  if (!configMode_) return nullptr;
  return Fail(422, errors::kCodeConfigMode, std::string(kConfigModeMessage));
}

const base::Context& HandlerGroup::requestContext(const operations::Request* request) const {
  return request ? request->ctx : *agentContext_;
}

AccountHandlers::AccountHandlers(const SwaggerHandlersParams& params,
                                 std::shared_ptr<service::AccountFacade> account)
    : HandlerGroup(params, account ? &account->Context() : nullptr), account_(std::move(account)) {}

SettingsHandlers::SettingsHandlers(const SwaggerHandlersParams& params,
                                   std::shared_ptr<service::SettingsFacade> settings)
    : HandlerGroup(params, settings ? &settings->Context() : nullptr), settings_(std::move(settings)) {}

AutomationsHandlers::AutomationsHandlers(const SwaggerHandlersParams& params,
                                         std::shared_ptr<service::AutomationsFacade> automations,
                                         std::shared_ptr<service::TransfersFacade> service)
    : HandlerGroup(params, automations ? &automations->Context() : nullptr),
      automations_(std::move(automations)),
      service_(std::move(service)) {}

SwaggerHandlers::SwaggerHandlers(const SwaggerHandlersParams& params)
    : HandlerGroup(params, params.agent ? &params.agent->Transfers().Context() : nullptr),
      service_(PartOf(params.agent, &service::Agent::Transfers)),
      account_(PartOf(params.agent, &service::Agent::Account)),
      shutdown_(params.shutdown) {}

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
  return std::make_shared<Handlers>(Handlers{
      .account = std::make_shared<AccountHandlers>(params, PartOf(params.agent, &service::Agent::Account)),
      .settings = std::make_shared<SettingsHandlers>(params, PartOf(params.agent, &service::Agent::Settings)),
      .automations =
          std::make_shared<AutomationsHandlers>(params, PartOf(params.agent, &service::Agent::Automations),
                                                PartOf(params.agent, &service::Agent::Transfers)),
      .others = std::make_shared<SwaggerHandlers>(params),
  });
}

std::vector<std::string> InstallHandlers(operations::VuskAPI& api, const Handlers& handlers) {
  // A slot is open only when every group left it so; the lists keep the slot order.
  std::vector<std::string> left = operations::InstallHandlers(api, handlers.account);
  for (const std::vector<std::string>& groupLeft : {operations::InstallHandlers(api, handlers.settings),
                                                    operations::InstallHandlers(api, handlers.automations),
                                                    operations::InstallHandlers(api, handlers.others)}) {
    std::erase_if(
        left, [&](const std::string& slot) { return std::ranges::find(groupLeft, slot) == groupLeft.end(); });
  }
  return left;
}

}  // namespace vusk::restapi::handlers
