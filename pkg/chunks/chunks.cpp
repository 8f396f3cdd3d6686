#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>

#include "pkg/chunks/chunk.h"
#include "pkg/chunks/chunk_list.h"
#include "pkg/chunks/chunk_set.h"
#include "pkg/chunks/tracker.h"

namespace vusk::chunks {

namespace {
constexpr size_t kInitialRoom = 100;
}

std::string MarshalChunks(const std::vector<Chunk>& chunks) {
  std::string out = "[";
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (i > 0) out += ',';
    out +=
        "{\"start\":" + std::to_string(chunks[i].Start) + ",\"end\":" + std::to_string(chunks[i].End) + "}";
  }
  out += ']';
  return out;
}

base::FailurePtr UnmarshalChunks(const std::string& text, std::vector<Chunk>& out) {
  out.clear();
  if (text.empty()) return nullptr;
  try {
    auto doc = nlohmann::json::parse(text);
    if (doc.is_null()) return nullptr;
    if (!doc.is_array()) return base::NewFailure("chunk list is not a JSON array");
    out.reserve(doc.size());
    for (const auto& item : doc) {
      if (!item.is_object()) return base::NewFailure("chunk is not a JSON object");
      Chunk c;
      for (auto [key, field] : {std::pair{"start", &c.Start}, std::pair{"end", &c.End}}) {
        auto it = item.find(key);
        if (it == item.end()) continue;
        if (!it->is_number_integer())
          return base::NewFailure(std::string("chunk \"") + key + "\" is not an integer");
        *field = it->get<int64_t>();
      }
      out.push_back(c);
    }
    return nullptr;
  } catch (const std::exception& e) {
    out.clear();
    return base::NewFailure(e.what());
  }
}

// ChunkList

ChunkList::ChunkList() { chunks_.reserve(kInitialRoom); }

std::unique_ptr<ChunkList> NewChunkList() { return std::make_unique<ChunkList>(); }

void ChunkList::AddChunk(const Chunk& chunk) {
  std::lock_guard lk(mu_);
  chunks_.push_back(chunk);
}

std::vector<Chunk> ChunkList::GetChunks() const {
  std::lock_guard lk(mu_);
  return chunks_;
}

size_t ChunkList::Length() const {
  std::lock_guard lk(mu_);
  return chunks_.size();
}

void ChunkList::Clear() {
  std::lock_guard lk(mu_);
  chunks_ = {};
  chunks_.reserve(kInitialRoom);
}

// Ranges

Ranges::Ranges(std::vector<Chunk> chunks) : chunks_(std::move(chunks)) { SortAndMerge(); }

// Callers hand over sorted lists; sorting anyway keeps a list written out of order from
// silently losing ranges in the merge.
void Ranges::SortAndMerge() {
  if (!std::is_sorted(chunks_.begin(), chunks_.end(),
                      [](const Chunk& a, const Chunk& b) { return a.Start < b.Start; })) {
    std::stable_sort(chunks_.begin(), chunks_.end(),
                     [](const Chunk& a, const Chunk& b) { return a.Start < b.Start; });
  }
  size_t out = 0;
  for (size_t i = 0; i < chunks_.size(); ++i) {
    const Chunk& c = chunks_[i];
    if (out > 0 && c.Start <= chunks_[out - 1].End + 1) {
      chunks_[out - 1].End = std::max(chunks_[out - 1].End, c.End);
    } else {
      chunks_[out++] = c;
    }
  }
  chunks_.resize(out);
}

void Ranges::AddChunk(const Chunk& chunk) {
  auto pos = std::upper_bound(chunks_.begin(), chunks_.end(), chunk.Start,
                              [](int64_t start, const Chunk& c) { return start < c.Start; });
  chunks_.insert(pos, chunk);
  SortAndMerge();
}

void Ranges::RemoveChunk(const Chunk& r) {
  for (size_t i = 0; i < chunks_.size();) {
    Chunk& x = chunks_[i];
    if (r.End < x.Start) return;
    if (x.End < r.Start) {
      ++i;
      continue;
    }
    if (x.Start >= r.Start) {
      if (r.End >= x.End) {
        chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      x.Start = r.End + 1;
      ++i;
      continue;
    }
    if (r.End >= x.End) {
      x.End = r.Start - 1;
      ++i;
      continue;
    }
    Chunk tail{r.End + 1, x.End};
    x.End = r.Start - 1;
    chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(i) + 1, tail);
    return;
  }
}

std::vector<Chunk> Ranges::GetChunksInRange(int64_t start, int64_t end) const {
  std::vector<Chunk> out;
  for (const Chunk& x : chunks_) {
    if (start > x.End || end < x.Start) continue;
    if (x.Start < start && end < x.End) return {Chunk{start, end}};
    if (x.Start < start) {
      out.push_back({start, x.End});
    } else if (end < x.End) {
      out.push_back({x.Start, end});
      break;
    } else {
      out.push_back(x);
    }
  }
  return out;
}

std::vector<Chunk> Ranges::GetMissingChunks(int64_t start, int64_t end) const {
  std::vector<Chunk> present = GetChunksInRange(start, end);
  if (present.empty()) return {Chunk{start, end}};
  std::vector<Chunk> out;
  int64_t p = start;
  for (const Chunk& y : present) {
    if (y.Start != p) out.push_back({p, y.Start - 1});
    p = y.End + 1;
  }
  if (end > present.back().End) out.push_back({present.back().End + 1, end});
  return out;
}

int64_t Ranges::Size() const {
  int64_t total = 0;
  for (const Chunk& c : chunks_) total += c.Size();
  return total;
}

void Ranges::Clear() {
  chunks_ = {};
  chunks_.reserve(kInitialRoom);
}

// ChunkSet

ChunkSet::ChunkSet(std::vector<Chunk> chunks) : ranges_(std::move(chunks)) {}

std::unique_ptr<ChunkSet> NewChunkSet(std::vector<Chunk> chunks) {
  return std::make_unique<ChunkSet>(std::move(chunks));
}

void ChunkSet::AddChunk(const Chunk& chunk) {
  std::lock_guard lk(mu_);
  ranges_.AddChunk(chunk);
}

void ChunkSet::RemoveChunk(const Chunk& chunk) {
  std::lock_guard lk(mu_);
  ranges_.RemoveChunk(chunk);
}

std::vector<Chunk> ChunkSet::GetChunks() const {
  std::lock_guard lk(mu_);
  return ranges_.Chunks();
}

std::vector<Chunk> ChunkSet::GetChunksInRange(int64_t start, int64_t end) const {
  std::lock_guard lk(mu_);
  return ranges_.GetChunksInRange(start, end);
}

std::vector<Chunk> ChunkSet::GetMissingChunks(int64_t start, int64_t end) const {
  std::lock_guard lk(mu_);
  return ranges_.GetMissingChunks(start, end);
}

size_t ChunkSet::Length() const {
  std::lock_guard lk(mu_);
  return ranges_.Length();
}

int64_t ChunkSet::Size() const {
  std::lock_guard lk(mu_);
  return ranges_.Size();
}

void ChunkSet::Clear() {
  std::lock_guard lk(mu_);
  ranges_.Clear();
}

// Tracker

void Tracker::AllocateChunks(int64_t n) {
  std::lock_guard lk(mu_);
  queued_chunks_ += n;
}

int64_t Tracker::QueuedChunks() const {
  std::lock_guard lk(mu_);
  return queued_chunks_;
}

int64_t Tracker::NextIndex() {
  std::lock_guard lk(mu_);
  return index_++;
}

}  // namespace vusk::chunks
