#include "engine/filewatcher/node/notifier.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "pkg/base/text.h"
#include "pkg/errors/error.h"
#include "pkg/files/path.h"

namespace vusk::filewatcher::node {

namespace {

constexpr uint32_t kMask = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_DELETE_SELF |
                           IN_MOVE_SELF | IN_MOVED_FROM | IN_MOVED_TO;

struct Watch {
  WatchID id = 0;
  std::string root;
  bool recursive = false;
  dev_t dev = 0;
  ino_t ino = 0;
  // The watched path's size and modification time at the start, and the start itself: a close
  // after a write-open that wrote nothing is no modification.
  off_t size = 0;
  struct timespec mtime {};
  struct timespec started {};
  std::map<int, std::string> dirs;  // watch descriptor -> the path it watches
  DeliverFunc deliver;
  std::mutex deliverMu;  // held around each delivery; Stop takes it to wait one out
  bool stopped = false;
  bool ended = false;  // under the notifier's lock: Stop has taken it out
};

using WatchPtr = std::shared_ptr<Watch>;

}  // namespace

int InotifyCalls::Add(int fd, const std::string& path, uint32_t mask) {
  return inotify_add_watch(fd, path.c_str(), mask);
}
int InotifyCalls::Remove(int fd, int wd) { return inotify_rm_watch(fd, wd); }

uint32_t FlagsOfChild(uint32_t mask) {
  uint32_t flags = 0;
  if (mask & (IN_CREATE)) flags |= kItemCreated;
  if (mask & (IN_DELETE | IN_DELETE_SELF)) flags |= kItemRemoved;
  if (mask & (IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF)) flags |= kItemRenamed;
  if (mask & IN_MODIFY) flags |= kItemModified;
  return flags;
}

namespace {

bool Before(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// A close after a write-open: a modification only when the file's size or modification time is
// not what it was when the watch started (its own, for the watched file; for a file in a
// watched folder, a modification time before the start).
bool ClosedAfterChange(const Watch& w, const std::string& path, bool self) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;  // gone: its removal is reported by itself
  if (self) {
    return st.st_size != w.size || st.st_mtim.tv_sec != w.mtime.tv_sec ||
           st.st_mtim.tv_nsec != w.mtime.tv_nsec;
  }
  return !Before(st.st_mtim, w.started);
}

// The thread that reads the inotify queue, and what ends it.
struct Reader {
  std::thread thread;
  int wake = -1;
  bool exited = false;  // it ended by itself, idle; joined by whoever replaces or ends it

  bool running() const { return thread.joinable() && !exited; }
  // Off the notifier's lock, which the thread takes for each event; also for one that exited.
  void end() {
    if (!thread.joinable()) return;
    const uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
    thread.join();
    ::close(std::exchange(wake, -1));
    exited = false;
  }
};

// How long the reader stays after the last watch stops: a package's files each watch their
// source only while their chunk is read, so the count touches zero again and again, and a thread
// started and joined each time cost more than the chunk.
constexpr int kReaderLingerMs = 1500;

}  // namespace

struct Notifier::State {
  explicit State(InotifyCalls& c) : calls(c) {}

  InotifyCalls& calls;
  std::mutex mu;
  int fd = -1;
  // Runs while a watch is open and for kReaderLingerMs after the last one; then it ends itself and
  // the next start joins it before starting another. The process's exit ends and joins it.
  Reader reader;
  bool exiting = false;  // the exit has ended the reader: no other starts
  const pid_t pid = ::getpid();
  WatchID next = 0;
  std::map<WatchID, WatchPtr> watches;
  std::map<int, std::vector<WatchPtr>> byWd;

  // The kernel gives an inode one descriptor for all who watch it, so an add may come back with
  // the descriptor of another watch of the same file, one that is being removed: its removal's
  // system call under way (stopping), or through while the add had the lock let go (recent).
  // Such a descriptor is dead or about to be, and its removal's IN_IGNORED would end the new user
  // too: the add is made again once the removal is through, and gets a descriptor of its own.
  std::set<int> stopping;
  std::condition_variable stopped;  // a descriptor left stopping
  uint64_t removals = 0;
  std::multiset<uint64_t> outstanding;                  // the removals seen by adds let go of mu
  std::deque<std::pair<uint64_t, int>> recentRemovals;  // (number, descriptor), while adds are out

  // mu held. The kernel's watch wd is gone.
  void removedLocked(int wd) {
    ++removals;
    if (!outstanding.empty()) recentRemovals.emplace_back(removals, wd);
  }

  // mu held by lk. Adds one descriptor of w for path; with letGo, the system call is made with mu
  // let go. Folders below a watched folder are not followed through links (no loops).
  base::FailurePtr addLocked(std::unique_lock<std::mutex>& lk, const WatchPtr& w, const std::string& path,
                             bool dir, bool below = false, bool letGo = false) {
    const uint32_t mask = kMask | (dir ? IN_ONLYDIR : 0) | (below ? IN_DONT_FOLLOW : 0);
    for (;;) {
      const uint64_t seen = removals;
      std::multiset<uint64_t>::iterator mine;
      if (letGo) {
        mine = outstanding.insert(seen);
        lk.unlock();
      }
      const int wd = calls.Add(fd, path, mask);
      const int err = errno;
      bool removed = false;
      if (letGo) {
        lk.lock();
        outstanding.erase(mine);
        for (auto it = recentRemovals.rbegin(); it != recentRemovals.rend() && it->first > seen; ++it) {
          removed = removed || it->second == wd;
        }
        const uint64_t oldest = outstanding.empty() ? removals : *outstanding.begin();
        while (!recentRemovals.empty() && recentRemovals.front().first <= oldest) recentRemovals.pop_front();
      }
      if (wd < 0) return base::NewFailure("inotify_add_watch " + path + ": " + base::ErrnoText(err));
      if (removed) continue;
      if (stopping.count(wd) != 0) {
        stopped.wait(lk, [&] { return stopping.count(wd) == 0; });
        if (w->ended) return nullptr;  // a folder's watch stopped while its reader waited here
        continue;
      }
      if (w->dirs.count(wd) == 0) {
        w->dirs[wd] = path;
        byWd[wd].push_back(w);
      }
      return nullptr;
    }
  }

  // mu held by lk. Watches every folder below path; those that cannot be watched are passed over.
  // The entries found are reported as created when report is set (they came before the watch).
  void addTreeLocked(std::unique_lock<std::mutex>& lk, const WatchPtr& w, const std::string& path,
                     std::vector<Event>* report) {
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(
        path, std::filesystem::directory_options::skip_permission_denied, ec);
    for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      std::string p = it->path().string();
      if (report) report->push_back({p, kItemCreated});
      std::error_code tec;
      if (it->is_directory(tec) && !it->is_symlink(tec))
        errors::Ignore(addLocked(lk, w, p, true, true), "a folder below that cannot be watched is left out");
    }
  }

  // mu held. Drops one descriptor of w; true when it was the last user, whose kernel's watch is
  // then to go.
  bool dropLocked(const WatchPtr& w, int wd) {
    w->dirs.erase(wd);
    auto it = byWd.find(wd);
    if (it == byWd.end()) return false;
    auto& list = it->second;
    std::erase(list, w);
    if (!list.empty()) return false;
    byWd.erase(it);
    return true;
  }

  // mu held. Drops one descriptor of w and removes the kernel's watch with its last user.
  void removeLocked(const WatchPtr& w, int wd) {
    if (!dropLocked(w, wd)) return;
    calls.Remove(fd, wd);
    removedLocked(wd);
  }

  // mu held by lk. The events of one inotify event for one watch.
  void eventsLocked(std::unique_lock<std::mutex>& lk, const WatchPtr& w, const inotify_event& ev,
                    std::vector<Event>& out) {
    auto dit = w->dirs.find(ev.wd);
    if (dit == w->dirs.end()) return;
    const std::string dir = dit->second;
    if (ev.len == 0 || ev.name[0] == '\0') {
      if (dir != w->root) {
        // A sub-folder's own changes: its parent reports them by name.
        if (ev.mask & (IN_DELETE_SELF | IN_IGNORED)) dropLocked(w, ev.wd);
        return;
      }
      uint32_t flags = FlagsOfChild(ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_MODIFY));
      if ((ev.mask & IN_CLOSE_WRITE) && ClosedAfterChange(*w, w->root, true)) flags |= kItemModified;
      if (!w->recursive && (ev.mask & IN_ATTRIB)) flags |= attribFlags(*w);
      if (ev.mask & IN_IGNORED) dropLocked(w, ev.wd);
      if (flags != 0) out.push_back({w->root, flags});
      return;
    }
    std::string path = dir + "/" + ev.name;
    uint32_t flags = FlagsOfChild(ev.mask);
    if ((ev.mask & IN_CLOSE_WRITE) && !(flags & kItemModified) && ClosedAfterChange(*w, path, false)) {
      flags |= kItemModified;
    }
    if (w->recursive && (ev.mask & IN_ISDIR)) {
      if (ev.mask & (IN_CREATE | IN_MOVED_TO)) {
        if (flags != 0) out.push_back({path, flags});
        flags = 0;
        if (!addLocked(lk, w, path, true, true) && !w->ended) addTreeLocked(lk, w, path, &out);
      } else if (ev.mask & IN_MOVED_FROM) {
        // The folder lives on elsewhere: its descriptors would report under the old names.
        std::vector<int> gone;
        for (const auto& [wd, p] : w->dirs) {
          if (files::DirHasPrefix(p, path)) gone.push_back(wd);
        }
        for (int wd : gone) removeLocked(w, wd);
      }
    }
    if (flags != 0) out.push_back({path, flags});
  }

  // A watched file changed its links: gone from its path, or its path names another file now.
  static uint32_t attribFlags(const Watch& w) {
    struct stat st {};
    if (::stat(w.root.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? kItemRemoved : 0;
    if (st.st_dev != w.dev || st.st_ino != w.ino) return kItemCreated;
    return 0;
  }

  // mu held. A reader that ended itself has left the lock for good, so it is joined here.
  base::FailurePtr startReaderLocked() {
    if (exiting) return base::NewFailure("inotify reader: the process is exiting");
    if (reader.running()) return nullptr;
    reader.end();
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) return base::NewFailure("eventfd: " + base::ErrnoText(errno));
    try {
      reader.thread = std::thread([this, wake] { loop(wake); });
    } catch (const std::system_error& e) {
      ::close(wake);
      return base::NewFailure(std::string("inotify reader: ") + e.what());
    }
    reader.wake = wake;
    return nullptr;
  }

  // Ends the reader and joins it, once, at the process's exit. A forked child has no such thread
  // and leaves it (checked before the lock, which the fork may have copied held).
  void endAtExit() {
    if (::getpid() != pid) return;
    Reader r;
    {
      std::lock_guard lk(mu);
      exiting = true;
      r = std::exchange(reader, Reader{});
    }
    r.end();
  }

  void loop(int wake) {
    ::pthread_setname_np(::pthread_self(), "vusk-inotify");
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
      const int ready = ::poll(fds, 2, kReaderLingerMs);
      if (ready < 0) {
        if (errno == EINTR) continue;
        std::lock_guard lk(mu);
        reader.exited = true;
        return;
      }
      if (fds[1].revents & POLLIN) return;
      if (ready == 0) {
        std::lock_guard lk(mu);
        if (watches.empty()) {
          reader.exited = true;  // idle past the linger
          return;
        }
        continue;
      }
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) continue;
      std::vector<std::pair<WatchPtr, Event>> batch;
      {
        std::unique_lock lk(mu);
        for (ssize_t off = 0; off < n;) {
          const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
          off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
          if (ev->mask & IN_Q_OVERFLOW) {
            // The kernel dropped events of every watch: each must look again.
            for (const auto& [id, w] : watches) batch.emplace_back(w, Event{w->root, kEventsLost});
            continue;
          }
          // Also when nobody uses it yet: an add let go of the lock may have come back with it.
          if (ev->mask & IN_IGNORED) removedLocked(ev->wd);
          auto it = byWd.find(ev->wd);
          if (it == byWd.end()) continue;
          auto users = it->second;
          for (const auto& w : users) {
            if (w->ended) continue;  // stopped while a folder's add below waited
            std::vector<Event> out;
            eventsLocked(lk, w, *ev, out);
            for (auto& e : out) batch.emplace_back(w, std::move(e));
          }
          if (ev->mask & IN_IGNORED) {
            for (const auto& w : users) dropLocked(w, ev->wd);
          }
        }
      }
      for (auto& [w, e] : batch) {
        std::lock_guard dl(w->deliverMu);
        if (!w->stopped) w->deliver(e);
      }
    }
  }
};

namespace {

struct ReaderOwner {
  Notifier::State* st;
  ~ReaderOwner() { st->endAtExit(); }
};

}  // namespace

Notifier& Notifier::Get() {
  // Never destroyed: a watch may be stopped while the process ends. Its reader is not: the
  // owner below, made just after it, ends and joins it when the process exits.
  static Notifier* n = new Notifier(*new InotifyCalls());
  static const ReaderOwner owner{n->st_};
  return *n;
}

Notifier::Notifier(InotifyCalls& calls) : st_(new State(calls)) {
  st_->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

Notifier::~Notifier() {
  st_->endAtExit();
  if (st_->fd >= 0) ::close(st_->fd);
  delete st_;
}

base::Result<WatchID> Notifier::Start(const std::string& path, bool recursive, DeliverFunc deliver) {
  if (st_->fd < 0) return {0, base::NewFailure("inotify is not available")};
  auto w = std::make_shared<Watch>();
  w->root = path;
  w->recursive = recursive;
  w->deliver = std::move(deliver);
  // Taken before the watch: a change in between shows as one more modification, never as none.
  struct stat st {};
  ::clock_gettime(CLOCK_REALTIME, &w->started);
  if (::stat(path.c_str(), &st) == 0) {
    w->dev = st.st_dev;
    w->ino = st.st_ino;
    w->size = st.st_size;
    w->mtime = st.st_mtim;
  }
  std::unique_lock lk(st_->mu);
  if (st_->exiting) return {0, base::NewFailure("inotify reader: the process is exiting")};
  if (auto err = st_->addLocked(lk, w, path, recursive, false, !recursive)) return {0, err};
  if (recursive) st_->addTreeLocked(lk, w, path, nullptr);
  // After the add: the reader may have ended, idle, while the lock was let go.
  if (auto err = st_->startReaderLocked()) {
    std::vector<int> wds;
    for (const auto& [wd, p] : w->dirs) wds.push_back(wd);
    for (int wd : wds) st_->removeLocked(w, wd);
    return {0, err};
  }
  w->id = ++st_->next;
  st_->watches[w->id] = w;
  return {w->id, nullptr};
}

void Notifier::Stop(WatchID id) {
  WatchPtr w;
  std::vector<int> gone;
  {
    std::lock_guard lk(st_->mu);
    auto it = st_->watches.find(id);
    if (it == st_->watches.end()) return;
    w = it->second;
    st_->watches.erase(it);
    w->ended = true;
    std::vector<int> wds;
    for (const auto& [wd, p] : w->dirs) wds.push_back(wd);
    for (int wd : wds) {
      if (!st_->dropLocked(w, wd)) continue;
      st_->stopping.insert(wd);
      gone.push_back(wd);
    }
  }
  if (!gone.empty()) {
    for (int wd : gone) st_->calls.Remove(st_->fd, wd);
    {
      std::lock_guard lk(st_->mu);
      for (int wd : gone) {
        st_->stopping.erase(wd);
        st_->removedLocked(wd);
      }
    }
    st_->stopped.notify_all();
  }
  {
    std::lock_guard dl(w->deliverMu);
    w->stopped = true;
  }
}

}  // namespace vusk::filewatcher::node
