#include <cxxabi.h>
#include <fmt/format.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>
#include <typeinfo>

#include "engine/downloader/downloader.h"
#include "engine/downloader/errors.h"
#include "engine/downloader/file_writer.h"
#include "engine/downloader/reader.h"
#include "net/transport/clients.h"
#include "pkg/errors/error.h"
#include "pkg/errors/kinds.h"
#include "pkg/files/file.h"
#include "pkg/md5/md5.h"
#include "pkg/md5/md5_lanes.h"

namespace vusk::downloader {

namespace {

// What the hashing takes at a time, and how many such slots a chunk's stream may fill ahead of
// it. A slot is small enough to be still in a cache when it is written and hashed; the ring is
// deep enough that the hashing lanes seldom wait for a stream, since MD5 is what bounds a fast
// download.
constexpr size_t kHashSlot = 256 * 1024;
constexpr size_t kHashSlots = 16;

std::string TypeName(const base::Failure& f) {
  const char* mangled = typeid(f).name();
  int status = 0;
  char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string out = status == 0 && plain != nullptr ? plain : mangled;
  std::free(plain);
  return "*" + out;
}

void* mapAnonymous(size_t size) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

std::atomic<void* (*)(size_t)> ringMap{mapAnonymous};

// Below this a ring comes from the heap: unmapping even one page stops every thread of the
// process for the flush of its address translations, which for a package of small files cost
// more than their bytes.
constexpr size_t kHeapRing = 64 * 1024;

// A chunk's ring comes straight from the kernel and goes back to it with the chunk: the
// allocator would keep the freed rings of every job's thread. Memory that cannot be had fails
// the chunk, not the process.
class ringMemory {
 public:
  explicit ringMemory(size_t size)
      : size_(size),
        heap_(size < kHeapRing && ringMap.load() == mapAnonymous),
        p_(heap_ ? std::malloc(size) : ringMap.load()(size)) {}
  ~ringMemory() {
    if (p_ == nullptr) return;
    if (heap_) {
      std::free(p_);
    } else {
      ::munmap(p_, size_);
    }
  }
  ringMemory(const ringMemory&) = delete;
  ringMemory& operator=(const ringMemory&) = delete;
  char* get() const { return static_cast<char*>(p_); }

 private:
  size_t size_;
  bool heap_;
  void* p_;
};

// Each span of a chunk starts going to the disk as soon as it is written.
constexpr int64_t kWritebackSpan = int64_t{8} << 20;

// The positional writer of one chunk: bytes go at the chunk's start plus what was written, and
// each write is reported to the run's progress queue.
class chunkWriter {
 public:
  chunkWriter(const base::Context& ctx, transfer::PooledFile& file, const chunks::Chunk& chunk,
              const chunkReport& report)
      : ctx_(ctx), file_(file), chunk_(chunk), report_(report) {}

  base::FailurePtr Write(std::span<const char> buf) {
    if (ctx_.Done()) return std::make_shared<errors::ContextError>();
    auto [n, err] = file_.WriteAt(buf, chunk_.Start + totalWritten_);
    if (n > 0) {
      const int64_t before = totalWritten_;
      totalWritten_ += static_cast<int64_t>(n);
      // Each whole span written goes to the disk at once, so the flush before pieces are stored
      // verified waits for the last span only instead of for every page at once.
      const int64_t from = before / kWritebackSpan * kWritebackSpan;
      if (const int64_t to = totalWritten_ / kWritebackSpan * kWritebackSpan; to > from) {
        file_.StartWriteback(chunk_.Start + from, to - from);
      }
      if (report_.progressQueue) {
        report_.progressQueue->Push(progress::FileProgress{.ItemID = report_.itemID,
                                                           .Chunk = chunk_,
                                                           .ChunkID = report_.chunkID,
                                                           .ChunkProgress = totalWritten_,
                                                           .Progress = static_cast<int64_t>(n)});
      }
    }
    // Passed on as the system gave it: only a full disk has a code of its own.
    if (err) return err;
    if (n < buf.size()) return errors::NewDiskError("short write");
    return nullptr;
  }

 private:
  const base::Context& ctx_;
  transfer::PooledFile& file_;
  chunks::Chunk chunk_;
  const chunkReport& report_;
  int64_t totalWritten_ = 0;
};

// Whether the system refused a write for want of space; a text that only reads so, from a peer
// above all, is not.
bool diskIsFull(const base::FailurePtr& err) {
  auto sys = base::As<files::ErrnoError>(err);
  return sys && sys->Code() == ENOSPC;
}

errors::ErrorPtr MapCopyFailure(const base::FailurePtr& err, const chunks::Chunk& chunk,
                                logging::Logger& logger) {
  if (base::As<errors::ContextError>(err)) return errors::ErrContextCancelled;
  if (base::As<errors::NetworkForbiddenError>(err)) return errors::New(err, errors::kCodeForbidden);
  if (base::As<errors::NetworkError>(err)) return errors::New(err, errors::kCodeNetwork);
  if (diskIsFull(err)) return errors::New(err, errors::kCodeNoSpace);
  if (base::As<errors::DiskError>(err)) return errors::New(err, errors::kCodeDiskWrite);
  logger.Debugf("generic download error {} encountered for chunk {}-{}: {}", TypeName(*err), chunk.Start,
                chunk.End, err);
  return errors::New(err, errors::kCodeNetwork);
}

}  // namespace

void setRingMapForTesting(void* (*map)(size_t size)) { ringMap = map != nullptr ? map : mapAnonymous; }

errors::ErrorPtr checkWriteMode(disk::DiskWriteMode mode) {
  if (mode == disk::kDiskWriteModeParallel || mode == disk::kDiskWriteModeSerial) return nullptr;
  return errors::New(fmt::format("unknown disk write mode {}", mode), errors::kCodeBadWriteMode);
}

errors::Result<chunkCopy> downloadChunk(const base::Context& ctx, const transport::ClientPtr& httpClient,
                                        const std::string& url, const chunks::Chunk& chunk,
                                        transfer::PooledFile& file, size_t bufferSize, md5Lanes& lanes,
                                        fileWriter* fileWrites, logging::Logger& logger,
                                        const chunkReport& report) {
  resumingURLReader reader(ctx, httpClient, url, chunk, report.chunkValues);
  chunkWriter writer(ctx, file, chunk, report);
  // The stream passes through a ring of slots: a full slot is hashed by the engine's hashing
  // lanes while the next ones fill, and written by the file's writer (on serial disks the slot
  // is bufferSize). A read may span slots, so that it can take a whole receive of the storage
  // client.
  const int64_t slot = std::min<int64_t>(static_cast<int64_t>(std::max(kHashSlot, bufferSize)), chunk.Size());
  const int64_t slots = slot >= chunk.Size() ? 1 : bufferSize > 0 ? 2 : kHashSlots;
  const int64_t ringSize = slot * slots;
  // A full ring waits until a quarter of it is free, not for each slot.
  const int64_t slack = slots / 4;
  const ringMemory memory(static_cast<size_t>(ringSize));
  char* const ring = memory.get();
  if (ring == nullptr) {
    return MapCopyFailure(
        errors::NewDiskError(
            fmt::format("failed to allocate a chunk buffer of {} bytes: cannot allocate memory", ringSize)),
        chunk, logger);
  }
  // After the ring: both wait for their pieces before the ring goes.
  md5Lanes::Stream md5(lanes, static_cast<uint64_t>(chunk.Size()));
  fileWriter::Stream writes(fileWrites,
                            [&writer](std::span<const char> piece) { return writer.Write(piece); });
  chunkCopy out;
  // Counted in bytes of the stream; slot k of the stream sits at (k % slots) * slot.
  int64_t total = 0;    // received
  int64_t written = 0;  // written
  int64_t pushed = 0;   // slots handed to the hasher
  base::FailurePtr failure;
  for (bool end = false; !end;) {
    const int64_t at = total % ringSize;
    const int64_t want =
        std::min<int64_t>(static_cast<int64_t>(transport::kDownloadStorageReceiveBuffer), ringSize - at);
    // The slots the read lands in must have been hashed and written: slot k reuses slot k - slots.
    if (const int64_t last = (total + want - 1) / slot; last >= slots)
      md5.WaitHashed(static_cast<uint64_t>(last - slots + 1), static_cast<uint64_t>(slack));
    if (total + want > ringSize) {
      failure = writes.WaitWritten(total + want - ringSize, slack * slot);
      if (failure) break;
    }
    auto [n, err] = reader.Read(std::span<char>(ring + at, static_cast<size_t>(want)));
    total += static_cast<int64_t>(n);
    if (err && err != readers::Eof()) {
      failure = err;
      break;
    }
    end = err == readers::Eof();
    // Whole slots go to the writer; the stream's last bytes when it ends.
    if (const int64_t upTo = end ? total : total / slot * slot; upTo > written) {
      writes.Push(std::span<const char>(ring + written % ringSize, static_cast<size_t>(upTo - written)));
      written = upTo;
    }
    for (; (pushed + 1) * slot <= total || (end && pushed * slot < total); ++pushed) {
      const int64_t from = pushed * slot;
      md5.Push(
          std::span<const char>(ring + from % ringSize, static_cast<size_t>(std::min(slot, total - from))));
    }
  }
  if (!failure) failure = writes.Finish();
  out.copied = total;
  errors::Ignore(reader.Close(), "the copy's own failure decides the chunk");
  if (failure) return MapCopyFailure(failure, chunk, logger);
  out.md5 = md5.Hex();
  return out;
}

base::Result<std::string> md5PooledFileChunk(const base::Context& ctx, transfer::PooledFile& file,
                                             const chunks::Chunk& chunk) {
  md5::ChunkSource src{
      .readAt = [&file](std::span<char> buf, int64_t offset) { return file.ReadAt(buf, offset); },
      .sync = [&file] { return file.Sync(); },
  };
  return md5::MD5ChunkAt(ctx, src, chunk, true);
}

}  // namespace vusk::downloader
