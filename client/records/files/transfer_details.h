#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// The progress channel of a transfer.
struct TransferDetailsProgressChannel {
  std::map<std::string, std::string> Auth{};
  std::string Type{};
  VUSK_JSON_RECORD(TransferDetailsProgressChannel)
};

// A transfer to outside storage, as its start answers it.
struct TransferDetails {
  std::string AccessToken{};
  base::Time CreatedAt{};
  std::string Direction{};
  std::string ErrorMessage{};
  std::string ID{};
  std::string ParentID{};
  std::optional<TransferDetailsProgressChannel> ProgressChannel{};
  std::string Provider{};
  std::optional<bool> Retriable{};
  int64_t Retries = 0;
  int64_t Size = 0;
  std::string State{};
  std::string TargetDirectoryID{};
  base::Time UpdatedAt{};
  VUSK_JSON_RECORD(TransferDetails)
};

}  // namespace vusk::client::records
