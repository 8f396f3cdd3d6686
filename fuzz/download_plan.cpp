// The plan of a file's download: from a file size, a manifest's chunk size and the disk's write
// mode, the windows and the manifest pieces in them, and what is left to fetch of a window
// given ranges already done. The plan must cover every byte of the file exactly once.
// Input: size and chunk size (eight bytes each), the mode's byte, then done ranges (start and
// length, eight bytes each).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/downloader/manifest.h"
#include "pkg/chunks/chunk_set.h"

namespace {

using vusk::chunks::Chunk;

void Require(bool ok) {
  if (!ok) std::abort();
}

int64_t Take(const uint8_t*& data, size_t& size) {
  int64_t v = 0;
  const size_t n = size < sizeof(v) ? size : sizeof(v);
  std::memcpy(&v, data, n);
  data += n;
  size -= n;
  return v;
}

// The ranges tile [start, end]: in order, touching, nothing outside.
void RequireTiles(std::vector<Chunk> parts, int64_t start, int64_t end) {
  std::sort(parts.begin(), parts.end(), [](const Chunk& a, const Chunk& b) { return a.Start < b.Start; });
  int64_t next = start;
  for (const Chunk& c : parts) {
    Require(c.Start == next && c.End >= c.Start && c.End <= end);
    if (c.End == end) {
      Require(&c == &parts.back());
      return;
    }
    next = c.End + 1;
  }
  Require(false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vusk::downloader;
  const int64_t fileSize = Take(data, size);
  const int64_t chunkSize = Take(data, size);
  const int64_t windowChunks = size > 0 && (data[0] & 1) ? 10 : 1;
  if (size > 0) {
    ++data;
    --size;
  }
  if (fileSize <= 0) return 0;

  MD5Manifest manifest{.cs = chunkSize};
  if (chunkSize <= 0) {
    Require(checkManifest(manifest, fileSize, "f") != nullptr);
    return 0;
  }
  const uint64_t pieces = static_cast<uint64_t>(fileSize / chunkSize) + (fileSize % chunkSize != 0);
  if (pieces > (1u << 12)) return 0;  // bounded work per input
  Require(requiredChunks(fileSize, chunkSize) == static_cast<int64_t>(pieces));
  manifest.h.resize(pieces);
  // A manifest's chunk size has a cap; a download's own chunk size has none and plans the same.
  Require((checkManifest(manifest, fileSize, "f") == nullptr) == (chunkSize <= kMaxManifestChunkSize));
  manifest.h.resize(pieces + 1);
  Require(checkManifest(manifest, fileSize, "f") != nullptr);

  std::vector<Chunk> done;
  while (size >= 16 && done.size() < 8) {
    const int64_t start = Take(data, size);
    const int64_t length = Take(data, size);
    if (start < 0 || length <= 0 || start >= fileSize || length > fileSize - start) continue;
    done.push_back({start, start + length - 1});
  }
  const auto doneSet = vusk::chunks::NewChunkSet(done);

  const std::vector<Chunk> windows = fileWindows(fileSize, chunkSize, windowChunks);
  RequireTiles(windows, 0, fileSize - 1);
  const int64_t pieceSize = std::min(chunkSize, fileSize);
  uint64_t counted = 0;
  for (const Chunk& w : windows) {
    Require(w.Start % pieceSize == 0);
    std::vector<Chunk> inWindow;
    for (int64_t start = w.Start;;) {
      const Chunk piece = pieceAt(start, pieceSize, fileSize);
      Require(piece.Start == start && piece.Size() <= pieceSize);
      inWindow.push_back(piece);
      ++counted;
      if (piece.End >= w.End) break;
      start = piece.End + 1;
    }
    RequireTiles(inWindow, w.Start, w.End);
    std::vector<Chunk> parts = doneSet->GetMissingChunks(w.Start, w.End);
    for (const Chunk& c : doneSet->GetChunksInRange(w.Start, w.End)) parts.push_back(c);
    RequireTiles(parts, w.Start, w.End);
  }
  Require(counted == pieces);
  return 0;
}
