#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/records/portals/metadata_form_field_data.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// The stored answers of one submission to a portal's form; its id names them in the portal package.
struct MetadataFormData {
  base::Time CreatedAt{};
  std::optional<std::vector<std::string>> DeliveryFormats{};
  std::optional<std::vector<std::optional<MetadataFormFieldData>>> Fields{};
  std::string FormID{};
  std::string ID{};
  std::string Name{};
  std::string OwnerID{};
  std::string PackageID{};
  std::string TeamID{};
  std::string TemplateID{};
  base::Time UpdatedAt{};
  VUSK_JSON_RECORD(MetadataFormData)
};

}  // namespace vusk::client::records
