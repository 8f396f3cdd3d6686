/*
 * Routes the register and unregister calls of a file or a folder through one helper, run, into a
 * node tree shared by all of them. run makes the path absolute, locks the registry, applies the
 * tree operation and puts the action and the path in front of a failure's text. The tree does the
 * watching and the matching of queues; this layer adds the path form, the lock and the messages.
 */
#include "engine/filewatcher/watcher.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "pkg/base/text.h"
#include "pkg/files/path.h"

namespace vusk::filewatcher {

// An empty path gives the working directory itself. An absolute path never asks for the working
// directory, so it resolves even when getcwd would fail.
base::Result<std::string> AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return {files::CleanPath(path), nullptr};
  std::vector<char> buf(4096);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    // Only ERANGE, a buffer too small, is worth another try. The size is tested before doubling,
    // so 4096 grows up to 2097152 bytes, and a failure at that size is returned.
    if (errno != ERANGE || buf.size() > (1u << 20)) return {"", base::NewFailure(base::ErrnoText(errno))};
    buf.resize(buf.size() * 2);
  }
  return {files::CleanPath(std::string(buf.data()) + "/" + path), nullptr};
}

Watcher::Watcher(logging::LoggerPtr logger) : tree_(node::NewTree()), logger_(std::move(logger)) {}
Watcher::Watcher(logging::LoggerPtr logger, node::WatchService& service)
    : tree_(node::NewTree(service)), logger_(std::move(logger)) {}

WatcherPtr NewWatcher(logging::LoggerPtr logger) { return std::make_shared<Watcher>(std::move(logger)); }

namespace {

template <class Op>
base::FailurePtr run(std::mutex& mu, const std::string& path, const char* what, Op op) {
  auto [abs, err] = AbsolutePath(path);
  if (err) return base::WrapFailure(fmt::format("failed to resolve absolute path ({}): {}", path, err), err);
  // Taken after the path is resolved, so getcwd never runs under the lock. op gets the guard
  // itself, because a file operation may release it midway.
  node::RegistryLock lk(mu);
  if (auto cause = op(abs, lk))
    return base::WrapFailure(fmt::format("failed to {} {}: {}", what, abs, cause), cause);
  return nullptr;
}

}  // namespace

// A file's watch starts and stops with the lock let go (a chunk read's open and close).
base::FailurePtr Watcher::RegisterFile(const std::string& path, const EventSinkPtr& queue) {
  return run(mu_, path, "register file watch", [&](const std::string& abs, node::RegistryLock& lk) {
    return node::AddFileWatch(tree_, abs, queue, &lk).err;
  });
}

base::FailurePtr Watcher::UnregisterFile(const std::string& path, const EventSinkPtr& queue) {
  return run(mu_, path, "unregister file watch", [&](const std::string& abs, node::RegistryLock& lk) {
    return node::RemoveFileWatch(tree_, abs, queue, &lk);
  });
}

base::FailurePtr Watcher::RegisterDirectory(const std::string& path, const EventSinkPtr& queue) {
  return run(mu_, path, "register directory watch", [&](const std::string& abs, node::RegistryLock& lk) {
    return node::AddDirectoryWatch(tree_, abs, queue, &lk).err;
  });
}

base::FailurePtr Watcher::UnregisterDirectory(const std::string& path, const EventSinkPtr& queue) {
  // The guard is not passed on, so the lock stays held for the whole removal.
  return run(mu_, path, "unregister directory watch", [&](const std::string& abs, node::RegistryLock&) {
    return node::RemoveDirectoryWatch(tree_, abs, queue);
  });
}

void Watcher::Shutdown() {
  std::lock_guard lk(mu_);
  // A fresh tree stands for "nothing registered"; a difference from it is only logged, and tree_
  // is left as it was.
  if (!node::TreesEqual(tree_, node::NewTree(), "")) {
    logger_->Warning("shutdown called while nodes remain unregistered");
  }
}

}  // namespace vusk::filewatcher
