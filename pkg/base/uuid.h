#pragma once

#include <string>

namespace vusk::base {

// A new random version-4 UUID in its 36-character text form.
std::string NewUUID();

}  // namespace vusk::base
