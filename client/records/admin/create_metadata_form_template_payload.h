#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/records/admin/metadata_form_field_template.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// The body that creates a form template of a team.
struct CreateMetadataFormTemplatePayload {
  std::optional<std::vector<std::string>> DeliveryFormats{};
  std::optional<std::vector<std::optional<MetadataFormFieldTemplate>>> Fields{};
  std::optional<std::string> Name{};
  VUSK_JSON_RECORD(CreateMetadataFormTemplatePayload)
};

}  // namespace vusk::client::records
