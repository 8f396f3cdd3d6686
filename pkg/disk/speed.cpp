#include "pkg/disk/speed.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "pkg/disk/aligned.h"
#include "pkg/disk/fd.h"
#include "pkg/errors/error.h"

namespace vusk::disk {

namespace {

// Direct I/O needs buffers, lengths and offsets aligned to the logical block size.
constexpr size_t kAlign = kDirectAlign;
constexpr size_t kWritePiece = 32 * 1024;
constexpr size_t kReadPiece = 8 * 1024;

base::FailurePtr Wrap(const char* prefix, const base::FailurePtr& cause) {
  return base::WrapFailure(prefix + base::Message(cause), cause);
}

// A file opened through the direct-I/O opener.
struct DirectFile {
  Fd fd;
  bool direct = false;

  DirectFile() = default;
  DirectFile(DirectFile&&) = default;
  DirectFile& operator=(DirectFile&&) = default;

  // For a transfer that breaks the alignment rules: the rest goes through the cache.
  void DropDirect() {
    if (!direct) return;
    int fl = ::fcntl(fd.get(), F_GETFL);
    if (fl >= 0) ::fcntl(fd.get(), F_SETFL, fl & ~O_DIRECT);
    direct = false;
  }
  ~DirectFile() {
    if (fd.valid() && !direct) ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
  }
};

// Opens `path` (never through a link) and switches the page cache off for the descriptor.
// A file system without direct I/O (tmpfs) gets the cache dropped by advice instead.
base::Result<DirectFile> OpenDirect(const std::string& path, int flags) {
  DirectFile f;
  f.fd = Fd(::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0777));
  if (!f.fd.valid()) return {std::move(f), ErrnoFailure("open", path, errno)};
  int fl = ::fcntl(f.fd.get(), F_GETFL);
  if (fl >= 0 && ::fcntl(f.fd.get(), F_SETFL, fl | O_DIRECT) == 0) {
    f.direct = true;
  } else if (fl < 0 || errno != EINVAL) {
    int e = errno;
    return {DirectFile{}, ErrnoFailure("fcntl", path, e)};
  } else {
    ::posix_fadvise(f.fd.get(), 0, 0, POSIX_FADV_DONTNEED);
  }
  return {std::move(f), nullptr};
}

// What a test's pieces check before each read or write: the caller's context (through a
// child the test may cancel) and the test's time limit.
struct Limit {
  base::Context ctx;
  base::Clock::time_point deadline;

  base::FailurePtr Err() const {
    if (auto err = ctx.Err()) return err;
    if (base::Clock::now() >= deadline) return base::DeadlineExceeded();
    return nullptr;
  }
};

struct ChunkResult {
  int64_t bytes = 0;
  base::FailurePtr err;
  bool direct = true;
};

base::FailurePtr FillRandom(char* buf, size_t n) {
  while (n > 0) {
    ssize_t got = ::getrandom(buf, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return ErrnoFailure("getrandom", "", errno);
    }
    buf += got;
    n -= static_cast<size_t>(got);
  }
  return nullptr;
}

base::Result<DirectFile> OpenAt(const std::string& path, int flags, int64_t index, int64_t chunk_size) {
  auto [f, err] = OpenDirect(path, flags);
  if (err) return {DirectFile{}, Wrap("failed to open file: ", err)};
  off_t offset = static_cast<off_t>(index * chunk_size);
  if (::lseek(f.fd.get(), offset, SEEK_SET) < 0) {
    return {DirectFile{}, Wrap("failed to seek file: ", ErrnoFailure("seek", path, errno))};
  }
  if (offset % static_cast<off_t>(kAlign) != 0) f.DropDirect();
  return {std::move(f), nullptr};
}

// Copies chunk_size random bytes into chunk `index`, checking ctx before every piece.
ChunkResult WriteChunk(const Limit& ctx, const std::string& path, int64_t index, int64_t chunk_size) {
  auto [f, err] = OpenAt(path, O_WRONLY, index, chunk_size);
  if (err) return {0, err, true};
  AlignedBuffer buf = NewAlignedBuffer(kWritePiece);
  int64_t written = 0;
  while (written < chunk_size) {
    if (auto e = ctx.Err()) return {written, e, f.direct};
    size_t n = static_cast<size_t>(std::min<int64_t>(kWritePiece, chunk_size - written));
    if (auto e = FillRandom(buf.get(), n)) return {written, e, f.direct};
    if (n % kAlign != 0) f.DropDirect();
    size_t done = 0;
    while (done < n) {
      ssize_t w = ::write(f.fd.get(), buf.get() + done, n - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        return {written + static_cast<int64_t>(done), ErrnoFailure("write", path, errno), f.direct};
      }
      done += static_cast<size_t>(w);
    }
    written += static_cast<int64_t>(n);
  }
  return {written, nullptr, f.direct};
}

// Reads at most chunk_size bytes of chunk `index` and discards them; the end of the file ends
// the read without failure.
ChunkResult ReadChunk(const Limit& ctx, const std::string& path, int64_t index, int64_t chunk_size) {
  auto [f, err] = OpenAt(path, O_RDONLY, index, chunk_size);
  if (err) return {0, err, true};
  AlignedBuffer buf = NewAlignedBuffer(kReadPiece);
  int64_t read_total = 0;
  while (read_total < chunk_size) {
    if (auto e = ctx.Err()) return {read_total, e, f.direct};
    size_t want = static_cast<size_t>(std::min<int64_t>(kReadPiece, chunk_size - read_total));
    // A direct read must ask for whole blocks; what lies past the chunk is not counted.
    size_t ask = f.direct ? (want + kAlign - 1) / kAlign * kAlign : want;
    ssize_t got = ::read(f.fd.get(), buf.get(), ask);
    if (got < 0) {
      if (errno == EINTR) continue;
      return {read_total, ErrnoFailure("read", path, errno), f.direct};
    }
    if (got == 0) break;
    read_total += std::min<int64_t>(got, static_cast<int64_t>(want));
  }
  return {read_total, nullptr, f.direct};
}

using ChunkFn = ChunkResult (*)(const Limit&, const std::string&, int64_t, int64_t);

// The time limit of a test passing is its normal end; the caller's context ending is not.
bool IsTimeLimit(const base::FailurePtr& err, const base::Context& parent) {
  return base::Is(err, base::DeadlineExceeded()) && !parent.Done();
}

Measurement Failed(base::FailurePtr err) {
  Measurement m;
  m.err = std::move(err);
  return m;
}

Measurement Serial(ChunkFn fn, const char* prefix, const base::Context& ctx, const std::string& path,
                   int64_t size, base::Duration limit) {
  auto start = base::Clock::now();
  ChunkResult r = fn(Limit{ctx, start + limit}, path, 0, size);
  auto elapsed = base::Clock::now() - start;
  if (r.err && !IsTimeLimit(r.err, ctx)) return Failed(Wrap(prefix, r.err));
  Measurement m;
  m.elapsed = elapsed;
  m.bytes = r.bytes;
  m.direct = r.direct;
  return m;
}

Measurement Parallel(ChunkFn fn, const char* prefix, const base::Context& ctx, const std::string& path,
                     int64_t chunk_size, int64_t workers, base::Duration limit) {
  auto start = base::Clock::now();
  // The first failure ends the other tasks through this child of the caller's context.
  auto [tctx, cancel] = base::WithCancel(ctx);
  const Limit tlimit{tctx, start + limit};
  std::atomic<int64_t> total{0};
  std::atomic<bool> all_direct{true};
  std::mutex mu;
  base::FailurePtr first;
  {
    std::vector<std::jthread> tasks;
    for (int64_t i = 0; i < workers; ++i) {
      tasks.emplace_back([&, i, cancel = cancel] {
        ChunkResult r = fn(tlimit, path, i, chunk_size);
        total += r.bytes;
        if (!r.direct) all_direct = false;
        if (r.err && !IsTimeLimit(r.err, ctx)) {
          {
            std::lock_guard lock(mu);
            if (!first) first = r.err;
          }
          cancel();
        }
      });
    }
  }
  auto elapsed = base::Clock::now() - start;
  cancel();
  if (first) return Failed(Wrap(prefix, first));
  Measurement m;
  m.elapsed = elapsed;
  m.bytes = total;
  m.direct = all_direct;
  return m;
}

}  // namespace

base::Result<CreatedFile> CreateDirectIOFile(const std::string& path) {
  auto fail = [&](const base::FailurePtr& cause) {
    return base::Result<CreatedFile>{
        CreatedFile{},
        base::WrapFailure("failed to create write test file " + path + ": " + cause->Message(), cause)};
  };
  // Only a new file: the test must never write into, or later delete, a file it did not make.
  CreatedFile created{path,
                      Fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0777))};
  if (!created.fd.valid()) return fail(ErrnoFailure("open", path, errno));
  int fl = ::fcntl(created.fd.get(), F_GETFL);
  if (fl < 0 || (::fcntl(created.fd.get(), F_SETFL, fl | O_DIRECT) != 0 && errno != EINVAL)) {
    auto err = ErrnoFailure("fcntl", path, errno);
    errors::Ignore(RemoveCreatedFile(created), "the fcntl failure is the one reported");
    return fail(err);
  }
  return {std::move(created), nullptr};
}

base::FailurePtr RemoveCreatedFile(CreatedFile& file) {
  if (!file.fd.valid())
    return base::NewFailure("remove " + file.path + ": not a test file this agent created");
  // The open descriptor keeps the inode alive, so no other file can carry its number.
  Fd held = std::move(file.fd);
  struct stat ours {
  }, there{};
  if (::fstat(held.get(), &ours) != 0) return ErrnoFailure("remove", file.path, errno);
  if (::lstat(file.path.c_str(), &there) != 0) return ErrnoFailure("remove", file.path, errno);
  if (ours.st_dev != there.st_dev || ours.st_ino != there.st_ino) {
    return base::NewFailure("remove " + file.path + ": not the test file this agent created");
  }
  if (::unlink(file.path.c_str()) != 0) return ErrnoFailure("remove", file.path, errno);
  return nullptr;
}

Measurement PerformSerialDiskWriteTest(const base::Context& ctx, const std::string& path, int64_t size,
                                       base::Duration limit) {
  return Serial(WriteChunk, "failed to execute serial disk write test: ", ctx, path, size, limit);
}

Measurement PerformParallelDiskWriteTest(const base::Context& ctx, const std::string& path,
                                         int64_t chunk_size, int64_t workers, base::Duration limit) {
  return Parallel(WriteChunk, "failed to execute parallel write test: ", ctx, path, chunk_size, workers,
                  limit);
}

Measurement PerformSerialDiskReadTest(const base::Context& ctx, const std::string& path, int64_t size,
                                      base::Duration limit) {
  return Serial(ReadChunk, "failed to execute serial disk read test: ", ctx, path, size, limit);
}

Measurement PerformParallelDiskReadTest(const base::Context& ctx, const std::string& path, int64_t chunk_size,
                                        int64_t workers, base::Duration limit) {
  return Parallel(ReadChunk, "failed to execute parallel read test: ", ctx, path, chunk_size, workers, limit);
}

}  // namespace vusk::disk
