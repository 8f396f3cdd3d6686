#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/records/portals/metadata_form_field.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// The body that creates the metadata form of a portal.
struct CreateMetadataFormPayload {
  std::optional<std::vector<std::string>> DeliveryFormats{};
  std::optional<std::vector<std::optional<MetadataFormField>>> Fields{};
  std::optional<std::string> Name{};
  std::string TemplateID{};
  VUSK_JSON_RECORD(CreateMetadataFormPayload)
};

}  // namespace vusk::client::records
