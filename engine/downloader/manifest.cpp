#include "engine/downloader/manifest.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "engine/downloader/errors.h"

namespace vusk::downloader {

errors::Result<MD5Manifest> parseManifest(std::string_view body) {
  try {
    auto j = nlohmann::json::parse(body);
    MD5Manifest m;
    if (!j.is_object()) throw nlohmann::json::type_error::create(302, "manifest is not an object", nullptr);
    if (auto it = j.find("cs"); it != j.end() && !it->is_null()) {
      // A fraction or a number past the range is no chunk size; converting it would be undefined.
      const bool fits =
          it->is_number_integer() && !(it->is_number_unsigned() && it->get<uint64_t>() > uint64_t{INT64_MAX});
      if (it->is_number() && !fits)
        throw nlohmann::json::type_error::create(302, "cs " + it->dump() + " is not an int64", nullptr);
      m.cs = it->get<int64_t>();
    }
    if (auto it = j.find("h"); it != j.end() && !it->is_null()) m.h = it->get<std::vector<std::string>>();
    if (auto it = j.find("t"); it != j.end() && !it->is_null()) m.t = it->get<std::string>();
    return m;
  } catch (const nlohmann::json::exception& e) {
    return errors::New(fmt::format("failed to unmarshal manifest: {}", e.what()), errors::kCodeBadManifest);
  }
}

int64_t requiredChunks(int64_t size, int64_t chunkSize) {
  if (size <= 0) return 0;
  // Not rounded up by adding: size and chunk size come from outside and may be near the limit.
  return size / chunkSize + (size % chunkSize != 0 ? 1 : 0);
}

const base::FailurePtr& ErrManifestHashCount() {
  static const base::FailurePtr err =
      base::NewFailure("the manifest's hashes do not match the file's chunks");
  return err;
}

errors::ErrorPtr checkManifest(const MD5Manifest& manifest, int64_t size, const std::string& itemPath) {
  // A chunk size of 0 or below describes no layout; dividing by it would loop or crash. One
  // above what any storage takes as a part is refused too, which keeps the windows' offsets
  // far from overflowing.
  if (manifest.cs <= 0 || manifest.cs > kMaxManifestChunkSize) {
    return errors::New(
        fmt::format("item {} has a manifest with an invalid chunk size ({})", itemPath, manifest.cs),
        errors::kCodeBadManifest);
  }
  const int64_t required = requiredChunks(size, manifest.cs);
  if (static_cast<int64_t>(manifest.h.size()) != required) {
    return errors::New(
        base::WrapFailure(fmt::format("item {} requires {} chunks, but the manifest only contains {}",
                                      itemPath, required, manifest.h.size()),
                          ErrManifestHashCount()),
        errors::kCodeCreateTmp);
  }
  return nullptr;
}

int64_t rangeEnd(int64_t start, int64_t length, int64_t size) {
  return size - start <= length ? size - 1 : start + length - 1;
}

chunks::Chunk pieceAt(int64_t offset, int64_t chunkSize, int64_t size) {
  const int64_t start = offset / chunkSize * chunkSize;
  return chunks::NewChunk(start, rangeEnd(start, chunkSize, size));
}

std::vector<chunks::Chunk> fileWindows(int64_t size, int64_t chunkSize, int64_t windowChunks) {
  // No product or sum may pass the file's end: the download's own chunk size has no cap.
  const int64_t windowSize = chunkSize > size / windowChunks ? size : chunkSize * windowChunks;
  std::vector<chunks::Chunk> windows;
  for (int64_t start = 0; start < size;) {
    const int64_t end = rangeEnd(start, windowSize, size);
    windows.push_back(chunks::NewChunk(start, end));
    start = end + 1;
  }
  return windows;
}

}  // namespace vusk::downloader
