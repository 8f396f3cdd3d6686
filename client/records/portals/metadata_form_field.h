/*
 * Declares the record of one form field, whose JSON keys and limits stand in
 * kMetadataFormFieldFields in metadata_form_fields.cpp.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// One field of a portal's metadata form.
struct MetadataFormField {
  base::Time CreatedAt{};
  std::string DefaultValue{};
  std::string Description{};
  std::string FieldTemplateID{};
  std::string FormID{};
  std::string ID{};
  std::string Label{};
  // Like Type and Visibility, a std::optional: a missing name stays distinct from an empty one.
  std::optional<std::string> Name{};
  std::optional<std::vector<std::string>> Options{};
  int64_t Position = 0;
  std::optional<std::string> Type{};
  base::Time UpdatedAt{};
  std::optional<std::string> Visibility{};
  VUSK_JSON_RECORD(MetadataFormField)
};

}  // namespace vusk::client::records
