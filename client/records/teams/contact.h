#pragma once

#include <optional>
#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// A contact of the user's address book.
struct Contact {
  std::optional<std::string> Email{};
  std::string ID{};
  VUSK_JSON_RECORD(Contact)
};

}  // namespace vusk::client::records
