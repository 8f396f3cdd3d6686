#pragma once

#include <string>

namespace vusk::transfer {

// A new random version-4 UUID in its 36-character text form.
std::string NewUUID();

}  // namespace vusk::transfer
