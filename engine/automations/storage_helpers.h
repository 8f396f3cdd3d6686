#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/automations/storage.h"
#include "pkg/errors/error.h"
#include "pkg/storage/migrate.h"
#include "pkg/storage/sqlite.h"
#include "pkg/storage/storage.h"

namespace vusk::automations::detail {

using storage::DBError;
using storage::Tx;
using storage::WorkResult;

// Runs fn as a read in the caller's thread; fn fills what it reads.
template <class Fn>
errors::ErrorPtr Read(storage::Manager* m, Fn fn) {
  return m->AsyncJob([&](Tx& tx) -> WorkResult { return {fn(tx)}; });
}

// Queues fn to the single writer and waits for it.
template <class Fn>
errors::ErrorPtr Write(storage::Manager* m, Fn fn) {
  return m->QueueAndWait([&](Tx& tx) -> WorkResult { return {fn(tx)}; });
}

// Every row of sql: each is read by scan(rows, stored, true) into a Stored value, which
// finish(tx, stored, record) turns into its record inside the same read (for the columns held
// as JSON and the rows of other tables). A failed scan is "scan failed"; finish's failure is
// its own.
template <class Rec, class Stored, class ScanFn, class FinishFn>
errors::Result<std::vector<Rec>> LoadAll(storage::Manager* m, std::string_view sql, ScanFn scan,
                                         FinishFn finish) {
  std::vector<Rec> out;
  auto err = Read(m, [&](Tx& tx) -> errors::ErrorPtr {
    auto rows = tx.Query(sql);
    if (auto f = rows.Err()) return DBError("query failed", f, errors::kCodeQuery);
    while (rows.Next()) {
      Stored s{};
      Rec r{};
      if (auto f = scan(rows, s, true)) return DBError("scan failed", f, errors::kCodeQuery);
      if (auto e = finish(tx, s, r)) return e;
      out.push_back(std::move(r));
    }
    if (auto f = rows.Err()) return DBError("query failed", f, errors::kCodeQuery);
    return nullptr;
  });
  if (err) return err;
  return out;
}

// The row of id, read as LoadAll reads each row (scan without the id column);
// errors::ErrDatabaseNotFound when there is none.
template <class Rec, class Stored, class ScanFn, class FinishFn>
errors::Result<Rec> LoadOne(storage::Manager* m, std::string_view sql, const std::string& id, ScanFn scan,
                            FinishFn finish) {
  Rec r{};
  auto err = Read(m, [&](Tx& tx) -> errors::ErrorPtr {
    Stored s{};
    auto row = tx.QueryRow(sql, id);
    auto f = scan(row, s, false);
    if (f == storage::ErrNoRows()) return errors::ErrDatabaseNotFound;
    if (f) return DBError("scan failed", f, errors::kCodeQuery);
    return finish(tx, s, r);
  });
  if (err) return err;
  r.id = id;
  return r;
}

// Records whose every column is read as it is.
template <class Rec>
errors::ErrorPtr AsScanned(Tx&, Rec& scanned, Rec& out) {
  out = std::move(scanned);
  return nullptr;
}
template <class Rec, class ScanFn>
errors::Result<std::vector<Rec>> LoadAll(storage::Manager* m, std::string_view sql, ScanFn scan) {
  return LoadAll<Rec, Rec>(m, sql, scan, AsScanned<Rec>);
}
template <class Rec, class ScanFn>
errors::Result<Rec> LoadOne(storage::Manager* m, std::string_view sql, const std::string& id, ScanFn scan) {
  return LoadOne<Rec, Rec>(m, sql, id, scan, AsScanned<Rec>);
}

// One statement; its failure becomes "<what>: <cause>" with code.
template <class... A>
errors::ErrorPtr Exec(Tx& tx, std::string_view what, int64_t code, std::string_view sql, A&&... args) {
  if (auto r = tx.Exec(sql, std::forward<A>(args)...); r.err) return DBError(what, r.err, code);
  return nullptr;
}

// Empty, relative and "/" destinations are refused.
errors::ErrorPtr CheckDestination(std::string_view destination);
// The same rule for watch and stream folders (ErrInvalidFolder).
errors::ErrorPtr CheckFolder(std::string_view folder);

// Durations are stored in whole units, a half going up.
int64_t ToUnits(base::Duration d, base::Duration unit);
inline constexpr base::Duration kMinute = std::chrono::minutes(1);
inline constexpr base::Duration kSecond = std::chrono::seconds(1);
inline constexpr base::Duration kHour = std::chrono::hours(1);

// A package expiration in whole hours, -1 for none; and back (exactly -1 is none).
int64_t ExpirationToHours(const std::optional<base::Duration>& d);
std::optional<base::Duration> ExpirationFromHours(int64_t hours);

// The glob lists and the tag as stored: JSON bytes ("[]" for an empty list, NULL for no tag).
std::vector<uint8_t> GlobsJSON(const std::vector<std::string>& globs);
std::optional<std::vector<uint8_t>> TagJSON(const std::optional<models::TagPartial>& tag);
// "null" reads as an empty list; any text that is not a JSON array of texts fails with
// "<what>: <cause>" (code 0x30010).
errors::ErrorPtr ParseGlobs(const std::string& text, std::vector<std::string>& out, std::string_view what);
// NULL and the empty text read as no tag.
errors::ErrorPtr ParseTag(const std::optional<std::string>& text, std::optional<models::TagPartial>& out);

// The recipients of a team automation, inside the caller's transaction.
errors::ErrorPtr loadRecipientEmails(Tx& tx, const std::string& id, std::vector<std::string>& out);
errors::ErrorPtr saveRecipientEmails(Tx& tx, const std::string& id, const std::vector<std::string>& emails);
errors::ErrorPtr deleteRecipientEmails(Tx& tx, const std::string& id);

// A stored priority outside 32 bits fails the row's read.
inline base::FailurePtr ToPriority(int64_t stored, int32_t& out) {
  if (stored < INT32_MIN || stored > INT32_MAX) return base::NewFailure("priority out of range");
  out = static_cast<int32_t>(stored);
  return nullptr;
}

// Migration steps of the automation tables, number to step; what a step stamps is dated by clock.
storage::Migrations AutomationMigrations(const base::Context& ctx, const PortalIDLookup& portalIDs,
                                         const base::TimeSourcePtr& clock);

}  // namespace vusk::automations::detail
