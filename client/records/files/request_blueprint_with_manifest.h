#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// One file of a download batch: its storage address and manifest.
struct RequestBlueprintWithManifest {
  std::string Body{};
  std::map<std::string, std::string> Headers{};
  std::string ID{};
  std::string Manifest{};
  std::string Method{};
  int64_t Size = 0;
  std::string URL{};
  VUSK_JSON_RECORD(RequestBlueprintWithManifest)
};

}  // namespace vusk::client::records
