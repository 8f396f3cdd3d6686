#pragma once
// Memory for direct (O_DIRECT) reads and writes: aligned to the block size every common device
// accepts, and a whole number of blocks long.

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

namespace vusk::disk {

inline constexpr size_t kDirectAlign = 4096;

struct AlignedFree {
  void operator()(char* p) const { std::free(p); }
};
using AlignedBuffer = std::unique_ptr<char[], AlignedFree>;

// At least size bytes, rounded up to whole blocks.
inline AlignedBuffer NewAlignedBuffer(size_t size) {
  const size_t bytes = (size + kDirectAlign - 1) / kDirectAlign * kDirectAlign;
  auto* p = static_cast<char*>(std::aligned_alloc(kDirectAlign, bytes));
  if (p == nullptr) throw std::bad_alloc();
  return AlignedBuffer(p);
}

}  // namespace vusk::disk
