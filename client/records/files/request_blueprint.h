#pragma once

#include <map>
#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// A ready-made storage request with a presigned address.
struct RequestBlueprint {
  std::string Body{};
  std::map<std::string, std::string> Headers{};
  std::string Method{};
  std::string URL{};
  VUSK_JSON_RECORD(RequestBlueprint)
};

}  // namespace vusk::client::records
