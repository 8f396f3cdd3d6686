#pragma once

// Source folders of the scenarios and their comparison with what arrived: every file by its
// path below the root and its bytes, and every folder.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace vusk::e2e {

struct Tree {
  std::map<std::string, std::string> files;  // path below the root -> bytes
  std::set<std::string> folders;             // every folder below the root, empty or not

  bool operator==(const Tree&) const = default;
};

// A failed comparison shows paths and sizes, not bytes.
inline void PrintTo(const Tree& t, std::ostream* os) {
  *os << "{";
  for (const auto& [path, bytes] : t.files) *os << " \"" << path << "\":" << bytes.size();
  for (const auto& folder : t.folders) *os << " \"" << folder << "/\"";
  *os << " }";
}

// Bytes that differ from chunk to chunk and from file to file.
inline std::string Pattern(size_t n, int seed) {
  std::string out(n, '\0');
  uint32_t x = 2463534242u + static_cast<uint32_t>(seed) * 7919u;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<char>(x & 0xff);
  }
  return out;
}

// The folder every upload scenario sends: sizes around the chunk size, names with spaces,
// non-ASCII letters and shell metacharacters, nested and empty folders.
inline Tree SampleTree(size_t chunk) {
  Tree t;
  t.files = {
      {"empty.bin", ""},
      {"one byte.txt", "x"},
      {"under a chunk.bin", Pattern(chunk - 1, 1)},
      {"exactly one chunk.bin", Pattern(chunk, 2)},
      {"a few chunks.bin", Pattern(3 * chunk + chunk / 2, 3)},
      {"Ünïcødé/naïve café ☕.txt", "grüße\n"},
      {"shell/$(echo hi); `rm` & 'q' \"d\" *?[x]|<>.txt", "metacharacters\n"},
      {"nested/deeper/deepest/leaf.bin", Pattern(chunk + 7, 4)},
  };
  t.folders = {"Ünïcødé",
               "shell",
               "nested",
               "nested/deeper",
               "nested/deeper/deepest",
               "empty folder",
               "nested/empty inside"};
  return t;
}

inline void WriteTree(const std::filesystem::path& root, const Tree& t) {
  for (const auto& f : t.folders) std::filesystem::create_directories(root / f);
  for (const auto& [rel, bytes] : t.files) {
    std::filesystem::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary) << bytes;
  }
}

inline Tree ReadTree(const std::filesystem::path& root) {
  Tree t;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = std::filesystem::relative(it->path(), root).string();
    if (it->is_directory()) {
      t.folders.insert(rel);
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      t.files[rel] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return t;
}

}  // namespace vusk::e2e
