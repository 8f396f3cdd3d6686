#pragma once

#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// The team that owns a subdomain.
struct SubdomainTeam {
  std::string ID{};
  std::string Subdomain{};
  VUSK_JSON_RECORD(SubdomainTeam)
};

}  // namespace vusk::client::records
