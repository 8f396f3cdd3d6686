#pragma once

#include <string_view>

namespace vusk::automations {

// Whether a path (elements split at "/") matches a glob: "*", "?" and "[...]" stay within one
// element, an element "**" stands for any number of elements, none included. The whole path
// must match. A pattern that cannot be read as a glob matches nothing.
bool GlobMatch(std::string_view pattern, std::string_view path);

}  // namespace vusk::automations
