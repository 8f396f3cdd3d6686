#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "pkg/base/context.h"
#include "pkg/base/failure.h"
#include "pkg/base/result.h"
#include "pkg/files/file.h"
#include "pkg/readers/reader.h"

namespace vusk::transfer {

// "file already closed": the failure of every use of a pooled file after the pool closed it.
const base::FailurePtr& ErrFileClosed();

class PooledFile;
using PooledFilePtr = std::shared_ptr<PooledFile>;

// A file opened by a pool, shared by the pool and the job that holds it. The descriptor stays
// open for as long as anybody holds the file; once the pool has closed the handle, every use
// fails with ErrFileClosed() instead of reaching a descriptor number that may name another file.
class PooledFile {
 public:
  PooledFile(files::File file, std::string path) : file_(std::move(file)), path_(std::move(path)) {}
  PooledFile(const PooledFile&) = delete;
  PooledFile& operator=(const PooledFile&) = delete;

  const std::string& Path() const { return path_; }
  bool Closed() const { return closed_.load(std::memory_order_acquire); }

  // Reads until buf is full or the file ends; the end gives readers::Eof() with the bytes read.
  readers::IOResult ReadAt(std::span<char> buf, int64_t offset);
  // Writes all of buf at offset unless the system refuses.
  readers::IOResult WriteAt(std::span<const char> buf, int64_t offset);
  // Flushes the file's data to the disk.
  base::FailurePtr Sync();
  // Starts writing back the range's written pages without waiting for them: a later flush then
  // finds less to write. Only a hint; what it cannot do is left to that flush.
  void StartWriteback(int64_t offset, int64_t length);

 private:
  friend class DefaultFileHandleManager;
  // Takes a handle out of use. When the pool holds the only reference the descriptor is closed
  // at once and a failure reported; otherwise it closes when the last holder lets go.
  static base::FailurePtr Retire(PooledFilePtr file);
  base::FailurePtr closedFailure(const char* op) const;

  files::File file_;
  const std::string path_;
  std::atomic<bool> closed_ = false;
};

// What GetFile hands out: the file, the id to release it by, or the failure.
struct FileHandleLease {
  PooledFilePtr File;
  std::string HandleID;
  base::FailurePtr Err;
};

// How the pool opens an item's file: the path, the pool's flags and permission bits. An empty
// one opens the path as it stands (files::OpenFile).
using FileOpener = std::function<base::Result<files::File>(const std::string& path, int flags, mode_t perm)>;
// Whether the file found at path (its statx, no link followed) is the one the engine made; the
// failure says why not.
using FileCheck = std::function<base::FailurePtr(const std::string& path, const struct statx& st)>;

// A bounded pool of open files for the chunk jobs of one engine: consecutive chunks of one item
// reuse its open file, and the number of open files stays bounded.
class FileHandleManager {
 public:
  virtual ~FileHandleManager() = default;

  // Closes every handle of the item and path, free or held, and forgets them. A held one closes
  // for good when its holder lets go; the holder's later uses fail with ErrFileClosed().
  virtual base::FailurePtr CloseFile(const std::string& itemID, const std::string& itemPath) = 0;
  // A free handle of the item and path, else a new one while there is room, else a free handle
  // of any item replaced; never waits. The caller gives it back with ReleaseFileHandle and does
  // not close the file itself. A new file is opened with open; a free handle is reused as it is.
  virtual FileHandleLease GetFile(const base::Context& ctx, const std::string& itemID,
                                  const std::string& itemPath, const FileOpener& open) = 0;
  FileHandleLease GetFile(const base::Context& ctx, const std::string& itemID, const std::string& itemPath) {
    return GetFile(ctx, itemID, itemPath, FileOpener());
  }
  // Marks the handle free; an unknown id is ignored.
  virtual void ReleaseFileHandle(const std::string& handleID) = 0;
  // Open handles above the new maximum stay open; no new one is opened until there is room.
  virtual void SetMaxFileHandles(uint32_t max) = 0;
  // Afterwards GetFile always fails, and so does CloseFile of an item that has handles.
  virtual void Stop() = 0;
};

using FileHandleManagerPtr = std::shared_ptr<FileHandleManager>;

class DefaultFileHandleManager final : public FileHandleManager {
 public:
  DefaultFileHandleManager(int fileFlag, mode_t filePerm, uint32_t maxFileHandles);
  DefaultFileHandleManager(const DefaultFileHandleManager&) = delete;
  DefaultFileHandleManager& operator=(const DefaultFileHandleManager&) = delete;

  base::FailurePtr CloseFile(const std::string& itemID, const std::string& itemPath) override;
  using FileHandleManager::GetFile;
  FileHandleLease GetFile(const base::Context& ctx, const std::string& itemID, const std::string& itemPath,
                          const FileOpener& open) override;
  void ReleaseFileHandle(const std::string& handleID) override;
  void SetMaxFileHandles(uint32_t max) override;
  void Stop() override;

  // How many handles are open (held or free).
  size_t Len() const;

 private:
  struct FileHandle {
    std::string id;
    std::string itemID;
    std::string itemPath;
    bool available = false;
    PooledFilePtr file;
  };

  // Callers hold mu_.
  FileHandleLease createHandle(const base::Context& ctx, const std::string& itemID,
                               const std::string& itemPath, const FileOpener& open);
  base::FailurePtr removeHandle(const base::Context& ctx, const std::string& handleID);
  bool done(const base::Context& ctx) const { return ctx_.Done() || ctx.Done(); }

  base::Context ctx_;
  base::CancelFunc cancelContext_;
  mutable std::mutex mu_;
  const int fileFlag_;
  const mode_t filePerm_;
  std::vector<FileHandle> fileHandles_;  // in creation order
  uint32_t maxFileHandles_;
};

// The pool's flags and permission bits go to every open(2) it makes.
FileHandleManagerPtr NewFileHandleManager(int fileFlag, mode_t filePerm, uint32_t maxFileHandles);

}  // namespace vusk::transfer
