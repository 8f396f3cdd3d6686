/*
 * Watches one folder and sends its direct children as uploads once they stop changing. Start runs
 * the loop: watch events, a status check and a rescan feed packageUpdates_ (entry name to last
 * change) and fileUpdates_ (path to last seen size and time). settledLocked turns quiet entries
 * into triggers, sendEntry renames one and starts its upload, and finishEntry clears its record.
 * These maps and f_ are guarded by mu_, which methods ending in Locked expect to be held already.
 */
#include "engine/automations/send_folder.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <thread>

#include "engine/automations/glob.h"
#include "engine/automations/listing.h"
#include "engine/automations/service.h"
#include "engine/automations/storage_helpers.h"
#include "engine/automations/watch_triggers.h"
#include "pkg/blacklist/blacklist.h"
#include "pkg/files/file.h"
#include "pkg/files/fs.h"
#include "pkg/files/path.h"
#include "pkg/retry/retry.h"

namespace vusk::automations {

namespace {

using namespace std::chrono_literals;

constexpr base::Duration kStatusCheckEvery = 10s;
constexpr base::Duration kRescanEvery = 60s;
// A changing path leaves the record once it has stayed the same for longer than this.
constexpr base::Duration kSettledAfter = 60s;
constexpr size_t kEventQueueSize = 1000;

using errors::kCodeRenameEntry;
using errors::kCodeRootNotDirectory;
using errors::kCodeUnregisterWatch;

bool HasPrefix(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string LastElement(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path's own status, a symbolic link not followed: links in a watch folder are never entered.
bool Lstat(const std::string& path, struct stat& st) { return ::lstat(path.c_str(), &st) == 0; }

int64_t ModifiedNanos(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

namespace detail {

// Tries names until lstat finds none: "/w/Reel" gives "/w/[Uploading] Reel", then "/w/[Uploading]
// Reel (1)" if that is taken. A dangling link counts as taken, because lstat does not follow it.
std::string getNewPackagePath(const std::string& entryPath) {
  const size_t slash = entryPath.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : entryPath.substr(0, slash + 1);
  const std::string name = LastElement(entryPath);
  std::string candidate = folder + "[Uploading] " + name;
  struct stat st;
  for (int n = 1; Lstat(candidate, st); ++n) candidate = folder + fmt::format("[Uploading] {} ({})", name, n);
  return candidate;
}

// Gives the part of path below folder, or an empty string when path is the folder itself or lies
// outside it. For folder "/w/", "/w/a/b" gives "a/b", while "/w2/a" gives nothing because the
// character after "/w" is not a slash.
std::string relativeTo(const std::string& folder, const std::string& path) {
  std::string base = folder;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (path.size() <= base.size() + 1 || path.compare(0, base.size(), base) != 0 || path[base.size()] != '/') {
    return {};
  }
  return path.substr(base.size() + 1);
}

std::string firstPathSegment(const std::string& folder, const std::string& path) {
  const std::string rel = relativeTo(folder, path);
  return rel.substr(0, rel.find('/'));
}

}  // namespace detail

// State of one run of Start, living on that call's stack; current_ points at it while it is the
// latest run.
template <class Rec>
struct SendFolderAutomation<Rec>::Loop {
  std::string dir;  // the folder as it was when the loop started
  base::Context ctx;
  filewatcher::EventChannelPtr events = filewatcher::NewEventChannel(kEventQueueSize);
  // Its own registration: a loop that ends after the next one began withdraws only its own.
  bool watching = false;  // guarded by the automation's mu_
};

template <class Rec>
bool SendFolderAutomation<Rec>::watchingLocked() const {
  return current_ != nullptr && current_->watching;
}

template <class Rec>
SendFolderAutomation<Rec>::SendFolderAutomation(const Rec& fields, WatchedFolderDeps deps)
    : RecordAutomation<Rec>(fields, deps.clock),
      backoff_(kPollBackoffFirst, kPollBackoffMax, 2, deps.clock),
      deps_(std::move(deps)),
      watcher_(deps_.watcher) {}

template <class Rec>
std::pair<std::string, bool> SendFolderAutomation<Rec>::isBlacklisted(const std::string& path) const {
  for (const auto& glob : f_.blacklist) {
    if (GlobMatch(glob, path)) return {glob, true};
  }
  return {std::string(), false};
}

template <class Rec>
bool SendFolderAutomation<Rec>::dirChildIsBlacklisted(const std::string& path) const {
  const std::string rel = detail::relativeTo(files::CleanPath(f_.directory), path);
  return !rel.empty() && isBlacklisted(rel).second;
}

template <class Rec>
bool SendFolderAutomation<Rec>::ignoredEntryName(const std::string& name) const {
  return HasPrefix(name, kUploadingPrefix) || HasPrefix(name, kCompletePrefix);
}

// A failed check reads as not empty, so callers that pass no failure pointer keep the entry.
template <class Rec>
bool SendFolderAutomation<Rec>::emptyFolderLocked(const std::string& path, base::FailurePtr* failure) const {
  auto [empty, f] =
      files::IsDirEmpty(path, [this](const std::string& p) { return dirChildIsBlacklisted(p); });
  if (failure) *failure = f;
  return !f && empty;
}

// Returns true for what must not be sent. linksSkipped_ remembers the paths so the log gets one
// line per path, while later calls still return true.
template <class Rec>
bool SendFolderAutomation<Rec>::skipNotSentLocked(const std::string& path, const struct stat& st) {
  if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) return false;
  if (!linksSkipped_.insert(path).second) return true;
  if (S_ISLNK(st.st_mode)) {
    deps_.logger->Infof("automation {} skips symbolic link {}", f_.id, path);
  } else {
    // A FIFO would be sent as an empty file; a socket or a device has no bytes of its own.
    deps_.logger->Debugf("automation {} skips {}: not a regular file", f_.id, path);
  }
  return true;
}

template <class Rec>
void SendFolderAutomation<Rec>::report(const errors::ErrorPtr& err) const {
  if (!deps_.stderrLogger) return;
  errors::Ignore(deps_.stderrLogger->LogError(err), "the failure is logged too");
}

template <class Rec>
base::FailurePtr SendFolderAutomation<Rec>::manualScanLocked() {
  // The folder may hold any number of entries: one scan records the first page of them, the
  // next scans the rest once these are sent.
  auto [found, ec] = detail::FirstEntries(f_.directory, [&](const std::string& name) -> std::optional<bool> {
    const std::string path = f_.directory + "/" + name;
    struct stat st;
    if (!Lstat(path, st) || skipNotSentLocked(path, st)) return std::nullopt;
    const bool dir = S_ISDIR(st.st_mode);
    // A recorded or pending entry is left alone: its last change time must not be reset by a scan,
    // and one being sent must not be recorded afresh.
    if (pendingTriggers_.count(name) || packageUpdates_.count(name) || blacklist::IsBlacklisted(name) ||
        (!dir && !f_.sendLooseFiles) || ignoredEntryName(name) || (dir && emptyFolderLocked(path, nullptr))) {
      return std::nullopt;
    }
    if (auto [glob, matched] = isBlacklisted(name); matched) {
      deps_.logger->Debugf("automation {} ignoring file {} ({})", f_.id, name, glob);
      return std::nullopt;
    }
    return true;
  });
  if (ec) {
    return base::NewFailure(
        fmt::format("failed to perform startup scan of watch folder {} for automation {}: {}", f_.directory,
                    f_.id, ec.message()));
  }
  const auto now = deps_.clock->Now();
  for (const auto& [name, sent] : found)
    packageUpdates_.emplace(name, now);  // a rescan never postpones an entry
  return nullptr;
}

// Called with mu_ held, so the helper thread must not take it; the caller waits in this function
// until the thread is done.
template <class Rec>
void SendFolderAutomation<Rec>::withdraw(Loop& loop) {
  // The registry delivers while holding its locks, and this loop is the queue's only reader:
  // keep the queue drained until the withdrawal is through.
  auto [through, markThrough] = base::WithCancel(base::Background());
  base::FailurePtr failure;
  std::thread unregister([&, markThrough = markThrough] {
    failure = watcher_->UnregisterDirectory(loop.dir, loop.events);
    markThrough();
  });
  while (!through.Done()) {
    // A closed queue takes nothing more: only the withdrawal's end is left to wait for.
    if (!loop.events->Recv(through) && loop.events->Closed()) through.Wait();
  }
  unregister.join();
  if (failure) {
    const std::string text = fmt::format("failed to unregister watch directory: {}", base::Message(failure));
    deps_.logger->Warning(text);
    report(errors::New(text, kCodeUnregisterWatch));
  }
}

template <class Rec>
base::FailurePtr SendFolderAutomation<Rec>::setupWatcher(Loop& loop) {
  // Registering before the scan leaves no gap: a change made during the scan waits in the queue.
  // mu_ is not held yet, as ID() takes it.
  if (auto f = watcher_->RegisterDirectory(loop.dir, loop.events)) {
    return base::NewFailure(fmt::format("failed to watch root folder {} for automation {}: {}", loop.dir,
                                        ID(), base::Message(f)));
  }
  std::lock_guard lk(mu_);
  // Records from an earlier registration may name entries that changed or went away unseen, so the
  // scan starts from empty maps.
  packageUpdates_.clear();
  fileUpdates_.clear();
  if (auto f = manualScanLocked()) {
    withdraw(loop);
    return f;
  }
  loop.watching = true;
  return nullptr;
}

// Books one change under the top-level entry it belongs to. With "/w" watched, "/w/Reel/a.mov" has
// rel "Reel/a.mov" and entry "Reel": packageUpdates_ gets "Reel" and fileUpdates_ gets the full
// path. The globs are tried on both forms, so a pattern can exclude a whole entry or one file in
// it.
template <class Rec>
void SendFolderAutomation<Rec>::handleEvent(Loop& loop, const filewatcher::Event& ev) {
  const std::string& path = ev.Path;
  if (path == loop.dir) return;
  const std::string rel = detail::relativeTo(loop.dir, path);
  if (rel.empty()) {
    deps_.logger->Warningf("Event thrown from child dir {} does not belong in root dir {}", path, loop.dir);
    return;
  }
  const std::string entry = rel.substr(0, rel.find('/'));
  const std::string entryPath = loop.dir + "/" + entry;
  std::lock_guard lk(mu_);
  if (blacklist::IsBlacklisted(LastElement(path))) return;
  if (auto [glob, matched] = isBlacklisted(entry); matched) {
    deps_.logger->Debugf("automation {} ignoring first path segment {} ({})", f_.id, entry, glob);
    return;
  }
  if (auto [glob, matched] = isBlacklisted(rel); matched) {
    deps_.logger->Debugf("automation {} ignoring package relative path {} ({})", f_.id, rel, glob);
    return;
  }
  // Handled before lstat, since the path is expected to be gone. The entry is dropped when it was
  // itself removed or is now empty; otherwise it keeps its old change time.
  if (ev.Flags == filewatcher::kItemRemoved) {
    fileUpdates_.erase(path);
    if (path == entryPath || emptyFolderLocked(entryPath, nullptr)) packageUpdates_.erase(entry);
    return;
  }
  struct stat st;
  if (!Lstat(path, st)) {
    fileUpdates_.erase(path);
    if (path == entryPath) packageUpdates_.erase(entry);
    return;
  }
  // A link is never followed out of the folder, nor sent; only regular files are.
  if (skipNotSentLocked(path, st)) return;
  // An event on the entry itself, not on something inside it. An empty folder has nothing to send
  // yet and is recorded once an event for a file inside arrives.
  if (path == entryPath) {
    if (S_ISDIR(st.st_mode)) {
      base::FailurePtr failure;
      const bool empty = emptyFolderLocked(path, &failure);
      if (failure) {
        deps_.logger->Warningf("failed to check if eventPath dir is empty: {}", failure);
        return;
      }
      if (empty) return;
    } else if (!f_.sendLooseFiles) {
      return;
    }
  }
  if (ignoredEntryName(entry)) return;
  const auto now = deps_.clock->Now();
  packageUpdates_[entry] = now;
  fileUpdates_[path] =
      detail::FileStatus{.size = st.st_size, .modifiedNanos = ModifiedNanos(st), .updated = now};
}

// Runs about every ten seconds to catch what events miss: a folder that appeared or vanished, and
// files that changed without an event. Called without mu_, as Name, setupWatcher and the guards
// below take it.
template <class Rec>
void SendFolderAutomation<Rec>::statusCheck(const base::Context& ctx, Loop& loop) {
  struct stat st;
  const bool exists = ::stat(loop.dir.c_str(), &st) == 0;
  if (exists && !S_ISDIR(st.st_mode)) {
    const std::string name = Name();
    deps_.logger->Warningf("Root folder {} for automation {} is not a directory", loop.dir, name);
    report(errors::New(fmt::format("root folder {} for automation {} is not a directory", loop.dir, name),
                       kCodeRootNotDirectory));
    return;
  }
  bool watching = false;
  {
    std::lock_guard lk(mu_);
    watching = loop.watching;
  }
  if (!watching) {
    if (!exists && retry::MkdirAll(ctx, loop.dir)) return;
    errors::Ignore(setupWatcher(loop), "tried again at the next check");
    return;
  }
  std::lock_guard lk(mu_);
  // The folder vanished under a live registration. That is withdrawn now, and the next check
  // creates the folder and registers it anew.
  if (!exists) {
    loop.watching = false;
    withdraw(loop);
    return;
  }
  const auto now = deps_.clock->Now();
  for (auto it = fileUpdates_.begin(); it != fileUpdates_.end();) {
    struct stat fst;
    if (!Lstat(it->first, fst)) {
      it = fileUpdates_.erase(it);
      continue;
    }
    auto& status = it->second;
    if (fst.st_size == status.size && ModifiedNanos(fst) == status.modifiedNanos) {
      // An unchanged file is dropped once it has been quiet for more than 60 s. Last change at 0
      // s: a check at 60 s keeps it, one at 70 s drops it, and it no longer holds its entry back
      // in settledLocked.
      it = now - status.updated > kSettledAfter ? fileUpdates_.erase(it) : std::next(it);
      continue;
    }
    status = detail::FileStatus{.size = fst.st_size, .modifiedNanos = ModifiedNanos(fst), .updated = now};
    if (auto entry = detail::firstPathSegment(loop.dir, it->first); !entry.empty())
      packageUpdates_[entry] = now;
    ++it;
  }
}

// Blocks until Stop or the end of ctx; the loop runs on the caller's thread. Returns at once if
// already running or if CheckFolder refuses the folder.
template <class Rec>
void SendFolderAutomation<Rec>::Start(const base::Context& ctx) {
  Loop loop;
  base::CancelFunc cancel;
  uint64_t generation = 0;
  {
    std::lock_guard lk(mu_);
    if (stop_) return;
    if (auto err = detail::CheckFolder(f_.directory)) {
      deps_.logger->Warningf("automation {} does not watch folder \"{}\": {}", f_.name, f_.directory, err);
      return;
    }
    std::tie(loop.ctx, cancel) = base::WithCancel(ctx);
    runCtx_ = loop.ctx;
    stop_ = cancel;
    // Stop clears stop_ at once, so a new Start may run before this one has left; the number tells
    // at the end whose stop_ it is.
    generation = ++loopGeneration_;
    current_ = &loop;
    // Compared with the registry's clean paths: "/x/Drop/" and "/x//Drop" name "/x/Drop".
    loop.dir = files::CleanPath(f_.directory);
  }
  const auto& clock = deps_.clock;
  auto nextStatus = clock->Now() + kStatusCheckEvery;
  auto nextScan = clock->Now() + kRescanEvery;
  struct stat st;
  if (::stat(loop.dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    errors::Ignore(setupWatcher(loop), "tried again at the next check");
  while (!loop.ctx.Done()) {
    if (loop.events->TakeLost()) {
      // Changes went unseen: every entry found now counts as changed just now.
      std::lock_guard lk(mu_);
      deps_.logger->Warningf("automation {} lost watch events of {}; scanning it again", f_.id, loop.dir);
      if (auto f = manualScanLocked())
        deps_.logger->Warningf("failed to manually scan watch folder {}: {}", f_.name, f);
      const auto now = clock->Now();
      for (auto& [entry, changed] : packageUpdates_) changed = now;
    }
    auto ev = loop.events->TryRecv();
    // Queued events are taken first, and the timed work below runs when none is waiting. An idle
    // loop sleeps until the nearer of the two due times.
    if (!ev) {
      auto [waitCtx, endWait] = clock->WithDeadline(loop.ctx, std::min(nextStatus, nextScan));
      ev = loop.events->Recv(waitCtx);
      endWait();
    }
    if (loop.ctx.Done()) break;
    if (ev) {
      handleEvent(loop, *ev);
      continue;
    }
    const auto now = clock->Now();
    // Missed rounds are skipped, not made up: due at 10 s but reached at 35 s, the check runs once
    // and is next due at 40 s.
    if (now >= nextStatus) {
      statusCheck(ctx, loop);
      while (nextStatus <= now) nextStatus += kStatusCheckEvery;
    }
    if (now >= nextScan) {
      std::lock_guard lk(mu_);
      if (auto f = manualScanLocked())
        deps_.logger->Warningf("failed to manually scan watch folder {}: {}", f_.name, f);
      while (nextScan <= now) nextScan += kRescanEvery;
    }
  }
  {
    std::lock_guard lk(mu_);
    if (loop.watching) {
      loop.watching = false;
      withdraw(loop);
    }
    // A newer Start may have put its own loop here; clearing that would make watchingLocked false
    // for a live loop.
    if (current_ == &loop) current_ = nullptr;
    // Ended by the caller's context rather than Stop: a later Start may run again.
    if (stop_ && loopGeneration_ == generation) {
      runCtx_ = base::Context();
      stop_ = nullptr;
    }
  }
  loop.events->Close();
  cancel();
}

// Signals the loop and returns without waiting for it; the loop withdraws its registration itself.
// With stop_ cleared a second Stop does nothing and a new Start is admitted.
template <class Rec>
void SendFolderAutomation<Rec>::Stop() {
  std::lock_guard lk(mu_);
  if (!stop_) return;
  stop_();
  stop_ = nullptr;
  runCtx_ = base::Context();
}

// Returns a trigger for each entry quiet for at least f_.timeout with no file still in
// fileUpdates_. With a timeout of 10 s, an entry whose file changed by event therefore waits until
// statusCheck drops that file after 60 s, while an entry found just by a scan waits 10 s.
template <class Rec>
template <class TriggerT>
std::vector<TriggerPtr> SendFolderAutomation<Rec>::settledLocked() {
  const std::string dir = files::CleanPath(f_.directory);
  std::set<std::string> busy;
  for (const auto& [path, status] : fileUpdates_) {
    if (auto entry = detail::firstPathSegment(dir, path); !entry.empty()) busy.insert(entry);
  }
  std::vector<TriggerPtr> out;
  const auto now = deps_.clock->Now();
  for (auto it = packageUpdates_.begin(); it != packageUpdates_.end();) {
    const std::string entry = it->first;
    if (now - it->second < f_.timeout || busy.count(entry)) {
      ++it;
      continue;
    }
    std::string path = dir;
    path += '/';
    path += entry;
    struct stat st;
    if (!Lstat(path, st)) {
      it = packageUpdates_.erase(it);
      continue;
    }
    out.push_back(std::make_shared<const TriggerT>(path, deps_.clock->WallNow()));
    // The entry also stays in packageUpdates_, so later polls return it again until finishEntry
    // reports success or it disappears.
    pendingTriggers_.insert(entry);
    ++it;
  }
  return out;
}

// On failure the entry keeps its old change time, so without a new change it still counts as
// settled at the next poll.
template <class Rec>
void SendFolderAutomation<Rec>::finishEntry(const std::string& entryName, bool succeeded) {
  std::lock_guard lk(mu_);
  pendingTriggers_.erase(entryName);
  if (succeeded) packageUpdates_.erase(entryName);
}

// The upload reads the renamed entry, but the globs are matched against the original name. With
// inProgress "/w/[Uploading] Reel" and entryName "Reel", "/w/[Uploading] Reel/a.tmp" is tested as
// "Reel/a.tmp". The filter captures this, so the automation must outlive it.
template <class Rec>
PathFilter SendFolderAutomation<Rec>::uploadFilter(const std::string& inProgress,
                                                   const std::string& entryName) {
  return [this, inProgress, entryName](const std::string& path) -> std::pair<std::string, bool> {
    if (struct stat st; Lstat(path, st) && S_ISLNK(st.st_mode)) {
      std::lock_guard lk(mu_);
      (void)skipNotSentLocked(path, st);  // logged once
      return {"symbolic link", true};
    }
    if (path == inProgress) return IsBlacklisted(entryName);
    const std::string rel = detail::relativeTo(inProgress, path);
    if (rel.empty()) return {std::string(), false};
    return IsBlacklisted(entryName + "/" + rel);
  };
}

template <class Rec>
errors::ErrorPtr SendFolderAutomation<Rec>::sendEntry(const base::Context& ctx, const std::string& entryPath,
                                                      transfer::Held<transfer::Upload> upload,
                                                      const EntryTexts& texts) {
  // Poll left this event standing when it returned triggers; clearing it lets the next poll
  // through.
  backoff_.ClearEvent(kPollBackoffKey);
  const std::string inProgress = detail::getNewPackagePath(entryPath);
  // Set once the rename has succeeded, so a failure before that point does not try to undo it.
  bool moved = false;
  auto moveIn = [&]() -> errors::ErrorPtr {
    if (texts.makeParent) {
      const std::string parent = inProgress.substr(0, inProgress.rfind('/'));
      if (auto f = retry::MkdirAll(ctx, parent)) {
        return errors::New(fmt::format("failed to create parent folder {}: {}", parent, base::Message(f)),
                           errors::kCodeCreateDir);
      }
    }
    if (::rename(entryPath.c_str(), inProgress.c_str()) != 0) {
      const auto f = files::NewPathError("rename", entryPath, errno);
      return errors::New(texts.renameFailed(entryPath, base::Message(f)), kCodeRenameEntry);
    }
    moved = true;
    return nullptr;
  };
  NewUpload started =
      deps_.service->StartNewUpload(ctx, std::move(upload),
                                    {.paths = {inProgress},
                                     .isBlacklisted = uploadFilter(inProgress, LastElement(entryPath)),
                                     .first = moveIn,
                                     .beforeStart = {},
                                     .cancelUnstarted = true});
  errors::ErrorPtr err = started.err;
  if (started.failed == NewUpload::Step::kStart) {
    err = errors::New(fmt::format("{}: {}", texts.startFailed, started.err), started.err->Code());
  }
  // A failed undo is logged, and the caller still gets the first error. The entry then stays under
  // its in-progress name.
  if (err && moved && ::rename(inProgress.c_str(), entryPath.c_str()) != 0) {
    const std::string cause = base::Message(files::NewPathError("rename", inProgress, errno));
    deps_.logger->Warning(texts.revertFailedPrefix.empty() ? cause : texts.revertFailedPrefix + ": " + cause);
  }
  return err;
}

// The template bodies live in this file, so each record and trigger type used elsewhere must be
// instantiated here or it will not link.
template class SendFolderAutomation<PortalUploadAutomationRecord>;
template class SendFolderAutomation<TeamUploadAutomationRecord>;
template std::vector<TriggerPtr>
SendFolderAutomation<PortalUploadAutomationRecord>::settledLocked<PortalUploadTrigger>();
template std::vector<TriggerPtr>
SendFolderAutomation<TeamUploadAutomationRecord>::settledLocked<TeamUploadTrigger>();

}  // namespace vusk::automations
