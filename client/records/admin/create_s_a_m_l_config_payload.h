#pragma once

#include <map>
#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// The body that creates or replaces a SAML configuration.
struct CreateSAMLConfigPayload {
  std::map<std::string, std::string> Extras{};
  std::string MetadataURL{};
  std::string PrimaryTeamID{};
  jsonmodel::Bytes RawMetadata{};
  VUSK_JSON_RECORD(CreateSAMLConfigPayload)
};

}  // namespace vusk::client::records
