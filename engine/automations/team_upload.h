#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/automations/send_folder.h"
#include "engine/automations/targets.h"
#include "engine/automations/watch_triggers.h"

namespace vusk::automations {

// Sends every settled entry of a watch folder from a team to a list of recipients, one package
// per entry.
class TeamUploadAutomation final : public TeamTarget<SendFolderAutomation<TeamUploadAutomationRecord>> {
 public:
  static constexpr const char* kTypeName = "TeamUploadAutomation";

  TeamUploadAutomation(const TeamUploadAutomationRecord& fields, WatchedFolderDeps deps)
      : TeamTarget(fields, std::move(deps)) {}

  errors::Result<std::vector<TriggerPtr>> Poll(const base::Context& ctx) override;
  errors::Result<ResultPtr> Run(const base::Context& ctx, const TriggerPtr& trigger, Storage& store) override;
  std::string TypeName() const override { return kTypeName; }

 private:
  // Disables, stops and saves the automation after a refusal.
  void disable();
};

using TeamUploadAutomationPtr = std::shared_ptr<TeamUploadAutomation>;

}  // namespace vusk::automations
