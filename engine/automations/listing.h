#pragma once

// Folder listings of the watched and stream folders, bounded: a folder of any size costs at
// most a page of entries at a time.

#include <cstddef>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace vusk::automations::detail {

// The most entries one listing holds; the rest come in a later listing, once the first are done.
inline constexpr size_t kListingCap = 10000;

// The folder's entries that take(name) gives a value for, the first cap of them in name order.
// The folder is read through once and never more than cap values are held.
template <class Take>
auto FirstEntries(const std::string& dir, Take&& take, size_t cap = kListingCap)
    -> std::pair<std::map<std::string, typename std::invoke_result_t<Take, const std::string&>::value_type>,
                 std::error_code> {
  using Value = typename std::invoke_result_t<Take, const std::string&>::value_type;
  std::error_code ec;
  std::map<std::string, Value> kept;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (cap == 0 || (kept.size() == cap && name >= kept.rbegin()->first)) continue;
    std::optional<Value> value = take(name);
    if (!value) continue;
    if (kept.size() == cap) kept.erase(std::prev(kept.end()));
    kept.emplace(std::move(name), std::move(*value));
  }
  if (ec) kept.clear();
  return {std::move(kept), ec};
}

}  // namespace vusk::automations::detail
