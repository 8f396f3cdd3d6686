#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "pkg/chunks/chunk.h"

namespace vusk::chunks {

// Disjoint ranges kept sorted by Start, with touching neighbours merged ({0,9} and {10,19}
// become {0,19}). Not locked: for an owner that guards it with a lock of its own (a package of
// many files holds one per file, where a lock of its own would double its size).
class Ranges {
 public:
  // Takes the list over and merges overlapping or touching neighbours.
  explicit Ranges(std::vector<Chunk> chunks = {});

  void AddChunk(const Chunk& chunk);
  // Removes every byte of the range; a range holding it strictly inside is split in two.
  void RemoveChunk(const Chunk& chunk);
  const std::vector<Chunk>& Chunks() const { return chunks_; }
  // The parts of the set inside start..end, clipped to it.
  std::vector<Chunk> GetChunksInRange(int64_t start, int64_t end) const;
  // The gaps of the set inside start..end.
  std::vector<Chunk> GetMissingChunks(int64_t start, int64_t end) const;
  size_t Length() const { return chunks_.size(); }
  // Bytes covered.
  int64_t Size() const;
  void Clear();

 private:
  void SortAndMerge();

  std::vector<Chunk> chunks_;
};

// Ranges behind a lock of their own. Safe to share; every result is a copy.
class ChunkSet {
 public:
  explicit ChunkSet(std::vector<Chunk> chunks = {});
  ChunkSet(const ChunkSet&) = delete;
  ChunkSet& operator=(const ChunkSet&) = delete;

  void AddChunk(const Chunk& chunk);
  void RemoveChunk(const Chunk& chunk);
  std::vector<Chunk> GetChunks() const;
  std::vector<Chunk> GetChunksInRange(int64_t start, int64_t end) const;
  std::vector<Chunk> GetMissingChunks(int64_t start, int64_t end) const;
  size_t Length() const;
  int64_t Size() const;
  void Clear();

 private:
  mutable std::mutex mu_;
  Ranges ranges_;
};

std::unique_ptr<ChunkSet> NewChunkSet(std::vector<Chunk> chunks);

}  // namespace vusk::chunks
