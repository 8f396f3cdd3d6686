/*
 * Finds new files in a watched folder and sends each one as a package of its own, to a portal or
 * through a team. Poll lists the regular files that pass the whitelist and are not in the folder's
 * history file, and returns them as triggers. Run takes one trigger, creates a package and hands
 * it to the service to upload. The history line, made of name and creation time, is written by a
 * callback given to the service, and keeps later polls from listing the file again. Poll reads the
 * record under mu_, and the portal kind releases it around its portal request and its save.
 */
#include "engine/automations/stream.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "engine/automations/glob.h"
#include "engine/automations/listing.h"
#include "engine/automations/service.h"
#include "engine/automations/watched_run.h"
#include "pkg/blacklist/blacklist.h"
#include "pkg/files/file.h"
#include "pkg/files/fs.h"

namespace vusk::automations {

namespace {

using errors::kCodeDownloadPasswordRequired;
using errors::kCodeScanStreamDir;
// Bounds the memory used on a history file without line feeds: a line may reach 65536 bytes, and
// one byte more makes Holds give up.
constexpr size_t kMaxHistoryLine = 64 * 1024;

constexpr const char* kFormsWarning =
    "The portal assigned to portal stream automation {} has required metadata forms. Disabling the "
    "automation.";

// The history file of a folder, opened for appending (and reading), created when missing.
class HistoryFile {
 public:
  // O_APPEND puts each write at the end, wherever reading has left the offset. O_NOFOLLOW makes
  // the open fail when the history file's name is a symbolic link, so no other file is written
  // through it.
  explicit HistoryFile(const std::string& dir)
      : fd_(::open((dir + "/" + kStreamHistoryFile).c_str(),
                   O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0666)),
        errno_(errno) {}
  // The object owns the descriptor; a copy would close it a second time.
  HistoryFile(const HistoryFile&) = delete;
  HistoryFile& operator=(const HistoryFile&) = delete;
  ~HistoryFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // Uses the errno saved at construction, since later calls may have changed the global one. It
  // has meaning only when ok() is false.
  base::FailurePtr openFailure(const std::string& dir) const {
    return files::NewPathError("open", dir + "/" + kStreamHistoryFile, errno_);
  }

  // Whether a line equals want; a read failure or an over-long line ends the search.
  bool Holds(const std::string& want) const {
    // Kept across reads, because a line may straddle two 8192-byte blocks. Reading starts at the
    // descriptor's current offset, so a search covers the whole file only on a freshly opened
    // object, which is how skipStreamEntry uses it.
    std::string line;
    char buf[8192];
    for (;;) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0) return false;
      if (n == 0) return Trimmed(line) == want;  // a last line without its line feed
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] != '\n') {
          line.push_back(buf[i]);
          if (line.size() > kMaxHistoryLine) return false;
          continue;
        }
        if (Trimmed(line) == want) return true;
        line.clear();
      }
    }
  }

  // Sends the text in a single write. A partial count is reported as a failure, not continued.
  base::FailurePtr Append(const std::string& text) const {
    ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0) return files::NewPathError("write", kStreamHistoryFile, errno);
    if (static_cast<size_t>(n) != text.size()) return base::NewFailure("short write");
    return nullptr;
  }

 private:
  // Drops one carriage return, so a history file saved with CRLF line ends still matches.
  static std::string Trimmed(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  // Must stay declared before errno_: members are initialised in this order, and errno has to be
  // read after the open.
  int fd_;
  int errno_;
};

// Builds the line for both the lookup and the append, which match only if the text is identical.
// Changing the format would make existing entries unrecognised, and their files would be listed
// again.
std::string HistoryLine(const std::string& name, base::Time creationTime) {
  return name + " " + creationTime.Local().String();
}

// Without a slash, rfind gives npos, and adding 1 wraps to 0, so the whole string is returned.
// "/data/a.mov" gives "a.mov".
std::string LastElement(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

errors::Result<bool> skipStreamEntry(const std::string& streamDir, const std::string& fileName,
                                     base::Time creationTime) {
  // The history file lies in the watched folder itself and would otherwise be sent. Testing names
  // first also avoids opening it for entries that are left out anyway.
  if (blacklist::IsBlacklisted(fileName) || fileName == kStreamHistoryFile) return {true, nullptr};
  HistoryFile history(streamDir);
  if (!history.ok()) {
    // Returns true together with the error: while the history cannot be opened, the file is held
    // back, as it may have been sent already.
    return {true, errors::New(fmt::format("failed to read history file: {}", history.openFailure(streamDir)),
                              errors::kCodeFileStat)};
  }
  return {history.Holds(HistoryLine(fileName, creationTime)), nullptr};
}

errors::ErrorPtr addStreamHistoryEntry(const std::string& path, base::Time creationTime) {
  const size_t slash = path.rfind('/');
  // "/data/a.mov" gives "/data" and a bare name gives the current directory. For "/a.mov" the
  // result is empty, and HistoryFile's added slash then leads to the root folder.
  const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
  HistoryFile history(dir);
  if (!history.ok()) {
    return errors::New(fmt::format("failed to open stream history {}: {}", dir, history.openFailure(dir)),
                       errors::kCodeDiskWrite);
  }
  if (auto f = history.Append(HistoryLine(LastElement(path), creationTime) + "\n")) {
    return errors::New(fmt::format("failed to insert stream history entry for {}: {}", dir, f),
                       errors::kCodeDiskWrite);
  }
  return nullptr;
}

base::Time streamCreationKey(const struct statx& st) {
  // A filesystem may not record a birth time even when asked, so the returned mask decides.
  if (st.stx_mask & STATX_BTIME) return base::Time::Unix(st.stx_btime.tv_sec, st.stx_btime.tv_nsec).Local();
  // Without a birth time, inode and device stand in for it: a stable key, not a real date. Inode
  // 1234 on device 8:1 gives (8 << 20) | 1 = 8388609, so the key is 1234 seconds and 8388609
  // nanoseconds. The mask keeps the low 38 bits of the inode, and the remainder keeps the
  // nanoseconds below one second.
  const uint64_t device = (static_cast<uint64_t>(st.stx_dev_major) << 20) | st.stx_dev_minor;
  return base::Time::Unix(static_cast<int64_t>(st.stx_ino & 0x3fffffffffULL),
                          static_cast<int64_t>(device % 1000000000ULL))
      .Local();
}

// Returns the first matching glob with true. An empty whitelist lets every name through, with an
// empty glob.
template <class Rec>
std::pair<std::string, bool> StreamAutomation<Rec>::isWhitelisted(const std::string& name) const {
  if (f_.whitelist.empty()) return {std::string(), true};
  for (const auto& glob : f_.whitelist) {
    if (GlobMatch(glob, name)) return {glob, true};
  }
  return {std::string(), false};
}

// The caller must hold mu_, since this reads f_ and adds to linksSkipped_. The filter returns a
// creation time for an entry to send and nullopt for one to leave out, and the history file, the
// costliest check, is read last.
template <class Rec>
template <class TriggerT>
errors::Result<std::vector<TriggerPtr>> StreamAutomation<Rec>::listLocked() {
  // The folder may hold any number of entries: only the first page of those to send is kept,
  // the rest come once these are in the history.
  auto [found, ec] =
      detail::FirstEntries(f_.directory, [&](const std::string& name) -> std::optional<base::Time> {
        const std::string path = f_.directory + "/" + name;
        struct statx st {};
        // AT_SYMLINK_NOFOLLOW describes the link itself; without it the link test below would
        // never be true. A file that vanishes after being listed fails here and is left out with a
        // warning.
        if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME, &st) !=
            0) {
          deps_.logger->Warningf("failed to retrieve creation time for file {}: {}", path,
                                 files::NewPathError("statx", path, errno));
          return std::nullopt;
        }
        if (S_ISDIR(st.stx_mode)) return std::nullopt;
        // A link is never followed out of the folder, nor sent.
        if (S_ISLNK(st.stx_mode)) {
          // The insert succeeds only the first time a path is seen, so the message is logged once
          // and not on every poll. The other non-regular entries below share this set.
          if (linksSkipped_.insert(path).second)
            deps_.logger->Infof("automation {} skips symbolic link {}", f_.id, path);
          return std::nullopt;
        }
        // A FIFO would be sent as an empty file; a socket or a device has no bytes of its own.
        if (!S_ISREG(st.stx_mode)) {
          if (linksSkipped_.insert(path).second) {
            deps_.logger->Debugf("automation {} skips {}: not a regular file", f_.id, path);
          }
          return std::nullopt;
        }
        if (!isWhitelisted(name).second) return std::nullopt;
        // This value travels in the trigger to sendFile, so the history entry is written with the
        // same key that is looked up here.
        const base::Time created = streamCreationKey(st);
        auto [skip, err] = skipStreamEntry(f_.directory, name, created);
        if (err) deps_.logger->Warningf("failed to check stream history: {}", err);
        if (skip) return std::nullopt;
        return created;
      });
  if (ec) {
    return errors::New(fmt::format("failed to scan stream directory: {}",
                                   files::NewPathError("open", f_.directory, ec.value())),
                       kCodeScanStreamDir);
  }
  std::vector<TriggerPtr> out;
  for (const auto& [name, created] : found) {
    out.push_back(std::make_shared<const TriggerT>(f_.directory + "/" + name, created));
  }
  // With files to send, the poll event stays set until sendFile clears it.
  if (out.empty()) backoff_.ClearEvent(kPollBackoffKey);
  return out;
}

template <class Rec>
errors::ErrorPtr StreamAutomation<Rec>::sendFile(const base::Context& ctx, const PathTrigger& t,
                                                 transfer::Held<transfer::Upload> upload,
                                                 const std::string& startFailed) {
  backoff_.ClearEvent(kPollBackoffKey);
  // Passed as beforeStart below. It refers to the trigger without owning it, so it is meant to run
  // during this call.
  auto addHistory = [&]() -> errors::ErrorPtr {
    if (auto histErr = addStreamHistoryEntry(t.Path(), t.CreationTime())) {
      return errors::New(fmt::format("failed to add history entry for stream {}: {}", Name(), histErr),
                         errors::kCodeDiskWrite);
    }
    return nullptr;
  };
  NewUpload started = deps_.service->StartNewUpload(
      ctx, std::move(upload),
      {.paths = {t.Path()},
       .isBlacklisted = [](const std::string&) { return std::pair<std::string, bool>{}; },
       .first = {},
       .beforeStart = addHistory,
       .cancelUnstarted = true});
  // Only a failure of the start step gets the caller's text in front, and it keeps its code. Other
  // failures pass unchanged, and a null error means success.
  if (started.failed == NewUpload::Step::kStart) {
    return errors::New(fmt::format("{}: {}", startFailed, started.err), started.err->Code());
  }
  return started.err;
}

// ---- Portal stream ------------------------------------------------------------------------------

errors::Result<std::vector<TriggerPtr>> PortalStreamAutomation::Poll(const base::Context& ctx) {
  // A unique_lock, because mu_ is released during the portal request and again before the save.
  std::unique_lock lk(mu_);
  if (!backoff_.RequestEvent(kPollBackoffKey)) return ErrThrottle();
  lastPoll_ = deps_.clock->WallNow();
  // Copied under the lock, so the request needs no access to the record and the result can be
  // checked against the current portal afterwards.
  const PortalKey key = portalKeyLocked();
  lk.unlock();
  auto [formsRequired, err] = portalRequiresForms(ctx, key);
  if (err) return err;
  lk.lock();
  // Pointed at another portal meanwhile: the answer is not this automation's now.
  if (portalKeyLocked() != key) {
    backoff_.ClearEvent(kPollBackoffKey);
    return std::vector<TriggerPtr>{};
  }
  if (formsRequired) {
    deps_.logger->Warningf(kFormsWarning, f_.name);
    // Written directly while mu_ is held; Run, which does not hold it, goes through SetEnabled. If
    // the save below fails, the automation still stays disabled in memory.
    f_.enabled = false;
    backoff_.ClearEvent(kPollBackoffKey);
    lk.unlock();  // the save reads the automation through its accessors
    if (auto saveErr = deps_.service->SaveAutomation(*this)) deps_.logger->Warning(saveErr->Message());
    return std::vector<TriggerPtr>{};
  }
  return listLocked<PortalStreamTrigger>();
}

errors::Result<ResultPtr> PortalStreamAutomation::Run(const base::Context& ctx, const TriggerPtr& trigger,
                                                      Storage&) {
  // The cast gives null for a missing trigger as well as for one of another kind.
  auto t = std::dynamic_pointer_cast<const PortalStreamTrigger>(trigger);
  if (!t) return detail::NotTriggerOf(PortalStreamTrigger::kTypeName, trigger);
  AutomationService& svc = *deps_.service;
  // Asks the portal again, since its settings may have changed between Poll and this run.
  auto [portal, err] =
      errors::WithoutStatus(deps_.backend.portals->GetPortalInfoByID(ctx, PortalID(), PortalPassword()));
  if (err) return err;
  if (portal.FormDataRequired) {
    deps_.logger->Warningf(kFormsWarning, Name());
    SetEnabled(false);
    if (auto saveErr = svc.SaveAutomation(*this)) deps_.logger->Warning(saveErr->Message());
    // Ends without an error, but nothing was sent and no history entry was written.
    return ResultPtr();
  }
  auto [upload, createErr] =
      errors::WithoutStatus(createPortalPackage(ctx, LastElement(t->Path()), kSourcePortalStream));
  if (createErr) {
    return detail::CreateFailure(
        createErr, *deps_.logger,
        [&] {
          SetEnabled(false);
          if (auto saveErr = svc.SaveAutomation(*this)) {
            deps_.logger->Errorf("failed to save updated portal stream automation: {}", saveErr);
          }
        },
        "error creating automated portal stream, disabling the automation");
  }
  if (auto sendErr = sendFile(ctx, *t, std::move(upload), "portal stream automation failed to start upload"))
    return sendErr;
  return ResultPtr();
}

// ---- Team stream --------------------------------------------------------------------------------

void TeamStreamAutomation::disable() {
  SetEnabled(false);
  if (auto err = deps_.service->SaveAutomation(*this)) {
    deps_.logger->Errorf("failed to save updated team stream automation: {}", err);
  }
}

errors::Result<std::vector<TriggerPtr>> TeamStreamAutomation::Poll(const base::Context&) {
  std::lock_guard lk(mu_);
  if (!backoff_.RequestEvent(kPollBackoffKey)) return ErrThrottle();
  // Having no session gives an empty list and leaves lastPoll_ as it was, whereas Run reports the
  // same state as ErrNilSession.
  if (!deps_.backend.teams->GetSession()) return std::vector<TriggerPtr>{};
  lastPoll_ = deps_.clock->WallNow();
  return listLocked<TeamStreamTrigger>();
}

errors::Result<ResultPtr> TeamStreamAutomation::Run(const base::Context& ctx, const TriggerPtr& trigger,
                                                    Storage&) {
  TeamCalls& teams = *deps_.backend.teams;
  if (!teams.GetSession()) return errors::ErrNilSession;
  auto t = std::dynamic_pointer_cast<const TeamStreamTrigger>(trigger);
  if (!t) return detail::NotTriggerOf(TeamStreamTrigger::kTypeName, trigger);
  const std::string teamID = TeamID();
  auto [team, teamErr] = errors::WithoutStatus(teams.GetTeamWithSubscription(ctx, teamID));
  if (teamErr) {
    return errors::New(fmt::format("failed to fetch team {} settings: {}", teamID, teamErr), teamErr->Code());
  }
  // An unset team setting counts as not required. The check comes before the package is created,
  // so a refusal leaves no package behind.
  if (LinkPassword().empty() && team.EnforceDownloadPassword.value_or(false)) {
    disable();
    return errors::New("a download password is required for packages sent from the specified team",
                       kCodeDownloadPasswordRequired);
  }
  const bool customExpiry = team.CustomExpiryEnabled.value_or(false);
  auto [upload, createErr] =
      errors::WithoutStatus(createTeamPackage(ctx, LastElement(t->Path()), kSourceTeamStream, customExpiry));
  if (createErr) {
    return detail::CreateFailure(
        createErr, *deps_.logger, [&] { disable(); },
        "error creating automated team stream upload, disabling the automation");
  }
  if (auto sendErr = sendFile(ctx, *t, std::move(upload), "team stream automation failed to start upload"))
    return sendErr;
  return ResultPtr();
}

// The template members are defined in this source file, so these lines provide them to other
// translation units. A further record type would need its own line.
template class StreamAutomation<PortalStreamAutomationRecord>;
template class StreamAutomation<TeamStreamAutomationRecord>;

}  // namespace vusk::automations
