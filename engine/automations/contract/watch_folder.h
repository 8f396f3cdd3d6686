#pragma once

#include <memory>
#include <string>

namespace vusk::automations {

// What the upload engine reads of the two watch-folder kinds (team and portal upload
// automations) once their upload is complete. Each accessor takes the automation's lock.
class WatchFolderAutomation {
 public:
  virtual ~WatchFolderAutomation() = default;
  // Whether the uploaded folder is deleted after a completed upload.
  virtual bool DeleteFilesAfterUpload() = 0;
  // The watched folder.
  virtual std::string Directory() = 0;
};

// An automation found by id, as the upload engine sees it: the class name of its kind, and its
// watch-folder side (null when its kind has none).
struct WatchFolderLookup {
  std::string typeName{};
  std::shared_ptr<WatchFolderAutomation> folder{};
};

}  // namespace vusk::automations
