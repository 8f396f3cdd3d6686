/*
 * Declares the record of one stored answer, whose keys and limits stand in
 * kMetadataFormFieldDataFields in metadata_form_fields.cpp.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// One answered field of a stored submission.
struct MetadataFormFieldData {
  base::Time CreatedAt{};
  std::string Description{};
  std::string FieldID{};
  std::string FieldTemplateID{};
  std::string FormDataID{};
  std::string ID{};
  std::string Label{};
  std::optional<std::string> Name{};
  int64_t Position = 0;
  std::optional<std::string> Type{};
  base::Time UpdatedAt{};
  // Empty optional means no answer is held; an optional holding "" is an empty answer.
  std::optional<std::string> Value{};
  std::optional<std::string> Visibility{};
  VUSK_JSON_RECORD(MetadataFormFieldData)
};

}  // namespace vusk::client::records
