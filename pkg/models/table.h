#pragma once

// For the models' .cpp files only: the field-table vocabulary and the local API's record policy.

#include "pkg/jsonmodel/fields.h"

namespace vusk::models::table {

using namespace ::vusk::jsonmodel;

// Most answer keys: read-only and written even when empty.
constexpr Rules AlwaysRO() { return Always().ReadOnly(); }
// Read-only and left out when empty.
constexpr Rules OptionalRO() { return Optional().ReadOnly(); }

}  // namespace vusk::models::table

// Defines a local API record from its field table; further arguments add RecordOptions
// (.escape_html = true for composed records, .inline_schema = true for inline records).
#define VUSK_MODEL(Type, Fields, ...)   \
  VUSK_JSON_RECORD_DEFINE(Type, Fields, \
                          .policy = ::vusk::jsonmodel::Policy::kLocal __VA_OPT__(, ) __VA_ARGS__)

// Defines a local API list or map type with the rules of its whole value.
#define VUSK_MODEL_CONTAINER(Type, ContainerRules, ...) \
  VUSK_JSON_CONTAINER_DEFINE(Type, ContainerRules,      \
                             .policy = ::vusk::jsonmodel::Policy::kLocal __VA_OPT__(, ) __VA_ARGS__)
