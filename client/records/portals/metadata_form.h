#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/records/portals/metadata_form_field.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// The metadata form of one portal; also the body that replaces it, read-only keys included.
struct MetadataForm {
  base::Time CreatedAt{};
  std::optional<std::vector<std::string>> DeliveryFormats{};
  bool Disabled = false;
  std::optional<std::vector<std::optional<MetadataFormField>>> Fields{};
  std::string ID{};
  std::string Name{};
  std::string OwnerID{};
  std::string TeamID{};
  std::string TemplateID{};
  base::Time UpdatedAt{};
  VUSK_JSON_RECORD(MetadataForm)
};

}  // namespace vusk::client::records
