#pragma once

#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// The short form of a portal's cloud connection in a paged portal listing.
struct PortalCloudConnectionPartial {
  std::string ID{};
  std::string Name{};
  std::string Provider{};
  VUSK_JSON_RECORD(PortalCloudConnectionPartial)
};

}  // namespace vusk::client::records
