#pragma once

#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// What starting a single sign-on gives.
struct SignOnPayload {
  std::string Method{};
  std::string SignOnURL{};
  bool SsoRequired = false;
  std::string TeamID{};
  VUSK_JSON_RECORD(SignOnPayload)
};

}  // namespace vusk::client::records
