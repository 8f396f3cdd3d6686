#include "pkg/blacklist/blacklist.h"

namespace vusk::blacklist {

const std::unordered_set<std::string>& Filenames() {
  static const std::unordered_set<std::string> names = {"desktop.ini", ".ds_store", ".fcpcache"};
  return names;
}

bool IsBlacklisted(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return Filenames().contains(lower);
}

}  // namespace vusk::blacklist
