#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "engine/filewatcher/node/event.h"
#include "pkg/base/failure.h"
#include "pkg/base/result.h"

namespace vusk::filewatcher::node {

using WatchID = uint64_t;
using DeliverFunc = std::function<void(const Event&)>;

// The system calls a notifier makes on its inotify instance; a test wraps them to hold one up.
class InotifyCalls {
 public:
  virtual ~InotifyCalls() = default;
  virtual int Add(int fd, const std::string& path, uint32_t mask);
  virtual int Remove(int fd, int wd);
};

// The system's change notification: one inotify instance for the process, read by one thread
// that hands each change to its watch's DeliverFunc. A recursive watch watches the folder and
// every folder below it, and adds the folders made later as they appear.
//
// inotify reports changes of inodes; they are turned into the four kinds of change of a path:
// a watched file that loses its last name (removed while a reader holds it open) or whose path
// now names another file is reported removed or created, since the kernel reports the removal
// itself only when the last descriptor closes.
class Notifier {
 public:
  // The process's one notifier, made at first use and kept to the end.
  static Notifier& Get();
  // A notifier of its own over calls, for a test; destroyed once its watches are stopped, it
  // ends its reader.
  explicit Notifier(InotifyCalls& calls);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Starts watching path. deliver runs on the notifier's thread, one event at a time; while it
  // waits, later changes wait in the kernel's queue. A file's watch is added to the kernel's
  // with the notifier's lock let go; a folder's, held.
  base::Result<WatchID> Start(const std::string& path, bool recursive, DeliverFunc deliver);
  // Once it returns, the watch's deliver is not running and never runs again. Must not be
  // called from a deliver. The kernel's watches are removed with the lock let go.
  void Stop(WatchID id);

  struct State;

 private:
  State* st_;
};

// The kinds of one inotify event of a watch, for a file watch (self events of the watched path)
// or a child of a watched folder; 0 when the event is none of the four.
uint32_t FlagsOfChild(uint32_t mask);

}  // namespace vusk::filewatcher::node
