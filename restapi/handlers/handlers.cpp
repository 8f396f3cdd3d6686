/*
 * Builds the handler groups around one agent and installs them into the API's slots.
 * NewSwaggerHandlers takes the agent's facades through PartOf and hands them to the groups,
 * sharing some between several; each group gives the context of its main facade to HandlerGroup.
 * InstallHandlers then offers the groups to the API and reports the slots that none of them
 * filled. Without an agent the groups are still built, with null facades, so that the slots can be
 * checked.
 */
#include "restapi/handlers/handlers.h"

#include <fmt/format.h>

#include <algorithm>

#include "engine/transfer/transfer.h"
#include "restapi/handlers/helpers.h"
#include "service/account.h"
#include "service/agent.h"
#include "service/automations.h"
#include "service/downloads.h"
#include "service/listing.h"
#include "service/settings.h"
#include "service/shares.h"
#include "service/system.h"
#include "service/uploads.h"

namespace vusk::restapi::handlers {

namespace {

// The agent's part as a pointer that keeps the agent; null without an agent.
template <class T>
std::shared_ptr<T> PartOf(const std::shared_ptr<service::Agent>& agent, T& (service::Agent::*part)()) {
  if (!agent) return nullptr;
  // The aliasing constructor shares the agent's reference count but points at the part. A group
  // that holds any facade therefore keeps the whole agent alive, and the part is never deleted by
  // itself.
  return std::shared_ptr<T>(agent, &((*agent).*part)());
}

}  // namespace

// The context is borrowed, not owned. It stays valid because the derived group holds the facade it
// came from; it is null when there is no facade.
HandlerGroup::HandlerGroup(const SwaggerHandlersParams& params, const base::Context* agentContext)
    : configMode_(params.configMode),
      logger_(params.logger),
      stderrLogger_(params.stderrLogger),
      agentContext_(agentContext) {}

// A null result means the call may go on, so a handler has to test it and return it when set.
ResponderPtr HandlerGroup::configModeRefusal() const {
  if (!configMode_) return nullptr;
  return Fail(422, errors::kCodeConfigMode, std::string(kConfigModeMessage));
}

const base::Context& HandlerGroup::requestContext(const operations::Request* request) const {
  // A set built without an agent (the slot checks) runs such calls in a context that never ends.
  static const base::Context noAgent = base::Background();
  // The request's context comes first, then the agent's, then the endless one. With a request the
  // reference points into that request, so it must not be kept after the request is gone.
  return request ? request->ctx : agentContext_ ? *agentContext_ : noAgent;
}

// The base is initialised before the members, so the facade's context is read while the pointer is
// still set; the move into account_ comes after. The other constructors rely on the same order.
AccountHandlers::AccountHandlers(const SwaggerHandlersParams& params,
                                 std::shared_ptr<service::AccountFacade> account)
    : HandlerGroup(params, account ? &account->Context() : nullptr), account_(std::move(account)) {}

SettingsHandlers::SettingsHandlers(const SwaggerHandlersParams& params,
                                   std::shared_ptr<service::SettingsFacade> settings)
    : HandlerGroup(params, settings ? &settings->Context() : nullptr), settings_(std::move(settings)) {}

// Calls without a request run in the context of the automations facade; the shares and uploads
// facades only lend their functions.
AutomationsHandlers::AutomationsHandlers(const SwaggerHandlersParams& params,
                                         std::shared_ptr<service::AutomationsFacade> automations,
                                         std::shared_ptr<service::SharesFacade> shares,
                                         std::shared_ptr<service::UploadsFacade> uploads)
    : HandlerGroup(params, automations ? &automations->Context() : nullptr),
      automations_(std::move(automations)),
      shares_(std::move(shares)),
      uploads_(std::move(uploads)) {}

UploadHandlers::UploadHandlers(const SwaggerHandlersParams& params,
                               std::shared_ptr<service::UploadsFacade> uploads,
                               std::shared_ptr<service::SharesFacade> shares)
    : TransfersHandlerGroup(params, uploads ? &uploads->Context() : nullptr),
      uploads_(std::move(uploads)),
      shares_(std::move(shares)) {}

DownloadHandlers::DownloadHandlers(const SwaggerHandlersParams& params,
                                   std::shared_ptr<service::DownloadsFacade> downloads,
                                   std::shared_ptr<service::SharesFacade> shares)
    : TransfersHandlerGroup(params, downloads ? &downloads->Context() : nullptr),
      downloads_(std::move(downloads)),
      shares_(std::move(shares)) {}

TransferListHandlers::TransferListHandlers(const SwaggerHandlersParams& params,
                                           std::shared_ptr<service::ListingFacade> listing)
    : HandlerGroup(params, listing ? &listing->Context() : nullptr), listing_(std::move(listing)) {}

// Here the shares facade supplies the context, although uploads is held as well.
LinkHandlers::LinkHandlers(const SwaggerHandlersParams& params, std::shared_ptr<service::SharesFacade> shares,
                           std::shared_ptr<service::UploadsFacade> uploads)
    : HandlerGroup(params, shares ? &shares->Context() : nullptr),
      shares_(std::move(shares)),
      uploads_(std::move(uploads)) {}

PortalHandlers::PortalHandlers(const SwaggerHandlersParams& params,
                               std::shared_ptr<service::SharesFacade> shares)
    : HandlerGroup(params, shares ? &shares->Context() : nullptr), shares_(std::move(shares)) {}

// The context is that of the system facade. The shutdown member is taken from the params, not from
// the agent.
SystemHandlers::SystemHandlers(const SwaggerHandlersParams& params,
                               std::shared_ptr<service::SystemFacade> system,
                               std::shared_ptr<service::ListingFacade> listing,
                               std::shared_ptr<service::AccountFacade> account,
                               std::shared_ptr<const service::MetricsView> metrics)
    : HandlerGroup(params, system ? &system->Context() : nullptr),
      system_(std::move(system)),
      listing_(std::move(listing)),
      account_(std::move(account)),
      metrics_(std::move(metrics)),
      shutdown_(params.shutdown) {}

// Works in two passes, so that an unknown id refuses the call before anything has been done. With
// items a and b held and x not, [a, x] answers 400 and leaves a untouched; with [a, b] a failure
// on a is logged and b is still acted on. An empty list passes both loops and is acknowledged, and
// an id given twice is acted on twice.
ResponderPtr TransfersHandlerGroup::eachItem(transfer::Transfer& t, std::string_view kind,
                                             const std::vector<std::string>& itemIDs, std::string_view verb,
                                             const std::function<errors::ErrorPtr(const std::string&)>& act) {
  for (const auto& itemID : itemIDs) {
    // The lookup serves only as a check; act gets the id and not the item found here.
    if (auto [item, itemErr] = t.Item(itemID); itemErr) return Fail(400, itemErr);
  }
  for (const auto& itemID : itemIDs) {
    if (auto actErr = act(itemID)) {
      // With the verb "pause" and the kind "download" this reads "failed to pause download d1 item
      // f1: " and then the cause.
      std::string text =
          fmt::format("failed to {} {} {} item {}: {}", verb, kind, t.ID(), itemID, actErr->Message());
      logger_->Warning(text);
      // The error is made anew to carry the full text while keeping the cause's code. A failed
      // write to stderr does not stop the remaining items.
      errors::Ignore(stderrLogger_.LogError(errors::New(text, actErr->Code())), "the line is in the log too");
    }
  }
  // Success is answered even if act failed for each item; those failures are found only in the log
  // and on stderr.
  return Acknowledge();
}

SwaggerHandlersPtr NewSwaggerHandlers(const SwaggerHandlersParams& params) {
  // Parts needed by more than one group are fetched once here, the others where they are used. All
  // of them share ownership of the same agent.
  const auto account = PartOf(params.agent, &service::Agent::Account);
  const auto uploads = PartOf(params.agent, &service::Agent::Uploads);
  const auto shares = PartOf(params.agent, &service::Agent::Shares);
  const auto listing = PartOf(params.agent, &service::Agent::Listing);
  // Designated initialisers must follow the order in which Handlers declares its fields, so a new
  // group has to be added at the matching place.
  return std::make_shared<Handlers>(Handlers{
      .account = std::make_shared<AccountHandlers>(params, account),
      .settings = std::make_shared<SettingsHandlers>(params, PartOf(params.agent, &service::Agent::Settings)),
      .automations = std::make_shared<AutomationsHandlers>(
          params, PartOf(params.agent, &service::Agent::Automations), shares, uploads),
      .uploads = std::make_shared<UploadHandlers>(params, uploads, shares),
      .downloads = std::make_shared<DownloadHandlers>(
          params, PartOf(params.agent, &service::Agent::Downloads), shares),
      .transfers = std::make_shared<TransferListHandlers>(params, listing),
      .links = std::make_shared<LinkHandlers>(params, shares, uploads),
      .portals = std::make_shared<PortalHandlers>(params, shares),
      .system =
          std::make_shared<SystemHandlers>(params, PartOf(params.agent, &service::Agent::System), listing,
                                           account, PartOf(params.agent, &service::Agent::Metrics)),
  });
}

std::vector<std::string> InstallHandlers(operations::VuskAPI& api, const Handlers& handlers) {
  // A slot is open only when every group left it so; the lists keep the slot order.
  std::vector<std::string> left = operations::InstallHandlers(api, handlers.account);
  // The elements of a braced list are evaluated from left to right, so the groups are installed in
  // the order written.
  const std::vector<std::string> othersLeft[] = {
      operations::InstallHandlers(api, handlers.settings),
      operations::InstallHandlers(api, handlers.automations),
      operations::InstallHandlers(api, handlers.uploads),
      operations::InstallHandlers(api, handlers.downloads),
      operations::InstallHandlers(api, handlers.transfers),
      operations::InstallHandlers(api, handlers.links),
      operations::InstallHandlers(api, handlers.portals),
      operations::InstallHandlers(api, handlers.system),
  };
  for (const std::vector<std::string>& groupLeft : othersLeft) {
    // Keeps only the slots that this group left open too. If the first group leaves B and C and
    // the next leaves A and C, B is dropped and C stays. Erasing does not reorder the rest.
    std::erase_if(
        left, [&](const std::string& slot) { return std::ranges::find(groupLeft, slot) == groupLeft.end(); });
  }
  // An empty list means that each slot was filled by at least one group.
  return left;
}

}  // namespace vusk::restapi::handlers
