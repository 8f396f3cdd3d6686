#pragma once

#include <map>
#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// A real-time channel on which a package's progress is published.
struct ProgressChannel {
  std::map<std::string, std::string> Auth{};
  std::string Provider{};
  std::string Topic{};
  VUSK_JSON_RECORD(ProgressChannel)
};

}  // namespace vusk::client::records
