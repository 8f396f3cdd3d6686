#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/base/failure.h"
#include "pkg/base/result.h"

namespace vusk::base {

// Parses a byte count: leading decimal digits, then an optional unit in powers of 1024
// ("b", "k"/"kb"/"kilobyte(s)", "m"/"mb"/..., up to "e"/"eb"), any letter case, spaces around
// the unit ignored. "Kb", "Mb", ... (capital and lower-case b) are bit counts and refused, as
// are fractions and results above 2^64 - 1.
base::Result<uint64_t> ParseByteSize(std::string_view text);

}  // namespace vusk::base
