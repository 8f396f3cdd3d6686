#pragma once

#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::clientmodels {

// The team that owns a subdomain.
struct SubdomainTeam {
  std::string ID{};
  std::string Subdomain{};
  VUSK_JSON_RECORD(SubdomainTeam)
};

}  // namespace vusk::clientmodels
