#pragma once

// Package-internal: how the store's writes bind values and run their one-statement jobs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/failure.h"
#include "pkg/base/time.h"
#include "pkg/errors/error.h"
#include "pkg/storage/migrate.h"
#include "pkg/storage/sqlite.h"
#include "pkg/storage/storage.h"

namespace vusk::transfer {

// An error is stored as its code and message; none as 0 and the empty text.
inline int64_t errorCodeOf(const errors::ErrorPtr& err) { return err ? err->Code() : 0; }
inline std::string errorTextOf(const errors::ErrorPtr& err) { return err ? err->Message() : std::string(); }
// An absent end time is stored as the zero time.
inline base::Time endTimeOf(const std::optional<base::Time>& end) { return end.value_or(base::Time()); }

inline storage::WorkResult failedWork(errors::ErrorPtr err) { return {std::move(err)}; }

// Runs statements of the store (a function of the job's transaction giving its failure) as one
// queued job, waited for.
template <class Statements>
errors::ErrorPtr writeJob(storage::Manager& manager, Statements&& statements) {
  return manager.QueueAndWait(
      [&](storage::Tx& tx) -> storage::WorkResult { return failedWork(statements(tx)); });
}

// Runs one statement in the caller's transaction; a failure is "<failure>: <engine>" with code.
errors::ErrorPtr execStatement(storage::Tx& tx, std::string_view sql, const std::vector<storage::Value>& args,
                               std::string_view failure, int64_t code);
// Runs one statement that changes at most one row and returns its columns ("... RETURNING a, b")
// into dests; `found` says whether a row was changed.
template <class... D>
errors::ErrorPtr changeRow(storage::Tx& tx, std::string_view sql, const std::vector<storage::Value>& args,
                           std::string_view failure, int64_t code, bool& found, D&... dests) {
  auto f = storage::Row(tx.QueryValues(sql, args)).Scan(dests...);
  found = f == nullptr;
  if (f && !base::Is(f, storage::ErrNoRows())) return storage::DBError(failure, f, code);
  return nullptr;
}
// The same statement as a queued job of its own, waited for.
errors::ErrorPtr execJob(storage::Manager& manager, std::string_view sql,
                         const std::vector<storage::Value>& args, std::string_view failure, int64_t code);

}  // namespace vusk::transfer
