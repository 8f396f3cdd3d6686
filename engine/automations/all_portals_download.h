#pragma once

#include <memory>
#include <string>

#include "engine/automations/download_automation.h"
#include "engine/automations/storage.h"

namespace vusk::automations {

// Downloads every finalized package in one team's inbox (sent to any of its portals) into a
// local folder, optionally below a sub-folder named after the portal.
class AllPortalsDownloadAutomation final : public DownloadAutomationBase<AllPortalsDownloadAutomationRecord> {
 public:
  static constexpr const char* kTypeName = "AllPortalsDownloadAutomation";
  // A package it has handled has its run stored, under the trigger's id.
  using RunTrigger = AllPortalsDownloadTrigger;
  static constexpr auto kLoadRun = &Storage::LoadAllPortalsDownloadAutomationResult;

  AllPortalsDownloadAutomation(const AllPortalsDownloadAutomationRecord& fields, DownloadAutomationDeps deps)
      : DownloadAutomationBase(fields, std::move(deps)) {}

  errors::Result<std::vector<TriggerPtr>> Poll(const base::Context& ctx) override;
  errors::Result<ResultPtr> Run(const base::Context& ctx, const TriggerPtr& trigger, Storage& store) override;
  std::string TypeName() const override { return kTypeName; }

  std::string TeamID() { return Get(&AllPortalsDownloadAutomationRecord::teamID); }
  void SetTeamID(std::string v) { Set(&AllPortalsDownloadAutomationRecord::teamID, std::move(v)); }
  bool CreatePortalSubfolder() { return Get(&AllPortalsDownloadAutomationRecord::createPortalSubfolder); }
  void SetCreatePortalSubfolder(bool v) {
    Set(&AllPortalsDownloadAutomationRecord::createPortalSubfolder, v);
  }
};

using AllPortalsDownloadAutomationPtr = std::shared_ptr<AllPortalsDownloadAutomation>;

}  // namespace vusk::automations
