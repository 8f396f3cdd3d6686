/*
 * Cleans, compares, joins and shortens paths purely as text, without asking the file system, so
 * symbolic links play no part. CleanPath is the base: the package path functions and SafeJoin
 * bring their input to its form before they go on. SafeJoin tests the raw name first and the
 * cleaned result second. Lengths are counted in bytes, not characters.
 */
#include "pkg/files/path.h"

#include <algorithm>
#include <string>
#include <vector>

#include "pkg/base/text.h"

namespace vusk::files {

namespace {

// Empty parts are kept, so n slashes give n + 1 parts: "/a/" gives "", "a" and "". DirHasPrefix
// and SafeJoin rely on this. The parts are views into s and must not outlive it.
std::vector<std::string_view> Split(std::string_view s) {
  std::vector<std::string_view> parts;
  parts.reserve(static_cast<size_t>(std::count(s.begin(), s.end(), '/')) + 1);
  size_t start = 0;
  for (;;) {
    size_t slash = s.find('/', start);
    parts.push_back(s.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

// Gives s without the occurrences of from, in one pass from left to right. from must not be empty:
// it would be found at the same place for ever.
std::string ReplaceAll(std::string_view s, std::string_view from) {
  std::string out;
  size_t i = 0;
  for (;;) {
    size_t at = s.find(from, i);
    out.append(s.substr(i, at == std::string_view::npos ? at : at - i));
    if (at == std::string_view::npos) return out;
    i = at + from.size();
  }
}

// Whether path lies strictly below dir, both cleaned, by whole parts.
bool StrictlyBelow(std::string_view path, std::string_view dir) {
  if (dir == ".") return path != "." && path != ".." && !path.starts_with("../") && !path.starts_with("/");
  // The root already ends in its slash, so the general test below would look for a second one.
  if (dir == "/") return path.size() > 1 && path[0] == '/';
  // The byte after dir must be a slash, or "/ab" would count as below "/a".
  return path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/';
}

}  // namespace

// One pass into the result: a small file's download cleans a dozen paths, and parts kept in
// vectors cost it more allocations than anything else of its own.
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::string result;
  result.reserve(path.size() + 1);
  if (rooted) result.push_back('/');
  size_t fixed = result.size();  // the root and the leading ".." parts, which nothing takes away
  auto append = [&](std::string_view part) {
    if (!result.empty() && result.back() != '/') result.push_back('/');
    result.append(part);
  };
  for (size_t start = 0;;) {
    const size_t slash = path.find('/', start);
    const std::string_view part = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (part == "..") {
      // Only what lies beyond fixed can be taken away. In "a/../../b" the first ".." removes "a",
      // the second finds nothing and is kept, and the result is "../b".
      if (result.size() > fixed) {
        // The last part goes, with the slash before it unless that is the root.
        const size_t cut = result.rfind('/');
        // "a/.." has no slash and leaves nothing, "/a/.." cuts at 0 but keeps the root, and
        // "a/b/.." cuts at 1 and leaves "a".
        result.resize(cut == std::string::npos ? 0 : cut == 0 && rooted ? 1 : cut);
      } else if (!rooted) {
        append(part);
        fixed = result.size();
      }
    } else if (!part.empty() && part != ".") {
      append(part);
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return result.empty() ? "." : result;
}

std::string RemoveIllegalPathCharacters(std::string_view input) {
  std::string cleaned = CleanPath(ReplaceAll(input, "../"));
  return std::string(base::TrimSpace(ReplaceAll(cleaned, "/")));
}

std::string CleanPackagePath(std::string_view input) {
  std::string joined;
  for (std::string_view part : Split(input)) {
    if (!joined.empty()) joined.push_back('/');
    // An empty part comes back as ".", so "/abs/x" is joined as "./abs/x" and cleaned to the
    // relative "abs/x".
    joined.append(RemoveIllegalPathCharacters(part));
  }
  return CleanPath(joined);
}

bool DirHasPrefix(std::string_view dir, std::string_view prefix) {
  auto dirs = Split(dir);
  auto prefixes = Split(prefix);
  if (prefixes.size() > dirs.size()) return false;
  for (size_t i = 0; i < prefixes.size(); ++i) {
    if (dirs[i] != prefixes[i]) return false;
  }
  return true;
}

base::Result<std::string> SafeJoin(std::string_view dest, std::string_view name) {
  auto refuse = [&](std::string_view why) -> base::Result<std::string> {
    return {std::string(), base::NewFailure("unsafe path " + base::Quote(name) + ": " + std::string(why))};
  };
  if (name.empty()) return refuse("empty");
  if (name.find('\0') != std::string_view::npos) return refuse("holds a NUL byte");
  if (name[0] == '/') return refuse("absolute");
  // The raw parts are tested because cleaning would hide them: "a/../b" would turn into a plain
  // "b".
  for (std::string_view part : Split(name)) {
    if (part.empty()) return refuse("holds an empty part");
    if (part == "." || part == "..") return refuse("holds a \".\" or \"..\" part");
  }
  std::string base = CleanPath(dest);
  std::string joined = CleanPath(base + "/" + std::string(name));
  if (!StrictlyBelow(joined, base)) return refuse("leaves its folder");
  return {joined, nullptr};
}

std::string CutName(std::string_view name, size_t max) {
  if (name.size() <= max) return std::string(name);
  // name[end] is the first byte to be dropped. While it is a continuation byte the cut lies inside
  // a character, so it moves back to the lead byte, which is dropped too. With three-byte
  // characters, a max of 248 gives 246.
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;  // inside a sequence
  return std::string(name.substr(0, end));
}

std::string NumberedName(std::string_view name, int n) {
  const size_t dot = name.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  const std::string_view stem = name.substr(0, name.size() - ext.size());
  const std::string number = " (" + std::to_string(n) + ")";
  if (stem.size() + number.size() + ext.size() <= kMaxNameBytes)
    return std::string(stem) + number + std::string(ext);
  // With a stem of 251 bytes, ".bin" and n = 1, the stem keeps 255 - 4 - 4 = 247 bytes.
  if (number.size() + ext.size() < kMaxNameBytes) {
    return CutName(stem, kMaxNameBytes - number.size() - ext.size()) + number + std::string(ext);
  }
  // An extension as long as a name: the number stays in front, the extension's end goes.
  return CutName(number.substr(1) + std::string(ext), kMaxNameBytes);
}

}  // namespace vusk::files
