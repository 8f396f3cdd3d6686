#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "pkg/chunks/chunk.h"

namespace vusk::chunks {

// Ranges in the order they were added; duplicates and overlaps are kept. Safe to share.
class ChunkList {
 public:
  ChunkList();
  ChunkList(const ChunkList&) = delete;
  ChunkList& operator=(const ChunkList&) = delete;

  void AddChunk(const Chunk& chunk);
  std::vector<Chunk> GetChunks() const;
  size_t Length() const;
  void Clear();

 private:
  mutable std::mutex mu_;
  std::vector<Chunk> chunks_;
};

std::unique_ptr<ChunkList> NewChunkList();

}  // namespace vusk::chunks
