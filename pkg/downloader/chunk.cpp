#include <cxxabi.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <typeinfo>

#include "pkg/disk/aligned.h"
#include "pkg/downloader/downloader.h"
#include "pkg/downloader/errors.h"
#include "pkg/downloader/reader.h"
#include "pkg/errors/kinds.h"
#include "pkg/downloader/md5_lanes.h"
#include "pkg/misc/file.h"
#include "pkg/misc/md5.h"
#include "pkg/transport/clients.h"

namespace vusk::downloader {

namespace {

// What the hashing takes at a time, and how many such slots a chunk's stream may fill ahead of
// it. Small enough that a slot is still in the core's cache when it is written and hashed.
constexpr size_t kHashSlot = 256 * 1024;
constexpr size_t kHashSlots = 4;

std::string TypeName(const base::Failure& f) {
  const char* mangled = typeid(f).name();
  int status = 0;
  char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string out = status == 0 && plain != nullptr ? plain : mangled;
  std::free(plain);
  return "*" + out;
}

// Direct writes (O_DIRECT) take whole blocks at aligned offsets from aligned memory; 4 KiB
// suits the usual block sizes and page size. They skip the page cache: no copy into it, no wait
// for its write-back (a download beyond the dirty-page limit otherwise goes at the write-back's
// pace), and writes into one file go side by side instead of taking turns.
constexpr auto kDirectAlign = static_cast<int64_t>(disk::kDirectAlign);

bool Aligned(int64_t n) { return n % kDirectAlign == 0; }

// The positional writer of one chunk: bytes go at the chunk's start plus what was written, and
// each write is reported to the run's progress queue. Whole aligned blocks go direct when the
// writer was opened so and the file system takes it; everything else goes through the pooled
// file, one write of the file at a time.
class chunkWriter {
 public:
  chunkWriter(const base::Context& ctx, transfer::PooledFile& file, std::mutex& fileWrites,
              const chunks::Chunk& chunk, const chunkReport& report, bool direct)
      : ctx_(ctx), file_(file), fileWrites_(fileWrites), chunk_(chunk), report_(report) {
    if (direct && Aligned(chunk.Start)) {
      // Refused where the file system has no direct writes: then every write is buffered.
      auto [f, err] = misc::OpenFile(file.Path(), O_WRONLY | O_DIRECT | O_NOFOLLOW, 0);
      if (!err) direct_ = std::move(f);
    }
  }

  bool Direct() const { return direct_.IsOpen(); }

  base::FailurePtr Write(std::span<const char> buf) {
    if (ctx_.Done()) return std::make_shared<errors::ContextError>();
    const int64_t at = chunk_.Start + totalWritten_;
    size_t n = 0;
    base::FailurePtr err;
    if (const size_t blocks = buf.size() / kDirectAlign * kDirectAlign;
        blocks > 0 && direct_.IsOpen() && Aligned(at) &&
        Aligned(static_cast<int64_t>(reinterpret_cast<uintptr_t>(buf.data())))) {
      auto direct = writeDirect(buf.first(blocks), at);
      n = direct.n;
      err = std::move(direct.err);
    }
    if (!err && n < buf.size()) {
      std::lock_guard lk(fileWrites_);
      auto [more, moreErr] = file_.WriteAt(buf.subspan(n), at + static_cast<int64_t>(n));
      n += more;
      err = moreErr;
    }
    if (n > 0) {
      totalWritten_ += static_cast<int64_t>(n);
      if (report_.progressQueue) {
        report_.progressQueue->Push(progress::FileProgress{.ItemID = report_.itemID,
                                                           .Chunk = chunk_,
                                                           .ChunkID = report_.chunkID,
                                                           .ChunkProgress = totalWritten_,
                                                           .Progress = static_cast<int64_t>(n)});
      }
    }
    if (err) return errors::NewDiskError(err->Message());
    if (n < buf.size()) return errors::NewDiskError("short write");
    return nullptr;
  }

 private:
  // Stops at a short write (its rest is no longer aligned) or a failure. A refusal of the
  // alignment itself ends the direct writes and is no failure: the buffered way takes over.
  readers::IOResult writeDirect(std::span<const char> buf, int64_t at) {
    if (file_.Closed()) return {0, transfer::ErrFileClosed()};
    size_t done = 0;
    while (done < buf.size()) {
      const ssize_t n = ::pwrite(direct_.Fd(), buf.data() + done, buf.size() - done,
                                 static_cast<off_t>(at + static_cast<int64_t>(done)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EINVAL) {
        (void)direct_.Close();
        break;
      }
      if (n < 0) return {done, misc::NewPathError("write", file_.Path(), errno)};
      done += static_cast<size_t>(n);
      if (!Aligned(static_cast<int64_t>(done))) break;
    }
    return {done, nullptr};
  }

  const base::Context& ctx_;
  transfer::PooledFile& file_;
  std::mutex& fileWrites_;
  misc::File direct_;
  chunks::Chunk chunk_;
  const chunkReport& report_;
  int64_t totalWritten_ = 0;
};


errors::ErrorPtr MapCopyFailure(const base::FailurePtr& err, const chunks::Chunk& chunk,
                                logging::Logger& logger) {
  if (base::As<errors::ContextError>(err)) return errors::ErrContextCancelled;
  if (base::As<errors::NetworkForbiddenError>(err)) return errors::New(err, errors::kCodeForbidden);
  if (base::As<errors::NetworkError>(err)) return errors::New(err, errors::kCodeNetwork);
  if (base::As<errors::DiskError>(err)) {
    if (std::string_view(err->Message()).ends_with("no space left on device"))
      return errors::New(err, errors::kCodeNoSpace);
    return errors::New(err, errors::kCodeDiskWrite);
  }
  if (std::string_view(err->Message()).ends_with("no space left on device"))
    return errors::New(err, errors::kCodeNoSpace);
  logger.Debugf("generic download error {} encountered for chunk {}-{}: {}", TypeName(*err), chunk.Start,
                chunk.End, err);
  return errors::New(err, errors::kCodeNetwork);
}

}  // namespace

errors::ErrorPtr checkWriteMode(disk::DiskWriteMode mode) {
  if (mode == disk::kDiskWriteModeParallel || mode == disk::kDiskWriteModeSerial) return nullptr;
  return errors::New(fmt::format("unknown disk write mode {}", mode), errors::kCodeBadWriteMode);
}

errors::Result<chunkCopy> downloadChunk(const base::Context& ctx, const transport::ClientPtr& httpClient,
                                        const std::string& url, const chunks::Chunk& chunk,
                                        transfer::PooledFile& file, std::mutex& fileWrites,
                                        size_t bufferSize, md5Lanes& lanes, logging::Logger& logger,
                                        const chunkReport& report) {
  resumingURLReader reader(ctx, httpClient, url, chunk, report.chunkValues);
  // Parallel disks get direct writes; serial ones keep their large buffered writes.
  chunkWriter writer(ctx, file, fileWrites, chunk, report, bufferSize == 0 && chunk.Size() >= kDirectAlign);
  // The stream passes through a ring of slots: a full slot is hashed by the engine's hashing
  // lanes while the next ones fill. Bytes are written a slot at a time (direct writes, and
  // serial disks, whose slot is bufferSize) or as they arrive (buffered on parallel disks). A
  // read may span slots, so that it can take a whole receive of the storage client.
  const int64_t slot = std::min<int64_t>(static_cast<int64_t>(std::max(kHashSlot, bufferSize)), chunk.Size());
  const int64_t slots = slot >= chunk.Size() ? 1 : bufferSize > 0 ? 2 : kHashSlots;
  const int64_t ringSize = slot * slots;
  const disk::AlignedBuffer ringMemory = disk::NewAlignedBuffer(static_cast<size_t>(ringSize));
  char* const ring = ringMemory.get();
  md5Lanes::Stream md5(lanes);  // after the ring: waits for its pieces before the ring goes
  chunkCopy out;
  // Counted in bytes of the stream; slot k of the stream sits at (k % slots) * slot.
  int64_t total = 0;    // received
  int64_t written = 0;  // written
  int64_t pushed = 0;   // slots handed to the hasher
  base::FailurePtr failure;
  auto writeUpTo = [&](int64_t upTo) {
    if (written >= upTo) return true;
    const char* from = ring + written % ringSize;
    failure = writer.Write(std::span<const char>(from, static_cast<size_t>(upTo - written)));
    written = upTo;
    return failure == nullptr;
  };
  for (bool end = false; !end;) {
    const int64_t at = total % ringSize;
    const int64_t want =
        std::min<int64_t>(static_cast<int64_t>(transport::kDownloadStorageReceiveBuffer), ringSize - at);
    // The slots the read lands in must have been hashed: slot k reuses slot k - slots.
    if (const int64_t last = (total + want - 1) / slot; last >= slots)
      md5.WaitHashed(static_cast<uint64_t>(last - slots + 1));
    auto [n, err] = reader.Read(std::span<char>(ring + at, static_cast<size_t>(want)));
    total += static_cast<int64_t>(n);
    if (err && err != readers::Eof()) {
      failure = err;
      break;
    }
    end = err == readers::Eof();
    const int64_t unit = bufferSize > 0 || writer.Direct() ? slot : 1;
    if (!writeUpTo(end ? total : total / unit * unit)) break;
    for (; (pushed + 1) * slot <= total || (end && pushed * slot < total); ++pushed) {
      const int64_t from = pushed * slot;
      md5.Push(std::span<const char>(ring + from % ringSize,
                                     static_cast<size_t>(std::min(slot, total - from))));
    }
  }
  out.copied = total;
  reader.Close();
  if (failure) return MapCopyFailure(failure, chunk, logger);
  out.md5 = md5.Hex();
  return out;
}

std::pair<std::string, base::FailurePtr> md5PooledFileChunk(const base::Context& ctx,
                                                            transfer::PooledFile& file,
                                                            const chunks::Chunk& chunk) {
  misc::ChunkSource src{
      .readAt = [&file](std::span<char> buf, int64_t offset) { return file.ReadAt(buf, offset); },
      .sync = [&file] { return file.Sync(); },
  };
  return misc::MD5ChunkAt(ctx, src, chunk, true);
}

}  // namespace vusk::downloader
