// Provisioning from the YAML file: the sign-in, the rate limits, FIFO mode and disk write modes,
// then the automations made to agree with the file. Each change that can be taken back adds an
// undo entry; a failure runs them, last first, before it is returned.

#include "service/provision.h"

#include <fmt/format.h>

#include "engine/automations/all_portals_download.h"
#include "engine/automations/durations.h"
#include "engine/automations/kinds.h"
#include "engine/automations/portal_download.h"
#include "engine/automations/portal_upload.h"
#include "engine/automations/storage.h"
#include "engine/automations/stream.h"
#include "engine/automations/team_upload.h"
#include "engine/session/storage.h"
#include "pkg/base/uuid.h"
#include "pkg/rollback/rollback.h"
#include "pkg/settings/settings.h"
#include "service/account.h"
#include "service/automations.h"
#include "service/settings.h"

namespace vusk::service {

namespace {

using automations::AllPortalsDownloadAutomation;
using automations::PortalDownloadAutomation;
using automations::PortalStreamAutomation;
using automations::PortalUploadAutomation;
using automations::TeamStreamAutomation;
using automations::TeamUploadAutomation;

// The undo of a create: the provisioning's own failure is the one returned.
constexpr std::string_view kUndoDeleteFailure = "the failure that runs the undo is the one returned";

// An absent day stays absent, which keeps it apart from a day that is present with Enabled false.
std::optional<settings::RateLimitScheduleDay> DayOf(const std::optional<yml::RateLimitScheduleDay>& d) {
  if (!d) return std::nullopt;
  return settings::RateLimitScheduleDay{.Enabled = d->Enabled, .Start = d->Start, .End = d->End};
}

// Some automation of the list is a K that matches the entry.
template <class K, class Cfg, class Match>
bool Exists(const Cfg& cfg, const std::vector<automations::AutomationPtr>& all, Match match) {
  // The cast filters by kind: an automation of another kind gives null and is passed over before
  // match is called.
  for (const auto& a : all) {
    if (auto typed = std::dynamic_pointer_cast<K>(a); typed && match(cfg, *typed)) return true;
  }
  return false;
}

// Some entry of the list matches the automation.
template <class Cfg, class K, class Match>
bool AnyMatches(const std::vector<Cfg>& entries, K& a, Match match) {
  for (const auto& e : entries) {
    if (match(e, a)) return true;
  }
  return false;
}

// The settings' operations of one direction of rate limits.
struct Direction {
  // Pointers to members, so that ApplyRateLimit is written once and serves uploads and downloads
  // alike. The four of one value have to belong to the same direction, or the undo would restore
  // the wrong limit.
  std::pair<settings::RateLimitPtr, bool> (SettingsFacade::*get)(const std::string&);
  errors::ErrorPtr (SettingsFacade::*set)(const std::string&, double, bool, bool,
                                          const settings::RateLimitSchedule&);
  errors::ErrorPtr (SettingsFacade::*setAll)(const settings::RateLimitMap&);
  void (settings::Settings::*wake)();
};

constexpr Direction kUpload{&SettingsFacade::UploadRateLimit, &SettingsFacade::SetUploadRateLimit,
                            &SettingsFacade::SetUploadRateLimits,
                            &settings::Settings::SendUploadRateLimitChange};
constexpr Direction kDownload{&SettingsFacade::DownloadRateLimit, &SettingsFacade::SetDownloadRateLimit,
                              &SettingsFacade::SetDownloadRateLimits,
                              &settings::Settings::SendDownloadRateLimitChange};

// Sets one limit of the file and adds the undo that puts back exactly what the id had before.
errors::ErrorPtr ApplyRateLimit(SettingsFacade& svc, const Direction& dir, const std::string& ifaceID,
                                const yml::RateLimit& limit, rollback::Builder& undo) {
  // An empty ifaceID stands for the global limit. The old record is read before the set because
  // the undo needs it.
  auto [before, found] = (svc.*dir.get)(ifaceID);
  // The global limit has to exist already. An interface may have none, and its undo then takes the
  // fallback record.
  if (ifaceID.empty() && !found)
    return errors::New("failed to fetch global rate limit", kCodeInvalidProvisioning);
  const settings::RateLimitSchedule schedule =
      convertScheduleFromYamlToSettings(limit.Schedule ? &*limit.Schedule : nullptr);
  if (auto err =
          (svc.*dir.set)(ifaceID, limit.RateLimitBps, limit.Enabled, limit.ScheduleEnabled, schedule)) {
    return err;
  }
  // Added only once the set has succeeded, so a failed set leaves nothing to undo. The facade is
  // captured by reference and must outlive the rollback; the direction and the ID are copied,
  // because the caller's values may be gone by then.
  undo.Add([&svc, dir, ifaceID, before = before] {
    // A set replaces the record, so the one read before still holds the old values. An interface
    // without a limit of its own gets one that limits nothing: the settings keep no way to remove
    // an entry.
    settings::RateLimitPtr back =
        before ? before
               : settings::NewRateLimit(false, 0, false, false, settings::DefaultRateLimitSchedule());
    // A failed restore is logged and not returned, so the remaining undo entries still run. The
    // wake-up after it is sent in either case.
    if (auto err = (svc.*dir.setAll)({{ifaceID, back}})) {
      svc.Logger()->Warningf("failed to restore rate limit of interface \"{}\": {}", ifaceID, err->Message());
    }
    ((*svc.SettingsManager()).*dir.wake)();
  });
  return nullptr;
}

// A section that the file leaves out keeps its current setting. The steps run in a fixed order,
// and the first error ends them; the undo entries added up to that point are run by Provision.
errors::ErrorPtr ApplySettings(SettingsFacade& svc, const yml::Settings& s, rollback::Builder& undo) {
  if (s.GlobalUploadRateLimit) {
    if (auto err = ApplyRateLimit(svc, kUpload, "", *s.GlobalUploadRateLimit, undo)) return err;
  }
  if (s.GlobalDownloadRateLimit) {
    if (auto err = ApplyRateLimit(svc, kDownload, "", *s.GlobalDownloadRateLimit, undo)) return err;
  }
  for (const auto& [id, limit] : s.InterfaceUploadRateLimits) {
    if (auto err = ApplyRateLimit(svc, kUpload, id, limit, undo)) return err;
  }
  for (const auto& [id, limit] : s.InterfaceDownloadRateLimits) {
    if (auto err = ApplyRateLimit(svc, kDownload, id, limit, undo)) return err;
  }
  if (s.FIFOMode) {
    // Both counts are checked before the mode is set, even when the file turns FIFO mode off, so a
    // zero is refused in either case.
    if (s.FIFOMode->ActiveDownloadCount == 0) {
      return errors::New("invalid fifo settings, active_download_count must be greater than 0",
                         kCodeInvalidProvisioning);
    }
    if (s.FIFOMode->ActiveUploadCount == 0) {
      return errors::New("invalid fifo settings, active_upload_count must be greater than 0",
                         kCodeInvalidProvisioning);
    }
    if (auto err = svc.SetFIFOModeStatus(s.FIFOMode->Enabled, s.FIFOMode->ActiveDownloadCount,
                                         s.FIFOMode->ActiveUploadCount)) {
      // Keeps the message but replaces the code, so that the caller sees a provisioning error.
      return errors::New(err->Message(), kCodeInvalidProvisioning);
    }
  }
  if (s.DiskWriteMode) {
    const uint32_t mode = s.DiskWriteMode->CalibrationMode;
    // The mode is unsigned, so the upper bound is the only test needed: 0 and 1 pass, 2 is
    // refused.
    if (mode > settings::kDiskWriteCalibrationAutomatic) {
      return errors::New(
          fmt::format("invalid disk write calibration mode {}, must be 0 (manual) or 1 (automatic)", mode),
          kCodeInvalidProvisioning);
    }
    svc.SetDiskWriteCalibrationMode(mode);
    for (const auto& [diskID, writeMode] : s.DiskWriteMode->ManualWriteModes) {
      // A disk whose mode cannot be set costs a warning only; the other disks still get theirs and
      // the provisioning goes on.
      if (auto err = svc.SetManualDiskWriteMode(diskID, writeMode)) {
        svc.Logger()->Warningf("failed to set write mode of disk {}: {}", diskID, err->Message());
      }
    }
  }
  return nullptr;
}

// Deletes an automation through the delete of its own kind.
errors::ErrorPtr DeleteOfItsKind(AutomationsFacade& svc, const automations::AutomationPtr& a) {
  errors::ErrorPtr err;
  // VisitKind passes a tag object of the automation's kind. Its type selects the matching Delete
  // at compile time, and the result leaves the lambda through err.
  automations::VisitKind(*a, [&](auto kind, auto&) { err = svc.Delete<decltype(kind)>(a->ID()); });
  return err;
}

// The file's timeout (minutes) and delete_after (days); none when too large to hold.
std::optional<base::Duration> MinutesOf(int64_t minutes) {
  return automations::DurationOf<std::chrono::minutes>(minutes);
}
errors::Result<std::optional<base::Duration>> ExpirationOf(const std::optional<int64_t>& days) {
  // No delete_after is a valid answer, an empty optional, and differs from the error for a number
  // of days that does not fit.
  if (!days) return std::optional<base::Duration>();
  auto d = automations::DurationOf<std::chrono::days>(*days);
  if (!d) return errors::New(fmt::format("delete_after of {} days is too large", *days), errors::kCodeNone);
  return std::optional<base::Duration>(d);
}

bool TimeoutMatches(int64_t minutes, base::Duration timeout) {
  // The units are converted before comparing: 5 in the file equals a stored timeout of 300
  // seconds. A number too large to hold matches nothing, so the entry goes on to the create step,
  // which reports it.
  auto d = MinutesOf(minutes);
  return d && *d == timeout;
}

bool ExpirationMatches(const std::optional<int64_t>& days, const std::optional<base::Duration>& expiration) {
  auto [d, err] = ExpirationOf(days);
  // Two optionals are compared: both absent agree, 7 days against a stored 7 days agree, and 7
  // days against none do not. A number too large to hold matches nothing.
  return !err && d == expiration;
}

// What the four watched-folder kinds' entries share in matching.
template <class Cfg, class K>
bool WatchedMatches(const Cfg& cfg, K& a) {
  // An absent message counts as empty and an absent enabled as true. These defaults have to be the
  // ones RecordOf fills in. Otherwise an automation created from an entry would not match that
  // same entry on the next run, and would be deleted and created again.
  return cfg.Name == a.Name() && cfg.Path == a.Directory() && TimeoutMatches(cfg.Timeout, a.Timeout()) &&
         cfg.Message.value_or("") == a.Message() && cfg.Enabled.value_or(true) == a.Enabled();
}

template <class Cfg, class K>
bool PortalMatches(const Cfg& cfg, K& a) {
  // An absent password equals an empty one, as RecordOf stores it. The sender's address is
  // compared as it stands.
  return cfg.PortalSubdomain == a.PortalSubdomain() &&
         cfg.PortalPassword.value_or("") == a.PortalPassword() && cfg.SenderEmail == a.SenderEmail();
}

template <class Cfg, class K>
bool TeamMatches(const Cfg& cfg, K& a) {
  // An absent download limit counts as 0, the value RecordOf stores for it, and delete_after is
  // compared as a duration, not as a number of days.
  return cfg.TeamID == a.TeamID() && cfg.RecipientEmails == a.RecipientEmails() &&
         cfg.DownloadLimit.value_or(0) == a.LinkAccessLimit() &&
         ExpirationMatches(cfg.DeleteAfter, a.PackageExpiration()) &&
         cfg.DownloadPassword.value_or("") == a.LinkPassword();
}

template <class Cfg, class K>
bool SendFolderMatches(const Cfg& cfg, K& a) {
  // Shared by the two upload kinds. The stream kinds have none of these keys and compare their
  // whitelist instead.
  return cfg.DeleteFilesAfterUpload.value_or(false) == a.DeleteFilesAfterUpload() &&
         cfg.SendLooseFiles.value_or(false) == a.SendLooseFiles() &&
         cfg.PackageNameSuffix.value_or("") == a.PackageNameSuffix() && cfg.Blacklist == a.Blacklist();
}

// Whether an entry of the file describes the stored automation: every key that takes part in
// matching agrees (priorities, and the team kinds' teamspace, storage flag and tag, do not).
bool cfgMatchesPortalDownloadAutomation(const yml::PortalDownloadAutomation& cfg,
                                        PortalDownloadAutomation& a) {
  // The time is given as text in the file, so it goes through effectiveTimeMatches and is not
  // compared directly.
  return cfg.Name == a.Name() && cfg.PortalSubdomain == a.PortalSubdomain() &&
         cfg.DestinationFolder == a.Destination() && cfg.CreatePackageFolder == a.CreatePackageFolder() &&
         effectiveTimeMatches(cfg.EffectiveTime, a.EffectiveTime()) &&
         cfg.Enabled.value_or(true) == a.Enabled();
}

bool cfgMatchesAllPortalsDownloadAutomation(const yml::AllPortalsDownloadAutomation& cfg,
                                            AllPortalsDownloadAutomation& a) {
  // Tied to a team where the single-portal kind is tied to a subdomain; the subfolder flag takes
  // part in matching as well.
  return cfg.Name == a.Name() && cfg.TeamID == a.TeamID() && cfg.DestinationFolder == a.Destination() &&
         effectiveTimeMatches(cfg.EffectiveTime, a.EffectiveTime()) &&
         cfg.CreatePackageFolder == a.CreatePackageFolder() &&
         cfg.CreatePortalSubfolder == a.CreatePortalSubfolder() && cfg.Enabled.value_or(true) == a.Enabled();
}

bool cfgMatchesPortalUploadAutomation(const yml::PortalUploadAutomation& cfg, PortalUploadAutomation& a) {
  return WatchedMatches(cfg, a) && PortalMatches(cfg, a) && SendFolderMatches(cfg, a);
}

bool cfgMatchesTeamUploadAutomation(const yml::TeamUploadAutomation& cfg, TeamUploadAutomation& a) {
  return WatchedMatches(cfg, a) && TeamMatches(cfg, a) && SendFolderMatches(cfg, a);
}

bool cfgMatchesPortalStreamAutomation(const yml::PortalStreamAutomation& cfg, PortalStreamAutomation& a) {
  // The whitelist takes the place of the upload kinds' folder options, just as RecordOf fills one
  // or the other.
  return WatchedMatches(cfg, a) && PortalMatches(cfg, a) && cfg.Whitelist == a.Whitelist();
}

bool cfgMatchesTeamStreamAutomation(const yml::TeamStreamAutomation& cfg, TeamStreamAutomation& a) {
  return WatchedMatches(cfg, a) && TeamMatches(cfg, a) && cfg.Whitelist == a.Whitelist();
}

// Some automation of the list is of the entry's kind and matches it.
bool portalDownloadAutomationExists(const yml::PortalDownloadAutomation& cfg,
                                    const std::vector<automations::AutomationPtr>& automations) {
  return Exists<PortalDownloadAutomation>(cfg, automations, cfgMatchesPortalDownloadAutomation);
}

bool allPortalsDownloadAutomationExists(const yml::AllPortalsDownloadAutomation& cfg,
                                        const std::vector<automations::AutomationPtr>& automations) {
  return Exists<AllPortalsDownloadAutomation>(cfg, automations, cfgMatchesAllPortalsDownloadAutomation);
}

bool portalUploadAutomationExists(const yml::PortalUploadAutomation& cfg,
                                  const std::vector<automations::AutomationPtr>& automations) {
  // The four watched-folder checks have the exact signature that CreateEntries takes as its exists
  // pointer, so they have to stay plain functions of this form.
  return Exists<PortalUploadAutomation>(cfg, automations, cfgMatchesPortalUploadAutomation);
}

bool teamUploadAutomationExists(const yml::TeamUploadAutomation& cfg,
                                const std::vector<automations::AutomationPtr>& automations) {
  return Exists<TeamUploadAutomation>(cfg, automations, cfgMatchesTeamUploadAutomation);
}

bool portalStreamAutomationExists(const yml::PortalStreamAutomation& cfg,
                                  const std::vector<automations::AutomationPtr>& automations) {
  return Exists<PortalStreamAutomation>(cfg, automations, cfgMatchesPortalStreamAutomation);
}

bool teamStreamAutomationExists(const yml::TeamStreamAutomation& cfg,
                                const std::vector<automations::AutomationPtr>& automations) {
  return Exists<TeamStreamAutomation>(cfg, automations, cfgMatchesTeamStreamAutomation);
}

// The file's list of each kind of automation and how one of its entries matches a stored one.
template <auto Entries, auto Matches>
struct FileRow {
  // A pointer to the member of yml::Config that holds the list, and beside it the function that
  // compares one entry. Both are compile-time constants, so automationInConfig can use them
  // without a switch over kinds.
  static constexpr auto kEntries = Entries;
  static constexpr auto kMatches = Matches;
};
// Declared without a body: a kind that has no row below fails to compile where it is looked up,
// instead of being treated as absent from the file and deleted.
template <class Kind>
struct FileKind;
template <>
struct FileKind<automations::PortalDownloadKind>
    : FileRow<&yml::Config::PortalDownloadAutomations, &cfgMatchesPortalDownloadAutomation> {};
template <>
struct FileKind<automations::AllPortalsDownloadKind>
    : FileRow<&yml::Config::AllPortalsDownloadAutomations, &cfgMatchesAllPortalsDownloadAutomation> {};
template <>
struct FileKind<automations::PortalUploadKind>
    : FileRow<&yml::Config::PortalUploadAutomations, &cfgMatchesPortalUploadAutomation> {};
template <>
struct FileKind<automations::TeamUploadKind>
    : FileRow<&yml::Config::TeamUploadAutomations, &cfgMatchesTeamUploadAutomation> {};
template <>
struct FileKind<automations::PortalStreamKind>
    : FileRow<&yml::Config::PortalStreamAutomations, &cfgMatchesPortalStreamAutomation> {};
template <>
struct FileKind<automations::TeamStreamKind>
    : FileRow<&yml::Config::TeamStreamAutomations, &cfgMatchesTeamStreamAutomation> {};

errors::Result<base::Time> EffectiveTime(const std::string& text) {
  // Text that cannot be parsed becomes an error quoting it. ApplyAutomations adds the kind of
  // automation to the message.
  auto t = base::Time::ParseRFC3339(text);
  if (!t) return errors::New(fmt::format("cannot parse \"{}\" as an RFC 3339 time", text), errors::kCodeNone);
  return *t;
}

// A failed create, in the file's words for its kind.
errors::ErrorPtr CreateFailed(std::string_view kind, const errors::ErrorPtr& err) {
  // Only the message of the cause survives; its code is replaced by kCodeNone.
  return errors::New(fmt::format("failed to create {} automation: {}\n", kind, err->Message()),
                     errors::kCodeNone);
}

// A value of the file, optional or not; an absent one is fallback.
template <class T>
T Given(const std::optional<T>& v, T fallback = {}) {
  // Chosen over the plain overload when the key is optional, because it is the more specialized
  // template. Without a fallback an absent value becomes T's default, such as an empty string, 0
  // or false.
  return v.value_or(fallback);
}
template <class T>
T Given(const T& v) {
  return v;
}

// The record that a watched-folder entry of the file makes; id, timeout and expiration are the
// caller's.
template <class Rec, class Cfg>
Rec RecordOf(const Cfg& e) {
  // The branches are picked at compile time by the keys the entry type has. A team stream entry
  // has no PortalSubdomain, so it takes the team fields, and it has a Whitelist, so it skips the
  // upload options. The branch not taken is not compiled for that type, which is why it may name
  // fields the record lacks.
  Rec r;
  r.name = e.Name;
  r.message = Given(e.Message);
  r.directory = e.Path;
  r.enabled = e.Enabled.value_or(true);
  // Priority takes no part in matching, so it is applied only when the automation is created.
  // Changing it alone in the file leaves an existing automation as it is.
  r.priority = e.Priority;
  if constexpr (requires { e.PortalSubdomain; }) {
    r.portalSubdomain = e.PortalSubdomain;
    r.portalPassword = Given(e.PortalPassword);
    r.senderEmail = e.SenderEmail;
  } else {
    r.teamID = e.TeamID;
    // As with the priority, the teamspace, the storage flag and the tag are used at creation only.
    r.teamspaceID = Given(e.TeamspaceID);
    r.recipientEmails = e.RecipientEmails;
    r.linkAccessLimit = Given(e.DownloadLimit);
    r.linkPassword = Given(e.DownloadPassword);
    r.unlimitedStorage = Given(e.UnlimitedStorage);
    r.tag = tagOf(e.Tag);
  }
  if constexpr (requires { e.Whitelist; }) {
    r.whitelist = e.Whitelist;
  } else {
    r.packageNameSuffix = Given(e.PackageNameSuffix);
    r.deleteFilesAfterUpload = Given(e.DeleteFilesAfterUpload);
    r.sendLooseFiles = Given(e.SendLooseFiles);
    r.blacklist = e.Blacklist;
  }
  return r;
}

// Creates r under a new id and adds the undo that deletes it again.
template <class Kind>
errors::ErrorPtr CreateWithUndo(std::string_view kind, typename Kind::Record r, AutomationsFacade& svc,
                                rollback::Builder& undo) {
  // The ID is copied before the record is moved into Create, since the undo still needs it
  // afterwards.
  r.id = base::NewUUID();
  const std::string id = r.id;
  auto [created, err] = svc.Create<Kind>(std::move(r));
  if (err) return CreateFailed(kind, err);
  // Added after the create has succeeded, so the rollback does not try to delete something that
  // was not made. The facade is held by reference, the ID by value.
  undo.Add([&svc, id] { errors::Ignore(svc.Delete<Kind>(id), kUndoDeleteFailure); });
  return nullptr;
}

// Creates, with a new id, each watched-folder entry that no automation of existing matches, and
// adds the undo that deletes it again.
template <class Kind, class Cfg>
errors::ErrorPtr CreateEntries(std::string_view kind, const std::vector<Cfg>& entries,
                               const std::vector<automations::AutomationPtr>& existing,
                               bool (*exists)(const Cfg&, const std::vector<automations::AutomationPtr>&),
                               AutomationsFacade& svc, rollback::Builder& undo) {
  using Rec = typename Kind::Record;
  for (const auto& e : entries) {
    // The list of existing automations does not change during the loop, so two equal entries that
    // match nothing are both created.
    if (exists(e, existing)) continue;
    Rec r = RecordOf<Rec>(e);
    auto timeout = MinutesOf(e.Timeout);
    // Checked before the create, so an entry that does not fit leaves nothing behind. Entries
    // created earlier are taken back by their undo.
    if (!timeout) {
      return CreateFailed(
          kind, errors::New(fmt::format("timeout of {} minutes is too large", e.Timeout), errors::kCodeNone));
    }
    r.timeout = *timeout;
    // Only the team kinds have this key; for the portal kinds the block is left out at compile
    // time.
    if constexpr (requires { e.DeleteAfter; }) {
      auto [expiration, expirationErr] = ExpirationOf(e.DeleteAfter);
      if (expirationErr) return CreateFailed(kind, expirationErr);
      r.packageExpiration = expiration;
    }
    if (auto err = CreateWithUndo<Kind>(kind, std::move(r), svc, undo)) return err;
  }
  return nullptr;
}

// Works in two passes: automations that match no entry are deleted, then entries that match no
// automation are created. An automation that matches is touched by neither pass and so keeps its
// ID.
errors::ErrorPtr ApplyAutomations(AutomationsFacade& svc, const yml::Config& cfg, rollback::Builder& undo) {
  for (const auto& a : svc.GetAutomations()) {
    if (automationInConfig(a, cfg)) continue;
    // A failed delete does not stop the provisioning. The automation remains in the list read
    // again below, but as it matches no entry it does not keep one from being created.
    if (auto err = DeleteOfItsKind(svc, a)) {
      svc.Logger()->Warningf("failed to delete automation {} that the file does not name: {}", a->ID(),
                             err->Message());
    }
  }
  // Automations created below do not join the list the entries are matched against.
  const auto existing = svc.GetAutomations();

  for (const auto& e : cfg.PortalDownloadAutomations) {
    if (portalDownloadAutomationExists(e, existing)) continue;
    // The time is parsed only for entries about to be created, so a bad time is reported before
    // anything is made for that entry.
    auto [effective, timeErr] = EffectiveTime(e.EffectiveTime);
    if (timeErr) {
      return errors::New(fmt::format("failed to parse effective time for portal download automation: {}\n",
                                     timeErr->Message()),
                         errors::kCodeNone);
    }
    // The record carries no ID here because CreateWithUndo assigns one. Named initializers have to
    // follow the order in which the record declares its fields.
    if (auto err =
            CreateWithUndo<automations::PortalDownloadKind>("portal download",
                                                            {.name = e.Name,
                                                             .portalSubdomain = e.PortalSubdomain,
                                                             .destination = e.DestinationFolder,
                                                             .effectiveTime = effective,
                                                             .createPackageFolder = e.CreatePackageFolder,
                                                             .enabled = e.Enabled.value_or(true),
                                                             .priority = e.Priority},
                                                            svc, undo)) {
      return err;
    }
  }
  for (const auto& e : cfg.AllPortalsDownloadAutomations) {
    // Matched against the same fixed list as the kind above. Here the team, not a subdomain,
    // decides which portals are meant.
    if (allPortalsDownloadAutomationExists(e, existing)) continue;
    auto [effective, timeErr] = EffectiveTime(e.EffectiveTime);
    if (timeErr) {
      return errors::New(
          fmt::format("failed to parse effective time for all portals download automation: {}\n",
                      timeErr->Message()),
          errors::kCodeNone);
    }
    if (auto err = CreateWithUndo<automations::AllPortalsDownloadKind>(
            "all portals download",
            {.name = e.Name,
             .teamID = e.TeamID,
             .destination = e.DestinationFolder,
             .effectiveTime = effective,
             .createPackageFolder = e.CreatePackageFolder,
             .createPortalSubfolder = e.CreatePortalSubfolder,
             .enabled = e.Enabled.value_or(true),
             .priority = e.Priority},
            svc, undo)) {
      return err;
    }
  }
  // The watched-folder kinds come after the download kinds and share one routine. The first
  // failure returns at once, so the kinds after it are not begun.
  if (auto err = CreateEntries<automations::PortalUploadKind>(
          "portal upload", cfg.PortalUploadAutomations, existing, portalUploadAutomationExists, svc, undo)) {
    return err;
  }
  if (auto err = CreateEntries<automations::TeamUploadKind>(
          "team upload", cfg.TeamUploadAutomations, existing, teamUploadAutomationExists, svc, undo)) {
    return err;
  }
  if (auto err = CreateEntries<automations::PortalStreamKind>(
          "portal stream", cfg.PortalStreamAutomations, existing, portalStreamAutomationExists, svc, undo)) {
    return err;
  }
  // The last step, so its result is the result of the whole pass; null means that every entry of
  // the file now has its automation.
  return CreateEntries<automations::TeamStreamKind>("team stream", cfg.TeamStreamAutomations, existing,
                                                    teamStreamAutomationExists, svc, undo);
}

}  // namespace

settings::RateLimitSchedule convertScheduleFromYamlToSettings(const yml::RateLimitSchedule* schedule) {
  settings::RateLimitSchedule out;
  // A null pointer means that the file gave no schedule; the result is then a default one, with no
  // day taken from the file.
  if (!schedule) return out;
  out.Mon = DayOf(schedule->Mon);
  out.Tue = DayOf(schedule->Tue);
  out.Wed = DayOf(schedule->Wed);
  out.Thu = DayOf(schedule->Thu);
  out.Fri = DayOf(schedule->Fri);
  out.Sat = DayOf(schedule->Sat);
  out.Sun = DayOf(schedule->Sun);
  return out;
}

bool effectiveTimeMatches(const std::string& text, const base::Time& stored) {
  // A numeric offset, even +00:00, never matches: only "Z" names UTC here.
  auto t = base::Time::ParseRFC3339(text);
  // The emptiness test has to come before back(), which must not be called on an empty string.
  if (!t || text.empty() || text.back() != 'Z') return false;
  // The stored time must itself be in UTC. A text ending in 10:00:00Z matches a stored 10:00 at
  // offset 0, but not the same instant stored as 12:00 at +02:00.
  return stored.Offset() == 0 && t->Equal(stored);
}

std::optional<models::TagPartial> tagOf(const std::optional<yml::TagPartial>& tag) {
  if (!tag) return std::nullopt;
  // The ID wins: a tag with both an ID and a name is passed on by ID alone, and the name is
  // dropped. A tag with neither counts as no tag.
  if (tag->ID) return models::TagPartial{.ID = *tag->ID, .Name = ""};
  if (tag->Name) return models::TagPartial{.ID = "", .Name = *tag->Name};
  return std::nullopt;
}

// The question of the exists functions asked from the other side. Both use the same matching
// functions, so an automation kept here is also one that stops its entry from being created a
// second time. With separate rules the two passes could disagree.
bool automationInConfig(const automations::AutomationPtr& a, const yml::Config& cfg) {
  bool in = false;
  automations::VisitKind(*a, [&](auto kind, auto& typed) {
    using File = FileKind<decltype(kind)>;
    in = AnyMatches(cfg.*File::kEntries, typed, File::kMatches);
  });
  return in;
}

// The steps sit in a lambda so that each early return passes through one place, where a failure
// triggers the rollback. The undo entries refer to this facade, its settings and its account, and
// they run before the method returns.
errors::ErrorPtr AutomationsFacade::Provision(const base::Context& ctx, const yml::Config& cfg) {
  rollback::Builder undo;
  auto apply = [&]() -> errors::ErrorPtr {
    if (cfg.Auth) {
      const yml::Auth& auth = *cfg.Auth;
      // Tested before anything changes, so there is nothing to undo yet. The email and the key
      // decide which sign-in is used; when both are empty, the session stays as it is.
      if (!auth.APIKey.empty() && !auth.Email.empty()) {
        return errors::New(
            "both User Auth and API key Auth credentials provided. Please provide only one auth mechanism",
            errors::kCodeNone);
      }
      if (!auth.Email.empty()) {
        // The sign-in replaces the stored row too: keep it to put back. A row that cannot be read
        // cannot be put back and goes with the undo.
        session::SessionPtr before = account_.GetSession();
        // Has to be read before the login, which overwrites the row. No row at all is a normal
        // case and gives no warning.
        auto [stored, loadErr] = sessionStorage_->LoadSession(backend_);
        if (loadErr && loadErr != errors::ErrDatabaseNotFound) {
          logger_->Warningf("stored session unreadable before provisioning: {}", loadErr->Message());
        }
        if (auto [answer, refusal] =
                account_.LoginWithCredentials(ctx, auth.Email, auth.Password, std::nullopt, false);
            refusal.err) {
          // Returned before the undo is added, so a refused login does not lead to a restore of
          // the session.
          return refusal.err;
        }
        // A null stored row is passed both when there was none and when it could not be read. The
        // API-key branch passes no value at all instead, because it leaves the stored row alone.
        undo.Add(
            [this, before, stored = loadErr ? nullptr : stored] { account_.RestoreSession(before, stored); });
      }
      if (!auth.APIKey.empty()) {
        // Taken before SetSession replaces it, since the undo has to bring back this very session.
        session::SessionPtr before = account_.GetSession();
        account_.SetSession(session::NewAPIKeySession(backend_, auth.APIKey));
        // An API-key session is held in memory only: nothing stored to put back.
        undo.Add([this, before] { account_.RestoreSession(before, std::nullopt); });
      }
    }
    // The sign-in comes before the settings and the automations, so both are applied under the
    // session that the file asks for.
    if (cfg.Settings) {
      if (auto err = ApplySettings(settings_, *cfg.Settings, undo)) return err;
    }
    return ApplyAutomations(*this, cfg, undo);
  };
  auto err = apply();
  // Run in reverse, the undo deletes the new automations first, then restores the rate limits and
  // last the session. The deletes therefore still run under the sign-in that made the automations.
  if (err) undo.Rollback();
  return err;
}

}  // namespace vusk::service
