#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pkg/base/failure.h"

namespace vusk::chunks {

// One byte range, inclusive at both ends: n bytes at offset s are {s, s + n - 1}.
struct Chunk {
  int64_t Start = 0;
  int64_t End = 0;

  int64_t Size() const { return End - Start + 1; }
  bool operator==(const Chunk&) const = default;
};

inline Chunk NewChunk(int64_t start, int64_t end) { return Chunk{start, end}; }

// The stored form: a JSON array of {"start": s, "end": e} objects, "[]" for none.
std::string MarshalChunks(const std::vector<Chunk>& chunks);
// Reads the stored form; "null" and the empty text give an empty list.
base::FailurePtr UnmarshalChunks(const std::string& text, std::vector<Chunk>& out);

}  // namespace vusk::chunks
