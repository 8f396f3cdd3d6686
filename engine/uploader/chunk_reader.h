#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/filewatcher/watcher.h"
#include "engine/transfer/file_handle_manager.h"
#include "engine/transfer/item.h"
#include "engine/uploader/chunk_errors.h"
#include "net/progress/event_queue.h"
#include "net/transport/request.h"
#include "pkg/base/context.h"
#include "pkg/base/time.h"
#include "pkg/chunks/chunk.h"
#include "pkg/logging/logger.h"
#include "pkg/md5/md5_lanes.h"

namespace vusk::uploader {

struct ChunkReaderParams {
  base::Context ctx{};  // the item's context; once it ends, reads fail
  transfer::ItemPtr item{};
  transfer::PooledFilePtr file{};  // the job's pooled handle; the reader never closes it
  chunks::Chunk chunk{};
  std::string chunkID{};
  std::shared_ptr<progress::EventQueue> progressQueue{};
  filewatcher::WatcherPtr watcher{};
  bool lockFile = true;  // watch the file while it is read
  logging::LoggerPtr logger{};
  // When set, the MD5 of the bytes is kept as they are read, for the storage's ETag.
  std::shared_ptr<md5::md5Lanes> md5Lanes{};
};

// The body of one chunk's storage request: streams the chunk's byte range from the pooled
// handle with positional reads (never the whole chunk in memory),
// reports every read as progress, and can go back to its first byte for another attempt. With
// md5Lanes, the bytes are hashed as they pass on their way out, once: no second read of the
// chunk. The file is then read ahead into slots of the reader's own, as far as the slots are sent
// and hashed; each slot, once read, is hashed (in a lane beside the other jobs' streams) while
// the transport sends the ones before it, so a read waits for the hash only when no slot is free,
// and the lanes for the reader only when the socket takes no more. With
// lockFile, each attempt watches the source file from its first read until the body is closed;
// a removal, write, new file or rename seen meanwhile fails every later read of the reader.
class chunkReader final : public transport::Body {
 public:
  explicit chunkReader(ChunkReaderParams p);
  ~chunkReader() override;

  readers::IOResult Read(std::span<char> buf) override;
  // With lanes, the bytes are handed out where they were read ahead: the transport may send
  // them from there, with no copy of its own.
  bool InPlace() const override { return md5_ != nullptr; }
  transport::InPlaceBytes ReadInPlace(size_t max) override;
  bool CanSeek() const override { return true; }
  base::FailurePtr SeekStart() override { return Seek(0); }
  // Offsets count from the chunk's first byte.
  base::FailurePtr Seek(int64_t offset);
  // Ends this attempt's watch; the file stays open (the job gives it back to the pool).
  base::FailurePtr Close() override;

  int64_t Length() const { return chunk_.End - chunk_.Start + 1; }

  // The MD5 of the chunk as the last attempt read it: set only when that attempt read every
  // byte of the chunk once, in order, from its first (a rewind to the start begins a new digest;
  // any other jump leaves none).
  std::optional<std::string> SentMD5();

 private:
  class watchSink;

  // The checks before every read: how many bytes the next read may give, at most max.
  readers::IOResult readableLocked(size_t max);
  // Counts what a read gave.
  readers::IOResult readDoneLocked(readers::IOResult r);
  // With lanes: where the next bytes are in the slots (at most want), reading ahead into every
  // free slot. They stay there until the slot comes round again.
  std::pair<const char*, readers::IOResult> slotBytesLocked(size_t want);
  // Reads the next piece into its slot and hands it to the lanes; without wait, only if the lanes
  // are done with the slot's last piece. Nothing read: n 0, with the read's failure if it failed.
  readers::IOResult readPieceLocked(bool wait);
  void onChunkOpenLocked();
  void onChunkCloseLocked();
  void pushProgress(int64_t chunkProgress, int64_t progress);
  std::unique_ptr<md5::md5Lanes::Stream> newStream() const {
    return std::make_unique<md5::md5Lanes::Stream>(*lanes_, static_cast<uint64_t>(Length()));
  }

  const base::Context ctx_;
  const transfer::ItemPtr transferItem_;
  const transfer::PooledFilePtr systemFile_;
  const chunks::Chunk chunk_;
  const std::string chunkID_;
  const std::shared_ptr<progress::EventQueue> progressQueue_;
  const filewatcher::WatcherPtr filewatcher_;
  const bool lockFile_;
  const logging::LoggerPtr logger_;

  mutable std::mutex mu_;
  int64_t totalRead_ = 0;
  bool firstRead_ = true;
  bool watching_ = false;
  std::shared_ptr<watchSink> sink_;  // records the first change; lives as long as the reader
  const std::shared_ptr<md5::md5Lanes> lanes_;
  // The read-ahead: slot k of the stream sits at (k % slots) * slotSize; bytes [totalRead_,
  // readAhead_) of the chunk are there, not yet handed out. Before md5_, which must finish with
  // its pieces before they go.
  class slotMemory;
  std::unique_ptr<slotMemory> slots_;
  int64_t readAhead_ = 0;
  const char* slotAt_ = nullptr;                // where the bytes at totalRead_ are, while slotLeft_ > 0
  std::unique_ptr<md5::md5Lanes::Stream> md5_;  // with lanes: of bytes [0, readAhead_) of this attempt
  uint64_t pieces_ = 0;                         // handed to md5_
  uint64_t outPieces_ = 0;                      // pieces handed out (the last one maybe in part)
  size_t slotLeft_ = 0;                         // bytes at slotAt_ not yet handed out
  std::vector<size_t> pieceLen_;                // by slot: the length of the piece in it
  bool hashBroken_ = false;
};

std::shared_ptr<chunkReader> newFileChunkReader(ChunkReaderParams p);

// Whether the file's modification time is the recorded one; a zero time is not known, and
// matches.
inline bool modTimeMatches(const struct stat& st, const base::Time& recorded) {
  return recorded.IsZero() ||
         recorded.UnixNanos() == static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// The check run before every attempt of a chunk's storage request: the item's file still
// exists and still has the item's recorded size.
std::function<base::FailurePtr()> SourceFileCheck(transfer::ItemPtr item);
// The same check for a stream chunk, whose file may grow: it must still hold the chunk's bytes.
std::function<base::FailurePtr()> StreamSourceCheck(transfer::ItemPtr item, chunks::Chunk chunk);

}  // namespace vusk::uploader
