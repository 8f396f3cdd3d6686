#pragma once

#include <memory>
#include <string>

#include "engine/automations/download_automation.h"
#include "engine/automations/storage.h"

namespace vusk::automations {

// Downloads every finalized package sent to one portal, named by its subdomain, into a local
// folder. No task of its own: the manager's poll loop calls Poll, then Run per new package.
class PortalDownloadAutomation final : public DownloadAutomationBase<PortalDownloadAutomationRecord> {
 public:
  static constexpr const char* kTypeName = "PortalDownloadAutomation";
  // A package it has handled has its run stored, under the trigger's id.
  using RunTrigger = PortalDownloadTrigger;
  static constexpr auto kLoadRun = &Storage::LoadPortalDownloadAutomationResult;

  PortalDownloadAutomation(const PortalDownloadAutomationRecord& fields, DownloadAutomationDeps deps)
      : DownloadAutomationBase(fields, std::move(deps)) {}

  errors::Result<std::vector<TriggerPtr>> Poll(const base::Context& ctx) override;
  errors::Result<ResultPtr> Run(const base::Context& ctx, const TriggerPtr& trigger, Storage& store) override;
  std::string TypeName() const override { return kTypeName; }

  std::string PortalSubdomain() { return Get(&PortalDownloadAutomationRecord::portalSubdomain); }
  // Looks the subdomain's portal up while holding the lock; on success sets both together.
  errors::ErrorPtr SetPortalSubdomain(const base::Context& ctx, const std::string& subdomain);
  std::string PortalID() { return Get(&PortalDownloadAutomationRecord::portalID); }
  // Sets the id that subdomain was found to name (looked up without the lock), unless the
  // subdomain changed or an id was set meanwhile. Whether it was set.
  bool FillPortalID(const std::string& subdomain, const std::string& portalID) {
    std::lock_guard lk(mu_);
    if (portalID.empty() || f_.portalSubdomain != subdomain || !f_.portalID.empty()) return false;
    f_.portalID = portalID;
    return true;
  }
};

using PortalDownloadAutomationPtr = std::shared_ptr<PortalDownloadAutomation>;

}  // namespace vusk::automations
