/*
 * Holds a SAML configuration in plain members, so a missing string and an empty one look the same
 * to readers.
 */
#pragma once

#include <map>
#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// A SAML 2.0 configuration.
struct SAMLConfig {
  std::map<std::string, std::string> Extras{};
  std::string ID{};
  std::string Metadata{};
  std::string PrimaryTeamID{};
  std::string State{};
  VUSK_JSON_RECORD(SAMLConfig)
};

}  // namespace vusk::client::records
