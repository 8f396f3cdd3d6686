/*
 * Opens the automation store and supplies the conversions its tables need. NewStorage runs the
 * schema migrations first and builds the Storage object only if they succeed, so a caller never
 * holds a store over tables that failed to migrate. A load then turns records into live
 * automations, giving each the dependencies held in the options. Saving a run's result picks the
 * table by the result's dynamic type, and the token reader later finds the package token in that
 * same stored result. The detail functions check folders, round durations, convert globs and tags
 * to and from JSON, and handle recipient rows inside a transaction owned by the caller.
 */
#include "engine/automations/storage.h"

#include <fmt/format.h>

#include <tuple>

#include "engine/automations/kinds.h"
#include "engine/automations/storage_helpers.h"
#include "pkg/jsonmodel/jsonmodel.h"
#include "pkg/logging/logger.h"

namespace vusk::automations {

errors::Result<std::shared_ptr<Storage>> Storage::NewStorage(const base::Context& ctx, Options options) {
  if (!options.portalIDs && options.backend.portals) {
    // The lambda holds its own copy of the portals handle because options is moved into the
    // Storage below; a reference to it would dangle. Only the value of the answer is passed on, so
    // a failed look-up does not itself stop the migration.
    options.portalIDs = [portals = options.backend.portals](const base::Context& c,
                                                            const std::string& subdomain) {
      return portals->GetPortalIDBySubdomain(c, subdomain).value;
    };
  }
  auto v = storage::VersionTable::For("automation", "AutomationVersion", kAutomationVersion,
                                      "automations table has already been updated past the desired version");
  v.migration_log = "Migrating automations database from version {} to {}";
  v.delete_failed = "failed to delete rows from version table: {}";
  v.insert_failed = "failed to insert version: {}";
  // The storage manager and logger are dereferenced here, so both must be set although their
  // defaults are null.
  if (auto err = storage::Migrate(*options.storageManager, *options.logger, v,
                                  detail::AutomationMigrations(ctx, options.portalIDs, options.clock))) {
    return err;
  }
  return std::make_shared<Storage>(std::move(options));
}

errors::Result<std::vector<AutomationPtr>> Storage::LoadAllAutomations() const {
  // The tuple is read by type, so each dependency struct may appear in it only once; kinds that
  // name the same Deps type share one entry.
  const std::tuple<DownloadAutomationDeps, WatchedFolderDeps> deps{
      {.service = o_.service, .backend = o_.backend, .logger = o_.logger, .clock = o_.clock},
      {.service = o_.service,
       .backend = o_.backend,
       .watcher = o_.watcher,
       .logger = o_.logger,
       .stderrLogger = o_.stderrLogger,
       .clock = o_.clock}};
  std::vector<AutomationPtr> out;
  errors::ErrorPtr err;
  // Runs the same steps for each kind: its kLoadAll member pointer reads the records, and each
  // record becomes an automation of that kind. The callback returns true on failure to end the
  // walk; going on would let the next kind overwrite err.
  AnyKind([&](auto kind) {
    using Kind = decltype(kind);
    auto [records, loadErr] = (this->*Kind::kLoadAll)();
    err = loadErr;
    for (const auto& r : records) {
      out.push_back(std::make_shared<typename Kind::Automation>(r, std::get<typename Kind::Deps>(deps)));
    }
    return err != nullptr;
  });
  // Automations already built from earlier kinds are dropped here, so the caller gets the full
  // list or an error.
  if (err) return err;
  return out;
}

// Tries each download result type in turn and hands over to the matching typed save. A null result
// fails both casts and ends in the error below, as does one of another type.
errors::ErrorPtr Storage::SaveAutomationResult(const std::string& automationID, const std::string& key,
                                               const ResultPtr& result) const {
  if (auto p = std::dynamic_pointer_cast<const PortalDownloadAutomationResult>(result)) {
    return SavePortalDownloadAutomationResult(automationID, key, *p);
  }
  if (auto a = std::dynamic_pointer_cast<const AllPortalsDownloadAutomationResult>(result)) {
    return SaveAllPortalsDownloadAutomationResult(automationID, key, *a);
  }
  // Both the result and its trigger may be null here, so each is tested before the type name is
  // read.
  const std::string type = result && result->Trigger() ? result->Trigger()->TypeName() : "<nil>";
  return errors::New(fmt::format("invalid portal automation result type: {}", type), errors::kCodeInsert);
}

namespace {

// Answers token requests from stored results and keeps no copy of them, so each request reads the
// store again. The shared pointer keeps the store alive as long as this reader.
class StoredPackageTokens final : public PackageTokens {
 public:
  explicit StoredPackageTokens(std::shared_ptr<const Storage> store) : store_(std::move(store)) {}

  errors::Result<std::string> PackageToken(const std::string& source, const std::string& automationID,
                                           const std::string& packageID) override {
    if (source == kSourcePortalDownload)
      return TokenOf(store_->LoadPortalDownloadAutomationResult(automationID, packageID));
    if (source == kSourceAllPortalsDownload) {
      return TokenOf(store_->LoadAllPortalsDownloadAutomationResult(automationID, packageID));
    }
    // An unknown source gives the same error as a missing row, so callers handle both as "no
    // stored token".
    return errors::ErrDatabaseNotFound;
  }

 private:
  // Works for both result types, since each keeps its token in the trigger.
  template <class R>
  static errors::Result<std::string> TokenOf(const errors::Result<R>& loaded) {
    // A load error is returned unchanged, which keeps ErrDatabaseNotFound recognisable to the
    // caller.
    if (loaded.err) return loaded.err;
    // A stored run always has its trigger; one without is a run that was never stored.
    if (!loaded.value || !loaded.value->Get().trigger) return errors::ErrDatabaseNotFound;
    return loaded.value->Get().trigger->Get().packageToken;
  }

  std::shared_ptr<const Storage> store_;
};

}  // namespace

std::shared_ptr<PackageTokens> NewPackageTokens(std::shared_ptr<const Storage> store) {
  return std::make_shared<StoredPackageTokens>(std::move(store));
}

namespace detail {

namespace {

// Absolute and not the root itself.
bool FolderBelowRoot(std::string_view folder) {
  // Looks at the text only, not at the disk. "/data" passes; "", "data", "/" and "//" are refused,
  // the last because it holds nothing but slashes.
  return !folder.empty() && folder.front() == '/' && folder.find_first_not_of('/') != std::string_view::npos;
}

}  // namespace

errors::ErrorPtr CheckDestination(std::string_view destination) {
  return FolderBelowRoot(destination) ? nullptr : ErrInvalidDestination();
}

errors::ErrorPtr CheckFolder(std::string_view folder) {
  return FolderBelowRoot(folder) ? nullptr : ErrInvalidFolder();
}

// Whole units and the remainder are converted separately, then added and rounded. With an hour as
// unit, 90 minutes give 1 + 0.5 = 1.5, stored as 2, while 89 minutes give about 1.48, stored as 1.
// The unit must not be zero.
int64_t ToUnits(base::Duration d, base::Duration unit) {
  const double units = static_cast<double>(d / unit) +
                       static_cast<double>((d % unit).count()) / static_cast<double>(unit.count());
  // The stored form's own rule: add a half, cut toward zero (halves up for the durations >= 0).
  return static_cast<int64_t>(units + 0.5);  // NOLINT(bugprone-incorrect-roundings): the stored rule
}

// -1 marks "no expiration"; a duration of zero or more never rounds to it, so the two stay
// distinct in the table.
int64_t ExpirationToHours(const std::optional<base::Duration>& d) { return d ? ToUnits(*d, kHour) : -1; }

// Only -1 means no expiration; 0 comes back as a duration of zero.
std::optional<base::Duration> ExpirationFromHours(int64_t hours) {
  if (hours == -1) return std::nullopt;
  return hours * kHour;
}

namespace {

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace

// A failed encode is stored as an empty list, not reported, so the column still holds JSON that
// ParseGlobs can read.
std::vector<uint8_t> GlobsJSON(const std::vector<std::string>& globs) {
  auto [json, err] = jsonmodel::Encode(globs);
  return Bytes(err ? std::string("[]") : json);
}

// No tag gives nullopt, which stays distinct from the "{}" stored when a tag is present but cannot
// be encoded.
std::optional<std::vector<uint8_t>> TagJSON(const std::optional<models::TagPartial>& tag) {
  if (!tag) return std::nullopt;
  auto [json, err] = jsonmodel::Encode(*tag);
  return Bytes(err ? std::string("{}") : json);
}

// The caller's text in what opens the error message. On failure out keeps its earlier content; it
// is replaced only after a successful parse.
errors::ErrorPtr ParseGlobs(const std::string& text, std::vector<std::string>& out, std::string_view what) {
  std::optional<std::vector<std::string>> parsed;
  if (auto err = jsonmodel::UnmarshalBinary(text, parsed)) {
    return errors::New(fmt::format("{}: {}", what, err), errors::kCodeQuery);
  }
  // A parse can succeed and still leave the optional unset; that counts as an empty list.
  out = parsed.value_or(std::vector<std::string>{});
  return nullptr;
}

// Absent and empty text both mean no tag and are no error. Parsing goes into a local, so after a
// failure out is empty and not half filled.
errors::ErrorPtr ParseTag(const std::optional<std::string>& text, std::optional<models::TagPartial>& out) {
  out.reset();
  if (!text || text->empty()) return nullptr;
  models::TagPartial tag;
  if (auto err = jsonmodel::UnmarshalBinary(*text, tag)) {
    return errors::New(fmt::format("failed to unmarshal send automation tag: {}", err), errors::kCodeQuery);
  }
  out = std::move(tag);
  return nullptr;
}

// Replaces the content of out. After a scan failure it may hold the addresses read so far, so use
// it only when no error is returned. The query sets no order.
errors::ErrorPtr loadRecipientEmails(Tx& tx, const std::string& id, std::vector<std::string>& out) {
  out.clear();
  auto rows = tx.Query("SELECT Email FROM TeamAutomationEmailRecipients WHERE AutomationID = ?", id);
  if (auto f = rows.Err()) return DBError("query failed", f, errors::kCodeQuery);
  while (rows.Next()) {
    std::string email;
    if (auto f = rows.Scan(email)) return DBError("scan failed", f, errors::kCodeQuery);
    out.push_back(std::move(email));
  }
  // Next also ends the loop when reading breaks off, so the error is checked again; otherwise a
  // cut-off list would pass as complete.
  if (auto f = rows.Err()) return DBError("query failed", f, errors::kCodeQuery);
  return nullptr;
}

// Deletes the old rows before writing the new, so addresses no longer listed disappear: stored a
// and b, saved with b and c, become b and c. An empty list leaves none. A failure midway returns
// with the delete already done in tx, so the caller must roll back.
errors::ErrorPtr saveRecipientEmails(Tx& tx, const std::string& id, const std::vector<std::string>& emails) {
  constexpr const char* kWhat = "failed to save recipient emails";
  if (auto err = Exec(tx, kWhat, errors::kCodeInsert,
                      "DELETE FROM TeamAutomationEmailRecipients WHERE AutomationID = ?", id)) {
    return err;
  }
  for (const auto& email : emails) {
    if (auto err = Exec(tx, kWhat, errors::kCodeInsert,
                        "REPLACE INTO TeamAutomationEmailRecipients (AutomationID, Email) VALUES (?, ?)", id,
                        email)) {
      return err;
    }
  }
  return nullptr;
}

// Takes the caller's transaction, so the recipient rows can go together with the automation's own
// row.
errors::ErrorPtr deleteRecipientEmails(Tx& tx, const std::string& id) {
  if (auto r = tx.Exec("DELETE FROM TeamAutomationEmailRecipients WHERE AutomationID = ?", id); r.err) {
    return DBError(fmt::format("failed to delete recipient emails for automation {}", id), r.err,
                   errors::kCodeDelete);
  }
  return nullptr;
}

}  // namespace detail

}  // namespace vusk::automations
