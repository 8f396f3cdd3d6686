#include <cxxabi.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <typeinfo>
#include <vector>

#include "pkg/downloader/downloader.h"
#include "pkg/downloader/errors.h"
#include "pkg/downloader/reader.h"
#include "pkg/errors/kinds.h"
#include "pkg/downloader/md5_lanes.h"
#include "pkg/misc/md5.h"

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
  const base::Context& ctx_;
  transfer::PooledFile& file_;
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
                                        transfer::PooledFile& file, size_t bufferSize, md5Lanes& lanes,
                                        logging::Logger& logger, const chunkReport& report) {
  resumingURLReader reader(ctx, httpClient, url, chunk, report.chunkValues);
  chunkWriter writer(ctx, file, chunk, report);
  // The stream passes through a ring of slots: a full slot is hashed by the engine's hashing
  // lanes while the next ones fill. Bytes are written as they arrive (parallel disks) or a slot
  // at a time (serial disks, whose slot is bufferSize).
  const size_t slot =
      static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(std::max(kHashSlot, bufferSize)), chunk.Size()));
  const size_t slots = static_cast<int64_t>(slot) >= chunk.Size() ? 1 : bufferSize > 0 ? 2 : kHashSlots;
  std::vector<char> ring(slot * slots);
  md5Lanes::Stream md5(lanes);  // after the ring: waits for its pieces before the ring goes
  chunkCopy out;
  uint64_t filled = 0;  // slots handed to the hasher
  size_t held = 0;      // bytes in the current slot
  size_t written = 0;   // of them, written
  base::FailurePtr failure;
  for (bool end = false; !end;) {
    char* piece = ring.data() + (filled % slots) * slot;
    if (held == 0 && filled >= slots) md5.WaitHashed(filled - slots + 1);  // the slot's old bytes
    auto [n, err] = reader.Read(std::span<char>(piece + held, slot - held));
    held += n;
    out.copied += static_cast<int64_t>(n);
    if (err && err != readers::Eof()) {
      failure = err;
      break;
    }
    end = err == readers::Eof();
    if (held == slot || end || bufferSize == 0) {
      if (written < held && (failure = writer.Write(std::span<const char>(piece + written, held - written)))) break;
      written = held;
    }
    if (held == slot || (end && held > 0)) {
      md5.Push(std::span<const char>(piece, held));
      ++filled;
      held = written = 0;
    }
  }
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
