/*
 * Brings header names to one spelling, so that a lookup succeeds whatever letter case the caller
 * used. Lookups convert the name before they search the map, whose keys were converted the same
 * way when stored.
 */
#include "net/transport/header.h"

namespace vusk::transport {

namespace {
bool IsTokenChar(char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}
}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  std::string out(name);
  for (char c : out) {
    if (!IsTokenChar(c)) return out;
  }
  // A letter is raised at the start and after each hyphen and lowered elsewhere: "x-vusk-USER"
  // becomes "X-Vusk-User".
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

std::string Header::Get(std::string_view name) const {
  auto it = map_.find(CanonicalHeaderKey(name));
  if (it == map_.end() || it->second.empty()) return "";
  return it->second.front();
}

std::vector<std::string> Header::Values(std::string_view name) const {
  auto it = map_.find(CanonicalHeaderKey(name));
  if (it == map_.end()) return {};
  return it->second;
}

}  // namespace vusk::transport
