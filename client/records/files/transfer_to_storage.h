#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/records/files/transfer_file.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// The body that starts moving a package's files to or from outside storage.
struct TransferToStorage {
  std::map<std::string, std::string> Authorization{};
  std::string AuthorizationCode{};
  std::string CloudConnectionID{};
  std::string Direction{};
  std::optional<std::vector<std::optional<TransferFile>>> Files{};
  std::string NotifyEmail{};
  std::string Provider{};
  std::optional<std::vector<std::string>> SourceDirectoryIds{};
  std::string TargetDirectoryID{};
  VUSK_JSON_RECORD(TransferToStorage)
};

}  // namespace vusk::client::records
