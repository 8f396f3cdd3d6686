#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// The progress channel of a transfer.
struct TransferSimpleDetailsProgressChannel {
  std::map<std::string, std::string> Auth{};
  std::string Type{};
  VUSK_JSON_RECORD(TransferSimpleDetailsProgressChannel)
};

// A transfer to outside storage in a package's list of transfers.
struct TransferSimpleDetails {
  std::string AccessToken{};
  base::Time CreatedAt{};
  std::string Direction{};
  std::string ErrorMessage{};
  std::string ID{};
  std::string ParentID{};
  std::optional<TransferSimpleDetailsProgressChannel> ProgressChannel{};
  std::string Provider{};
  std::optional<bool> Retriable{};
  int64_t Retries = 0;
  std::string State{};
  base::Time UpdatedAt{};
  VUSK_JSON_RECORD(TransferSimpleDetails)
};

}  // namespace vusk::client::records
