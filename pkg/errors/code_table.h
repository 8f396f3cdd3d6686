#pragma once

// Every code of codes.h with its name, its family and what it means, as the API document lists
// them for clients. Made from codes.h at build time (cmake/error_codes.cmake), so it cannot drift.

#include <cstdint>
#include <span>
#include <string_view>

namespace vusk::errors {

struct CodeInfo {
  int64_t code;
  std::string_view name;
  std::string_view family;
  std::string_view meaning;
};

// In the order of codes.h; several names may share one code.
std::span<const CodeInfo> CodeTable();

}  // namespace vusk::errors
