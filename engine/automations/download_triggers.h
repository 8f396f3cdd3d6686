#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "engine/automations/automation.h"
#include "pkg/base/time.h"

namespace vusk::automations {

// A package found by a portal download automation; its id is the package id.
class PortalDownloadTrigger : public Trigger {
 public:
  static constexpr const char* kTypeName = "PortalDownloadTrigger";
  struct Fields {
    std::string packageID{};
    std::string packageToken{};
    std::string teamspaceID{};  // not stored
  };
  explicit PortalDownloadTrigger(Fields f) : f_(std::move(f)) {}
  std::string ID() const override { return f_.packageID; }
  std::string TypeName() const override { return kTypeName; }
  const Fields& Get() const { return f_; }

 private:
  Fields f_;
};

// A package found in a team's inbox; its id is the package id.
class AllPortalsDownloadTrigger : public Trigger {
 public:
  static constexpr const char* kTypeName = "AllPortalsDownloadTrigger";
  struct Fields {
    std::string packageID{};
    std::string packageToken{};
    std::string teamID{};
    std::string teamspaceID{};  // not stored
    std::string portalID{};
    std::string portalName{};
  };
  explicit AllPortalsDownloadTrigger(Fields f) : f_(std::move(f)) {}
  std::string ID() const override { return f_.packageID; }
  std::string TypeName() const override { return kTypeName; }
  const Fields& Get() const { return f_; }

 private:
  Fields f_;
};

// A download run: the package's trigger, when it ran, and the id of the download it started.
template <class TriggerT>
class DownloadAutomationResult : public Result {
 public:
  struct Fields {
    std::shared_ptr<const TriggerT> trigger{};
    base::Time start{};
    std::optional<base::Time> end{};
    std::string output{};  // the download's id
  };
  explicit DownloadAutomationResult(Fields f) : f_(std::move(f)) {}
  std::optional<base::Time> End() const override { return f_.end; }
  std::string Output() const override { return f_.output; }
  base::Time Start() const override { return f_.start; }
  TriggerPtr Trigger() const override { return f_.trigger; }
  const Fields& Get() const { return f_; }

 private:
  Fields f_;
};

using PortalDownloadAutomationResult = DownloadAutomationResult<PortalDownloadTrigger>;
using AllPortalsDownloadAutomationResult = DownloadAutomationResult<AllPortalsDownloadTrigger>;
using PortalDownloadAutomationResultPtr = std::shared_ptr<const PortalDownloadAutomationResult>;
using AllPortalsDownloadAutomationResultPtr = std::shared_ptr<const AllPortalsDownloadAutomationResult>;

}  // namespace vusk::automations
