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
#include "pkg/misc/md5.h"

namespace vusk::downloader {

namespace {

constexpr size_t kReadSize = 256 * 1024;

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
  if (base::As<errors::NetworkForbiddenError>(err)) return errors::New(err, kCodeForbidden);
  if (base::As<errors::NetworkError>(err)) return errors::New(err, kCodeNetwork);
  if (base::As<errors::DiskError>(err)) {
    if (std::string_view(err->Message()).ends_with("no space left on device"))
      return errors::New(err, kCodeNoSpace);
    return errors::New(err, kCodeDiskWrite);
  }
  if (std::string_view(err->Message()).ends_with("no space left on device"))
    return errors::New(err, kCodeNoSpace);
  logger.Debugf("generic download error {} encountered for chunk {}-{}: {}", TypeName(*err), chunk.Start,
                chunk.End, err);
  return errors::New(err, kCodeNetwork);
}

}  // namespace

errors::ErrorPtr checkWriteMode(disk::DiskWriteMode mode) {
  if (mode == disk::kDiskWriteModeParallel || mode == disk::kDiskWriteModeSerial) return nullptr;
  return errors::New(fmt::format("unknown disk write mode {}", mode), kCodeBadWriteMode);
}

errors::Result<chunkCopy> downloadChunk(const base::Context& ctx, const transport::ClientPtr& httpClient,
                                        const std::string& url, const chunks::Chunk& chunk,
                                        transfer::PooledFile& file, size_t bufferSize,
                                        logging::Logger& logger, const chunkReport& report) {
  resumingURLReader reader(ctx, httpClient, url, chunk, report.chunkValues);
  chunkWriter writer(ctx, file, chunk, report);
  misc::MD5Hash md5;
  // Gathered bytes for serial disks; straight through otherwise. Never more than bufferSize.
  std::vector<char> buf(std::max(kReadSize, bufferSize));
  size_t held = 0;
  chunkCopy out;
  auto flush = [&]() -> base::FailurePtr {
    if (held == 0) return nullptr;
    auto err = writer.Write(std::span<const char>(buf.data(), held));
    held = 0;
    return err;
  };
  base::FailurePtr failure;
  for (;;) {
    size_t room = buf.size() - held;
    if (room < kReadSize && held > 0) {
      if ((failure = flush())) break;
      room = buf.size();
    }
    auto [n, err] = reader.Read(std::span<char>(buf.data() + held, std::min(room, kReadSize)));
    if (n > 0) {
      md5.Update(std::span<const char>(buf.data() + held, n));
      held += n;
      out.copied += static_cast<int64_t>(n);
      if (bufferSize == 0) {
        if ((failure = flush())) break;
      }
    }
    if (err == readers::Eof()) break;
    if (err) {
      failure = err;
      break;
    }
  }
  if (!failure) failure = flush();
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
