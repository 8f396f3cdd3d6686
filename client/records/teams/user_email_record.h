#pragma once

#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// One address in a user's e-mail history.
struct UserEmailRecord {
  base::Time ConfirmedAt{};
  base::Time CreatedAt{};
  std::string Email{};
  std::string ID{};
  std::string State{};
  base::Time UpdatedAt{};
  VUSK_JSON_RECORD(UserEmailRecord)
};

}  // namespace vusk::client::records
