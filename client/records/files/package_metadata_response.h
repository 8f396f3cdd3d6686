/*
 * Carries one package's metadata as a flat record whose strings default to empty, while its three
 * lists are std::optional so that a missing list differs from an empty one.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/records/files/metadata_delivery_file.h"
#include "client/records/files/package_metadata_field_data.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// The metadata of one package with the files that deliver it.
struct PackageMetadataResponse {
  base::Time CreatedAt{};
  // Both the list and each entry may hold no value, so test both before dereferencing.
  std::optional<std::vector<std::optional<MetadataDeliveryFile>>> DeliveryFiles{};
  std::optional<std::vector<std::string>> DeliveryFormats{};
  std::optional<std::vector<std::optional<PackageMetadataFieldData>>> Fields{};
  std::string FormID{};
  std::string ID{};
  std::string Name{};
  std::string OwnerID{};
  std::string PackageID{};
  std::string TeamID{};
  std::string TemplateID{};
  base::Time UpdatedAt{};
  VUSK_JSON_RECORD(PackageMetadataResponse)
};

}  // namespace vusk::client::records
