#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/chunks/chunk.h"
#include "pkg/errors/error.h"

namespace vusk::downloader {

// A file's download manifest: the chunk size and the lower-case hexadecimal MD5 of each chunk
// in order. The hash method is not read.
struct MD5Manifest {
  int64_t cs = 0;
  std::vector<std::string> h{};
  std::string t{};
};

// The largest manifest chunk taken: a chunk is one uploaded part, and no storage takes a part
// above 5 GiB.
inline constexpr int64_t kMaxManifestChunkSize = int64_t{5} << 30;

// Decodes a manifest's JSON body; failure code 0x40051.
errors::Result<MD5Manifest> parseManifest(std::string_view body);

// The number of chunks a file of size bytes has with chunks of chunkSize (> 0) bytes.
int64_t requiredChunks(int64_t size, int64_t chunkSize);

// The manifest must describe the file: a chunk size above 0 and at most kMaxManifestChunkSize
// (code 0x40051 otherwise) and one hash per chunk of size bytes (code 0x30006, the text saying
// "only contains" also for too many). itemPath names the file in the failure.
errors::ErrorPtr checkManifest(const MD5Manifest& manifest, int64_t size, const std::string& itemPath);
// The cause of checkManifest's hash count failure: it shares its code with a name that cannot
// be made, but fails the download, not the file alone.
const base::FailurePtr& ErrManifestHashCount();

// The last byte of the range of length bytes from start, cut at the file's end, without
// overflowing for any size.
int64_t rangeEnd(int64_t start, int64_t length, int64_t size);

// The manifest chunk (MD5 piece) that holds byte offset, cut at the file's end; chunkSize > 0.
chunks::Chunk pieceAt(int64_t offset, int64_t chunkSize, int64_t size);

// The windows a file of size bytes is fetched in, in order: windowChunks chunks of chunkSize
// bytes each (both > 0), the last cut at the file's end.
std::vector<chunks::Chunk> fileWindows(int64_t size, int64_t chunkSize, int64_t windowChunks);

}  // namespace vusk::downloader
