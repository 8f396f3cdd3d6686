#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/base/context.h"
#include "pkg/base/failure.h"
#include "pkg/base/result.h"
#include "pkg/chunks/chunk.h"
#include "pkg/files/file.h"
#include "pkg/readers/reader.h"

namespace vusk::md5 {

// The MD5 digest of the bytes of input, as 32 lower-case hexadecimal digits.
std::string MD5String(std::string_view input);

// The MD5 digest of the bytes chunk covers in file, read from chunk.Start and stopping early
// when ctx ends. With sync, the file's data is flushed to the disk first (a failed flush is
// ignored). A file that ends inside the chunk gives the digest of the bytes present.
base::Result<std::string> MD5FileChunk(const base::Context& ctx, files::File& file,
                                       const chunks::Chunk& chunk, bool sync);

// An MD5 digest fed piece by piece, for bytes that pass by once (a download's stream).
class MD5Hash {
 public:
  MD5Hash();
  ~MD5Hash();
  MD5Hash(const MD5Hash&) = delete;
  MD5Hash& operator=(const MD5Hash&) = delete;
  void Update(std::span<const char> data);
  // 32 lower-case hexadecimal digits; empty when the digest is not available. Ends the hash.
  std::string Hex();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Positional access to an open file that is shared with others (a pooled handle): reads never
// move a shared position.
struct ChunkSource {
  // Reads until buf is full or the file ends (readers::Eof() with the bytes read).
  std::function<readers::IOResult(std::span<char> buf, int64_t offset)> readAt;
  // Flushes written data to the disk; may be null.
  std::function<base::FailurePtr()> sync;
};

// MD5FileChunk over positional reads: the same digest, without seeking the handle.
base::Result<std::string> MD5ChunkAt(const base::Context& ctx, const ChunkSource& file,
                                     const chunks::Chunk& chunk, bool sync);

}  // namespace vusk::md5
