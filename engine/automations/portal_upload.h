#pragma once

#include <memory>
#include <string>

#include "engine/automations/send_folder.h"
#include "engine/automations/targets.h"
#include "engine/automations/watch_triggers.h"

namespace vusk::automations {

// Sends every settled entry of a watch folder (a folder, or a loose file when asked) to an
// upload portal as one package named after the entry.
class PortalUploadAutomation final : public PortalTarget<SendFolderAutomation<PortalUploadAutomationRecord>> {
 public:
  static constexpr const char* kTypeName = "PortalUploadAutomation";

  PortalUploadAutomation(const PortalUploadAutomationRecord& fields, WatchedFolderDeps deps)
      : PortalTarget(fields, std::move(deps)) {}

  errors::Result<std::vector<TriggerPtr>> Poll(const base::Context& ctx) override;
  errors::Result<ResultPtr> Run(const base::Context& ctx, const TriggerPtr& trigger, Storage& store) override;
  std::string TypeName() const override { return kTypeName; }

 private:
  // Disables the automation for a portal that requires metadata forms, and saves it.
  void disableForForms();
};

using PortalUploadAutomationPtr = std::shared_ptr<PortalUploadAutomation>;

}  // namespace vusk::automations
