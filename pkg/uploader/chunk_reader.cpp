#include "pkg/uploader/chunk_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace vusk::uploader {

// Receives the watch's events and keeps the first change; every later event is ignored.
class chunkReader::watchSink final : public filewatcher::EventSink {
 public:
  void Put(const filewatcher::Event& event) override {
    std::lock_guard lk(mu_);
    if (err_) return;
    if (event.Flags & filewatcher::kItemRemoved) {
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

 private:
  mutable std::mutex mu_;
  base::FailurePtr err_;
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
      md5_(lanes_ ? std::make_unique<misc::md5Lanes::Stream>(*lanes_) : nullptr) {}

chunkReader::~chunkReader() {
  // A body that was never closed still gives its watch back.
  std::lock_guard lk(mu_);
  onChunkCloseLocked();
}

std::shared_ptr<chunkReader> newFileChunkReader(ChunkReaderParams p) {
  return std::make_shared<chunkReader>(std::move(p));
}

readers::IOResult chunkReader::Read(std::span<char> buf) {
  std::lock_guard lk(mu_);
  if (auto err = sink_->Err()) return {0, err};
  if (firstRead_) {
    onChunkOpenLocked();
    firstRead_ = false;
  }
  if (ctx_.Done()) return {0, CtxError};
  int64_t left = Length() - totalRead_;
  if (left <= 0) return {0, readers::Eof()};
  size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size())));
  if (want == 0) return {};
  auto r = systemFile_->ReadAt(buf.first(want), chunk_.Start + totalRead_);
  if (r.n > 0) {
    if (md5_ && !hashBroken_) {
      if (totalRead_ == hashed_) {
        md5_->Push(buf.first(r.n));
        md5_->WaitHashed(++pieces_);
        hashed_ += static_cast<int64_t>(r.n);
      } else {
        hashBroken_ = true;
      }
    }
    totalRead_ += static_cast<int64_t>(r.n);
    pushProgress(totalRead_, static_cast<int64_t>(r.n));
  }
  // An early end of a watched file comes back as it is: the body ends short of its declared
  // length, the attempt fails and the next attempt's size check tells why. A stream file has no
  // such check of its size: its end before the chunk's is final.
  if (!lockFile_ && r.n == 0 && r.err == readers::Eof()) return {0, ChunkFileShrank};
  return r;
}

base::FailurePtr chunkReader::Seek(int64_t offset) {
  std::lock_guard lk(mu_);
  if (offset < 0 || offset > Length()) return base::NewFailure("chunkReader.Seek: invalid offset");
  if (offset != totalRead_) pushProgress(offset, offset - totalRead_);
  totalRead_ = offset;
  if (md5_ && offset == 0) {
    md5_ = std::make_unique<misc::md5Lanes::Stream>(*lanes_);
    hashed_ = 0;
    pieces_ = 0;
    hashBroken_ = false;
  } else if (offset != hashed_) {
    hashBroken_ = true;
  }
  return nullptr;
}

std::optional<std::string> chunkReader::SentMD5() {
  std::lock_guard lk(mu_);
  if (!md5_ || hashBroken_ || hashed_ != Length()) return std::nullopt;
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
