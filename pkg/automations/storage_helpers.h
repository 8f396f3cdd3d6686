#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/automations/storage.h"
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
  return m->AsyncJob([&](Tx& tx) -> WorkResult { return {{}, nullptr, fn(tx)}; }).err;
}

// Queues fn to the single writer and waits for it.
template <class Fn>
errors::ErrorPtr Write(storage::Manager* m, Fn fn) {
  return m->QueueAndWait([&](Tx& tx) -> WorkResult { return {{}, nullptr, fn(tx)}; }).err;
}

// Every row of sql, each read by scan(rows, record, true).
template <class Rec, class ScanFn>
errors::Result<std::vector<Rec>> LoadAll(storage::Manager* m, std::string_view sql, ScanFn scan) {
  std::vector<Rec> out;
  auto err = Read(m, [&](Tx& tx) -> errors::ErrorPtr {
    auto rows = tx.Query(sql);
    if (auto f = rows.Err()) return DBError("query failed", f, errors::kCodeQuery);
    while (rows.Next()) {
      Rec r;
      if (auto f = scan(rows, r, true)) return DBError("scan failed", f, errors::kCodeQuery);
      out.push_back(std::move(r));
    }
    if (auto f = rows.Err()) return DBError("query failed", f, errors::kCodeQuery);
    return nullptr;
  });
  if (err) return err;
  return out;
}

// The row of id, read by scan(row, record, false); errors::ErrDatabaseNotFound when there is none.
template <class Rec, class ScanFn>
errors::Result<Rec> LoadOne(storage::Manager* m, std::string_view sql, const std::string& id, ScanFn scan) {
  Rec r;
  r.id = id;
  auto err = Read(m, [&](Tx& tx) -> errors::ErrorPtr {
    auto row = tx.QueryRow(sql, id);
    auto f = scan(row, r, false);
    if (f == storage::ErrNoRows()) return errors::ErrDatabaseNotFound;
    if (f) return DBError("scan failed", f, errors::kCodeQuery);
    return nullptr;
  });
  if (err) return err;
  return r;
}

// One statement; its failure becomes "<what>: <cause>" with code.
template <class... A>
errors::ErrorPtr Exec(Tx& tx, std::string_view what, int64_t code, std::string_view sql, A&&... args) {
  if (auto r = tx.Exec(sql, std::forward<A>(args)...); r.err) return DBError(what, r.err, code);
  return nullptr;
}

// Empty, relative and "/" destinations are refused.
errors::ErrorPtr CheckDestination(std::string_view destination);

// A stored priority outside 32 bits fails the row's read.
inline base::FailurePtr ToPriority(int64_t stored, int32_t& out) {
  if (stored < INT32_MIN || stored > INT32_MAX) return base::NewFailure("priority out of range");
  out = static_cast<int32_t>(stored);
  return nullptr;
}

// Migration steps of the automation tables, number to step.
storage::Migrations AutomationMigrations(const base::Context& ctx, const PortalIDLookup& portalIDs);

}  // namespace vusk::automations::detail
