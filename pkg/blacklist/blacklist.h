#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace vusk::blacklist {

// File names, in lower case, that never count as content of a folder and that no upload takes.
const std::unordered_set<std::string>& Filenames();

// Whether a file name (a last path element) is one of Filenames in any letter case.
bool IsBlacklisted(std::string_view name);

}  // namespace vusk::blacklist
