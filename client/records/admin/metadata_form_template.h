#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/records/admin/metadata_form_field_template.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// A form template of a team; also the body that replaces it.
struct MetadataFormTemplate {
  base::Time CreatedAt{};
  std::optional<std::vector<std::string>> DeliveryFormats{};
  std::optional<std::vector<std::optional<MetadataFormFieldTemplate>>> Fields{};
  std::string ID{};
  std::optional<std::string> Name{};
  std::string TeamID{};
  base::Time UpdatedAt{};
  VUSK_JSON_RECORD(MetadataFormTemplate)
};

}  // namespace vusk::client::records
