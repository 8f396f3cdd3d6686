#include "engine/uploader/chunk_reader.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace vusk::uploader {

namespace {

// A slot of the read-ahead: large enough that a chunk takes few hand-overs to the hashing lanes
// and few reads of the file, small enough to be still in a cache when the transport copies it.
constexpr int64_t kSlotSize = 256 * 1024;
// Slots of a reader: pieces read ahead of the send, handed to the lanes as they are read. Enough
// (4 MiB) that the lanes' thread may lose its core for a few milliseconds while the socket still
// has bytes to take and the lanes a stream's next pieces; 4 slots left both waiting on each other.
constexpr int64_t kSlots = 16;
// Below this the slots come from the heap; above, straight from the kernel and back to it with
// the reader, since the allocator would keep every job thread's freed slots.
constexpr size_t kHeapSlots = 64 * 1024;

}  // namespace

class chunkReader::slotMemory {
 public:
  slotMemory(int64_t slotSize, int64_t slots)
      : slotSize_(slotSize), slots_(slots), size_(static_cast<size_t>(slotSize * slots)) {
    if (size_ < kHeapSlots) {
      p_ = static_cast<char*>(std::malloc(size_));
    } else if (void* m = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
               m != MAP_FAILED) {
      p_ = static_cast<char*>(m);
    }
  }
  ~slotMemory() {
    if (p_ == nullptr) return;
    if (size_ < kHeapSlots) {
      std::free(p_);
    } else {
      ::munmap(p_, size_);
    }
  }
  slotMemory(const slotMemory&) = delete;
  slotMemory& operator=(const slotMemory&) = delete;

  bool ok() const { return p_ != nullptr; }
  int64_t slotSize() const { return slotSize_; }
  int64_t count() const { return slots_; }
  char* slot(uint64_t k) const {
    return p_ + static_cast<int64_t>(k % static_cast<uint64_t>(slots_)) * slotSize_;
  }

 private:
  const int64_t slotSize_;
  const int64_t slots_;
  const size_t size_;
  char* p_ = nullptr;
};

// Receives the watch's events and keeps the first change; every later event is ignored. A mark
// that events were lost is kept until the reader has looked at the file again.
class chunkReader::watchSink final : public filewatcher::EventSink {
 public:
  void Put(const filewatcher::Event& event) override {
    std::lock_guard lk(mu_);
    if (err_) return;
    if (event.Flags & filewatcher::kEventsLost) {
      lost_ = true;
    } else if (event.Flags & filewatcher::kItemRemoved) {
      err_ = ChunkFileRemoved;
    } else if (event.Flags & (filewatcher::kItemModified | filewatcher::kItemCreated)) {
      err_ = ChunkFileModified;
    } else if (event.Flags & filewatcher::kItemRenamed) {
      err_ = ChunkFileRenamed;
    }
  }
  base::FailurePtr Err() const {
    std::lock_guard lk(mu_);
    return err_;
  }
  bool TakeLost() {
    std::lock_guard lk(mu_);
    return std::exchange(lost_, false);
  }
  // What a look at the file after lost events found: kept as the first change.
  void SetChanged(const base::FailurePtr& err) {
    std::lock_guard lk(mu_);
    if (!err_) err_ = err;
  }

 private:
  mutable std::mutex mu_;
  base::FailurePtr err_;
  bool lost_ = false;
};

chunkReader::chunkReader(ChunkReaderParams p)
    : ctx_(std::move(p.ctx)),
      transferItem_(std::move(p.item)),
      systemFile_(std::move(p.file)),
      chunk_(p.chunk),
      chunkID_(std::move(p.chunkID)),
      progressQueue_(std::move(p.progressQueue)),
      filewatcher_(std::move(p.watcher)),
      lockFile_(p.lockFile),
      logger_(std::move(p.logger)),
      sink_(std::make_shared<watchSink>()),
      lanes_(std::move(p.md5Lanes)),
      md5_(lanes_ ? newStream() : nullptr) {}

chunkReader::~chunkReader() {
  // A body that was never closed still gives its watch back.
  std::lock_guard lk(mu_);
  onChunkCloseLocked();
}

std::shared_ptr<chunkReader> newFileChunkReader(ChunkReaderParams p) {
  return std::make_shared<chunkReader>(std::move(p));
}

readers::IOResult chunkReader::readableLocked(size_t max) {
  // Changes may have gone unseen: the file is checked as after a change.
  if (sink_->TakeLost()) {
    if (auto changed = SourceFileCheck(transferItem_)()) {
      sink_->SetChanged(base::As<errorFileNotFound>(changed) ? ChunkFileRemoved : ChunkFileModified);
    }
  }
  if (auto err = sink_->Err()) return {0, err};
  if (firstRead_) {
    onChunkOpenLocked();
    firstRead_ = false;
  }
  if (ctx_.Done()) return {0, CtxError};
  int64_t left = Length() - totalRead_;
  if (left <= 0) return {0, readers::Eof()};
  return {static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(max))), nullptr};
}

readers::IOResult chunkReader::readDoneLocked(readers::IOResult r) {
  if (r.n > 0) {
    totalRead_ += static_cast<int64_t>(r.n);
    pushProgress(totalRead_, static_cast<int64_t>(r.n));
  }
  // An early end of a watched file comes back as it is: the body ends short of its declared
  // length, the attempt fails and the next attempt's size check tells why. A stream file has no
  // such check of its size: its end before the chunk's is final.
  if (!lockFile_ && r.n == 0 && r.err == readers::Eof()) return {0, ChunkFileShrank};
  return r;
}

readers::IOResult chunkReader::Read(std::span<char> buf) {
  std::lock_guard lk(mu_);
  auto can = readableLocked(buf.size());
  if (can.err || can.n == 0) return can;
  // Bytes already read ahead go first, whether or not they are still hashed.
  if (md5_ && (!hashBroken_ || readAhead_ > totalRead_)) {
    auto [at, r] = slotBytesLocked(can.n);
    if (r.n > 0) std::memcpy(buf.data(), at, r.n);
    return readDoneLocked(r);
  }
  auto r = systemFile_->ReadAt(buf.first(can.n), chunk_.Start + totalRead_);
  auto done = readDoneLocked(r);
  readAhead_ = totalRead_;
  return done;
}

transport::InPlaceBytes chunkReader::ReadInPlace(size_t max) {
  std::lock_guard lk(mu_);
  if (!md5_) return transport::Body::ReadInPlace(max);
  auto can = readableLocked(max);
  if (can.err || can.n == 0) return {{}, can.err};
  auto [at, r] = slotBytesLocked(can.n);
  r = readDoneLocked(r);
  return {{at, r.n}, r.err};
}

readers::IOResult chunkReader::readPieceLocked(bool wait) {
  const int64_t left = Length() - readAhead_;
  if (left <= 0) return {0, nullptr};
  // The slot comes round again: the lanes must be done with what it held (it was sent before).
  const auto slots = static_cast<uint64_t>(slots_->count());
  if (pieces_ >= slots) {
    const uint64_t count = pieces_ - slots + 1;
    if (wait) {
      md5_->WaitHashed(count, slots / 2);
    } else if (md5_->Hashed() < count) {
      return {0, nullptr};
    }
  }
  char* slot = slots_->slot(pieces_);
  auto r = systemFile_->ReadAt(std::span<char>(slot, static_cast<size_t>(std::min(left, slots_->slotSize()))),
                               chunk_.Start + readAhead_);
  if (r.n == 0 || (r.err && r.err != readers::Eof())) return {0, r.err};
  md5_->Push(std::span<const char>(slot, r.n));
  pieceLen_[pieces_ % slots] = r.n;
  ++pieces_;
  readAhead_ += static_cast<int64_t>(r.n);
  return {r.n, nullptr};
}

std::pair<const char*, readers::IOResult> chunkReader::slotBytesLocked(size_t want) {
  if (slotLeft_ == 0) {
    if (totalRead_ >= Length()) return {nullptr, {0, readers::Eof()}};
    if (!slots_) {
      const int64_t slotSize = std::min(kSlotSize, Length());
      slots_ = std::make_unique<slotMemory>(slotSize, std::min(kSlots, (Length() + slotSize - 1) / slotSize));
      pieceLen_.assign(static_cast<size_t>(slots_->count()), 0);
    }
    if (!slots_->ok())
      return {nullptr, {0, base::NewFailure("cannot allocate memory for reading the chunk")}};
    if (outPieces_ == pieces_) {
      auto r = readPieceLocked(true);
      if (r.n == 0) return {nullptr, r};
    }
    const auto slots = static_cast<uint64_t>(slots_->count());
    slotAt_ = slots_->slot(outPieces_);
    slotLeft_ = pieceLen_[outPieces_ % slots];
    ++outPieces_;
    // Hashed ahead of the send: every other slot that is sent and hashed is read into now, so
    // the lanes have the stream's next pieces while the socket takes this one. A read that fails
    // here is tried again when its bytes are due.
    while (pieces_ < outPieces_ - 1 + slots && readPieceLocked(false).n > 0) {
    }
  }
  const size_t n = std::min(want, slotLeft_);
  const char* at = slotAt_;
  slotAt_ += n;
  slotLeft_ -= n;
  return {at, {n, nullptr}};
}

base::FailurePtr chunkReader::Seek(int64_t offset) {
  std::lock_guard lk(mu_);
  if (offset < 0 || offset > Length()) return base::NewFailure("chunkReader.Seek: invalid offset");
  // Where the reader already is: what it read ahead still follows.
  if (offset == totalRead_) return nullptr;
  pushProgress(offset, offset - totalRead_);
  totalRead_ = offset;
  readAhead_ = offset;
  slotLeft_ = 0;
  if (md5_ && offset == 0) {
    // The old stream finishes with its pieces before the slots are read into again.
    md5_ = newStream();
    pieces_ = 0;
    outPieces_ = 0;
    hashBroken_ = false;
  } else {
    hashBroken_ = true;
    outPieces_ = pieces_;
  }
  return nullptr;
}

std::optional<std::string> chunkReader::SentMD5() {
  std::lock_guard lk(mu_);
  if (!md5_ || hashBroken_ || totalRead_ != Length() || readAhead_ != Length()) return std::nullopt;
  // Hex ends the digest: a second call gets none.
  hashBroken_ = true;
  std::string hex = md5_->Hex();
  if (hex.empty()) return std::nullopt;
  return hex;
}

base::FailurePtr chunkReader::Close() {
  std::lock_guard lk(mu_);
  onChunkCloseLocked();
  // The next attempt opens a watch of its own.
  firstRead_ = true;
  return nullptr;
}

void chunkReader::onChunkOpenLocked() {
  if (!lockFile_ || watching_ || !filewatcher_) return;
  std::string path = transferItem_->Path();
  if (auto err = filewatcher_->RegisterFile(path, sink_)) {
    logger_->Warningf("failed to initialize file watcher for {}: {}", path, err);
    return;
  }
  watching_ = true;
}

void chunkReader::onChunkCloseLocked() {
  if (!watching_) return;
  watching_ = false;
  std::string path = transferItem_->Path();
  if (auto err = filewatcher_->UnregisterFile(path, sink_)) {
    logger_->Warningf("failed to unregister file watch for {}: {}", path, err);
  }
}

void chunkReader::pushProgress(int64_t chunkProgress, int64_t progress) {
  if (!progressQueue_) return;
  progressQueue_->Push(progress::FileProgress{.ItemID = transferItem_->ID(),
                                              .Chunk = chunk_,
                                              .ChunkID = chunkID_,
                                              .ChunkProgress = chunkProgress,
                                              .Progress = progress});
}

std::function<base::FailurePtr()> SourceFileCheck(transfer::ItemPtr item) {
  return [item = std::move(item)]() -> base::FailurePtr {
    struct stat st {};
    if (::stat(item->Path().c_str(), &st) != 0) {
      return std::make_shared<const errorFileNotFound>(fmt::format("File {} not found", item->PackagePath()));
    }
    if (static_cast<int64_t>(st.st_size) != item->Size()) {
      return std::make_shared<const errorFilesizeChanged>(fmt::format(
          "size of file {} has changed since the upload has started. Initial size: {}, Current size: {}",
          item->PackagePath(), item->Size(), static_cast<int64_t>(st.st_size)));
    }
    // Bytes of an earlier version may already be stored: a rewrite of the same size must not
    // mix into them.
    if (!modTimeMatches(st, item->ModTime())) {
      return std::make_shared<const errorFilesizeChanged>(
          fmt::format("file {} has been modified since the upload has started", item->PackagePath()));
    }
    return nullptr;
  };
}

std::function<base::FailurePtr()> StreamSourceCheck(transfer::ItemPtr item, chunks::Chunk chunk) {
  return [item = std::move(item), chunk]() -> base::FailurePtr {
    struct stat st {};
    if (::stat(item->Path().c_str(), &st) != 0) {
      return std::make_shared<const errorFileNotFound>(fmt::format("File {} not found", item->PackagePath()));
    }
    if (static_cast<int64_t>(st.st_size) <= chunk.End) return ChunkFileShrank;
    return nullptr;
  };
}

}  // namespace vusk::uploader
