/*
 * Keeps a bounded set of open files and reads and writes them at given offsets. A lease shares the
 * PooledFile with the pool's entry; giving it back by id only marks the entry free, so the next
 * chunk of the same item finds the file open. Closing goes through PooledFile::Retire, which
 * raises a flag that reads, writes and flushes test first, and closes the descriptor at once only
 * when nobody else holds the file. One mutex guards the entries and their maximum, also while a
 * file is being opened or closed, but not the reads and writes.
 */
#include "engine/transfer/file_handle_manager.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "pkg/base/uuid.h"
#include "pkg/errors/error.h"

namespace vusk::transfer {

// One object for the whole program, made on first use; closedFailure wraps it, so the cause stays
// the same whatever operation and path the message names.
const base::FailurePtr& ErrFileClosed() {
  static const base::FailurePtr err = base::NewFailure("file already closed");
  return err;
}

base::FailurePtr PooledFile::closedFailure(const char* op) const {
  return base::WrapFailure(fmt::format("{} {}: file already closed", op, path_), ErrFileClosed());
}

// One pread may return less than asked, so it repeats from where the last one stopped. A 100-byte
// buffer at offset 50 of a 120-byte file gets 70 bytes, then a read of 0, and returns 70 with Eof.
// An empty buffer returns 0 and no failure, even at the end of the file.
readers::IOResult PooledFile::ReadAt(std::span<char> buf, int64_t offset) {
  if (Closed()) return {0, closedFailure("read")};
  size_t done = 0;
  while (done < buf.size()) {
    ssize_t n = ::pread(file_.Fd(), buf.data() + done, buf.size() - done, static_cast<off_t>(offset + done));
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0) {
      return {done, readers::Eof()};
    } else if (errno != EINTR) {
      return {done, files::NewPathError("read", path_, errno)};
    }
  }
  return {done, nullptr};
}

void PooledFile::StartWriteback(int64_t offset, int64_t length) {
  if (Closed()) return;
  (void)::sync_file_range(file_.Fd(), offset, length, SYNC_FILE_RANGE_WRITE);  // a hint: the flush decides
}

readers::IOResult PooledFile::WriteAt(std::span<const char> buf, int64_t offset) {
  if (Closed()) return {0, closedFailure("write")};
  size_t done = 0;
  while (done < buf.size()) {
    ssize_t n = ::pwrite(file_.Fd(), buf.data() + done, buf.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      // The bytes written by earlier rounds are reported with the failure, so a write can fail and
      // still have changed the file.
      return {done, files::NewPathError("write", path_, errno)};
    }
    done += static_cast<size_t>(n);
  }
  return {done, nullptr};
}

base::FailurePtr PooledFile::Sync() {
  if (Closed()) return closedFailure("sync");
  return file_.Sync();
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): owning the reference is what use_count tests
base::FailurePtr PooledFile::Retire(PooledFilePtr file) {
  // Set before the count is looked at, so a holder that keeps its reference fails on its next use.
  file->closed_.store(true, std::memory_order_release);
  // The count includes this parameter, so callers must move their reference in; 1 then means that
  // nobody else holds the file. Otherwise the descriptor closes with the last holder, and a
  // failure of that close is not returned here.
  if (file.use_count() != 1) return nullptr;
  // Pairs with the release of the holder's last reference, so its uses happen before the close.
  std::atomic_thread_fence(std::memory_order_acquire);
  return file->file_.Close();
}

DefaultFileHandleManager::DefaultFileHandleManager(int fileFlag, mode_t filePerm, uint32_t maxFileHandles)
    : fileFlag_(fileFlag), filePerm_(filePerm), maxFileHandles_(maxFileHandles) {
  // The pool's own context, cancelled by Stop alone; done() tests it together with the caller's.
  std::tie(ctx_, cancelContext_) = base::WithCancel(base::Background());
}

FileHandleLease DefaultFileHandleManager::GetFile(const base::Context& ctx, const std::string& itemID,
                                                  const std::string& itemPath, const FileOpener& open) {
  std::lock_guard lk(mu_);
  // Tested before the search, so a stopped pool does not hand out even a free handle.
  if (done(ctx)) return {nullptr, "", base::Canceled()};
  for (auto& h : fileHandles_) {
    if (h.available && h.itemPath == itemPath && h.itemID == itemID) {
      h.available = false;
      return {h.file, h.id, nullptr};
    }
  }
  if (fileHandles_.size() < maxFileHandles_) return createHandle(ctx, itemID, itemPath, open);
  // Entries stand in creation order, so the oldest free one is given up, whichever item it belongs
  // to. With a maximum of 2 and two entries, one of them free, that one is closed and the new file
  // takes its place.
  auto free =
      std::find_if(fileHandles_.begin(), fileHandles_.end(), [](const FileHandle& h) { return h.available; });
  if (free == fileHandles_.end()) return {nullptr, "", base::NewFailure("no file handles are available")};
  if (auto err = removeHandle(ctx, free->id)) return {nullptr, "", err};
  return createHandle(ctx, itemID, itemPath, open);
}

FileHandleLease DefaultFileHandleManager::createHandle(const base::Context& ctx, const std::string& itemID,
                                                       const std::string& itemPath, const FileOpener& open) {
  if (done(ctx)) return {nullptr, "", base::Canceled()};
  auto [file, err] =
      open ? open(itemPath, fileFlag_, filePerm_) : files::OpenFile(itemPath, fileFlag_, filePerm_);
  if (err) return {nullptr, "", err};
  FileHandle h{base::NewUUID(), itemID, itemPath, false,
               std::make_shared<PooledFile>(std::move(file), itemPath)};
  // Copied before h is moved into the list, which would leave its file and id empty.
  FileHandleLease lease{h.file, h.id, nullptr};
  fileHandles_.push_back(std::move(h));
  return lease;
}

base::FailurePtr DefaultFileHandleManager::removeHandle(const base::Context& ctx,
                                                        const std::string& handleID) {
  auto it = std::find_if(fileHandles_.begin(), fileHandles_.end(),
                         [&](const FileHandle& h) { return h.id == handleID; });
  if (it == fileHandles_.end()) {
    return base::NewFailure(
        fmt::format("failed to remove file handle {} because it doesn't exist", handleID));
  }
  // handleID may refer to the id inside this very entry, as it does when GetFile calls, so it must
  // not be read from here on.
  FileHandle h = std::move(*it);
  fileHandles_.erase(it);
  if (done(ctx)) {
    errors::Ignore(
        PooledFile::Retire(std::move(h.file)),
        "the caller has no use for it");  // closed all the same: nothing may keep a descriptor we dropped
    return base::Canceled();
  }
  if (auto err = PooledFile::Retire(std::move(h.file))) {
    return base::WrapFailure(
        fmt::format("failed to close file handle for {}: {}", h.itemPath, err->Message()), err);
  }
  return nullptr;
}

void DefaultFileHandleManager::ReleaseFileHandle(const std::string& handleID) {
  std::lock_guard lk(mu_);
  // An id whose entry CloseFile has already removed matches nothing, so a late release does no
  // harm.
  for (auto& h : fileHandles_) {
    if (h.id == handleID) {
      h.available = true;
      return;
    }
  }
}

base::FailurePtr DefaultFileHandleManager::CloseFile(const std::string& itemID, const std::string& itemPath) {
  std::lock_guard lk(mu_);
  std::vector<FileHandle> matching;
  std::vector<FileHandle> rest;
  for (auto& h : fileHandles_) {
    (h.itemPath == itemPath && h.itemID == itemID ? matching : rest).push_back(std::move(h));
  }
  fileHandles_ = std::move(rest);
  base::FailurePtr failure;
  // Every match is retired even after a failure, as its entry has already left the list. After
  // Stop the files are retired too, but the result is Canceled; without a match it is null.
  for (auto& h : matching) {
    if (failure) {
      errors::Ignore(PooledFile::Retire(std::move(h.file)), "the first failure is the one reported");
      continue;
    }
    if (ctx_.Done()) {
      failure = base::Canceled();
      errors::Ignore(PooledFile::Retire(std::move(h.file)), "the cancellation is the one reported");
      continue;
    }
    failure = PooledFile::Retire(std::move(h.file));
  }
  return failure;
}

void DefaultFileHandleManager::SetMaxFileHandles(uint32_t max) {
  std::lock_guard lk(mu_);
  maxFileHandles_ = max;
}

// Takes no lock, so it need not wait for a GetFile that is busy opening a file. It closes nothing
// itself.
void DefaultFileHandleManager::Stop() { cancelContext_(); }

size_t DefaultFileHandleManager::Len() const {
  std::lock_guard lk(mu_);
  return fileHandles_.size();
}

FileHandleManagerPtr NewFileHandleManager(int fileFlag, mode_t filePerm, uint32_t maxFileHandles) {
  return std::make_shared<DefaultFileHandleManager>(fileFlag, filePerm, maxFileHandles);
}

}  // namespace vusk::transfer
