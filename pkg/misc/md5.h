#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "pkg/base/context.h"
#include "pkg/base/failure.h"
#include "pkg/chunks/chunk.h"
#include "pkg/misc/file.h"

namespace vusk::misc {

// The MD5 digest of the bytes of input, as 32 lower-case hexadecimal digits.
std::string MD5String(std::string_view input);

// The MD5 digest of the bytes chunk covers in file, read from chunk.Start and stopping early
// when ctx ends. With sync, the file's data is flushed to the disk first (a failed flush is
// ignored). A file that ends inside the chunk gives the digest of the bytes present.
std::pair<std::string, base::FailurePtr> MD5FileChunk(const base::Context& ctx, File& file,
                                                      const chunks::Chunk& chunk, bool sync);

}  // namespace vusk::misc
