#pragma once

// The definitions of the local API document: every model type by name, with its description.

#include <span>
#include <string>
#include <string_view>

#include "pkg/jsonmodel/schema.h"

namespace vusk::models {

struct Definition {
  std::string_view name;
  // The OpenAPI 2.0 schema object, as compact JSON, as a request body or as an answer.
  std::string (*describe)(jsonmodel::Side side);
};

// All definitions, in ascending byte order of their names.
std::span<const Definition> Definitions();

}  // namespace vusk::models
