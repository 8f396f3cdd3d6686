#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "engine/filewatcher/node/event.h"
#include "engine/filewatcher/node/node.h"
#include "pkg/base/failure.h"
#include "pkg/base/result.h"
#include "pkg/logging/logger.h"

namespace vusk::filewatcher {

using Event = node::Event;
using EventSink = node::EventSink;
using EventSinkPtr = node::EventSinkPtr;
using EventChannel = node::EventChannel;
using EventChannelPtr = node::EventChannelPtr;
using node::kEventsLost;
using node::kItemCreated;
using node::kItemModified;
using node::kItemRemoved;
using node::kItemRenamed;
using node::NewEventChannel;

// The process's file watch registry: several components watch one path through one system
// watch. A consumer registers a queue for a file or a folder and gets every change of that path
// (a folder: of everything below it) until it unregisters the same queue. The registry never
// closes a consumer's queue; a consumer reads it on a task of its own, unregisters before it
// stops reading, and closes it only after that.
//
// Paths are made absolute against the working directory and cleaned first. Failures are plain
// failures with a message.
class Watcher {
 public:
  explicit Watcher(logging::LoggerPtr logger);
  Watcher(logging::LoggerPtr logger, node::WatchService& service);
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  base::FailurePtr RegisterFile(const std::string& path, const EventSinkPtr& queue);
  base::FailurePtr UnregisterFile(const std::string& path, const EventSinkPtr& queue);
  base::FailurePtr RegisterDirectory(const std::string& path, const EventSinkPtr& queue);
  base::FailurePtr UnregisterDirectory(const std::string& path, const EventSinkPtr& queue);
  // Only reports registrations left over; stops nothing.
  void Shutdown();

 private:
  std::mutex mu_;
  std::shared_ptr<node::rootNode> tree_;
  logging::LoggerPtr logger_;
};

using WatcherPtr = std::shared_ptr<Watcher>;

WatcherPtr NewWatcher(logging::LoggerPtr logger);

// The absolute, cleaned form of path (no trailing "/", no "." or ".." parts).
base::Result<std::string> AbsolutePath(const std::string& path);

}  // namespace vusk::filewatcher
