/*
 * Splits pattern and path at slashes and lets a recursive walk pair up the elements. GlobMatch
 * first checks each pattern element with Readable, so a malformed one fails the whole pattern even
 * where the walk would never reach it.
 */
#include "engine/automations/glob.h"

#include <fnmatch.h>

#include <string>
#include <vector>

namespace vusk::automations {

namespace {

// Empty elements are kept: "a//b" gives "a", "", "b", and a trailing slash adds an empty last
// element that the pattern must match too.
std::vector<std::string> Elements(std::string_view path) {
  std::vector<std::string> out;
  size_t at = 0;
  while (true) {
    size_t slash = path.find('/', at);
    out.emplace_back(path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
    if (slash == std::string_view::npos) return out;
    at = slash + 1;
  }
}

// An unclosed "[" or a trailing "\" makes the pattern unreadable.
bool Readable(std::string_view element) {
  for (size_t i = 0; i < element.size(); ++i) {
    if (element[i] == '\\') {
      if (++i == element.size()) return false;
    } else if (element[i] == '[') {
      size_t j = i + 1;
      if (j < element.size() && (element[j] == '!' || element[j] == '^')) ++j;
      // A "]" that comes first in the set is a member, not the end: "[]a]" closes at its last
      // character.
      if (j < element.size() && element[j] == ']') ++j;
      while (j < element.size() && element[j] != ']') ++j;
      if (j == element.size()) return false;
      i = j;
    }
  }
  return true;
}

bool MatchFrom(const std::vector<std::string>& pat, size_t p, const std::vector<std::string>& path,
               size_t q) {
  if (p == pat.size()) return q == path.size();
  if (pat[p] == "**") {
    for (size_t skip = q; skip <= path.size(); ++skip) {
      if (MatchFrom(pat, p + 1, path, skip)) return true;
    }
    return false;
  }
  if (q == path.size()) return false;
  if (::fnmatch(pat[p].c_str(), path[q].c_str(), 0) != 0) return false;
  return MatchFrom(pat, p + 1, path, q + 1);
}

}  // namespace

bool GlobMatch(std::string_view pattern, std::string_view path) {
  const auto pat = Elements(pattern);
  for (const auto& e : pat) {
    if (!Readable(e)) return false;
  }
  return MatchFrom(pat, 0, Elements(path), 0);
}

}  // namespace vusk::automations
