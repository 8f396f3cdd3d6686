#pragma once

#include <mutex>
#include <string>
#include <utility>

#include "engine/automations/automation.h"
#include "pkg/base/time.h"
#include "pkg/md5/md5.h"

namespace vusk::automations {

// A watch-folder entry or a stream file to send: its full path and a time stamp (the poll's
// time for watch folders, the file's creation time for streams). The id is the MD5 of the path
// followed by the time's default text form, computed on first use.
class PathTrigger : public Trigger {
 public:
  PathTrigger(std::string path, base::Time creationTime)
      : path_(std::move(path)), creationTime_(creationTime) {}
  std::string ID() const override {
    std::lock_guard lk(mu_);
    if (hash_.empty()) hash_ = md5::MD5String(path_ + creationTime_.String());
    return hash_;
  }
  const std::string& Path() const { return path_; }
  base::Time CreationTime() const { return creationTime_; }

 private:
  std::string path_;
  base::Time creationTime_;
  mutable std::mutex mu_;
  mutable std::string hash_;
};

#define VUSK_PATH_TRIGGER(Name)                                 \
  class Name final : public PathTrigger {                       \
   public:                                                      \
    static constexpr const char* kTypeName = #Name;             \
    using PathTrigger::PathTrigger;                             \
    std::string TypeName() const override { return kTypeName; } \
  }

VUSK_PATH_TRIGGER(PortalUploadTrigger);
VUSK_PATH_TRIGGER(TeamUploadTrigger);
VUSK_PATH_TRIGGER(PortalStreamTrigger);
VUSK_PATH_TRIGGER(TeamStreamTrigger);

#undef VUSK_PATH_TRIGGER

}  // namespace vusk::automations
