#pragma once

// The definitions of the local API document: every model type by name, with its description.

#include <span>
#include <string>
#include <string_view>

namespace vusk::models {

struct Definition {
  std::string_view name;
  std::string (*describe)();  // the OpenAPI 2.0 schema object, as compact JSON
};

// All definitions, in ascending byte order of their names.
std::span<const Definition> Definitions();

}  // namespace vusk::models
