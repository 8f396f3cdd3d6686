#pragma once

#include <cstdint>

namespace vusk::storage {

// Database failure codes, the same in every store: one per kind of statement.
inline constexpr int64_t kCodeQuery = 0x30010;   // a query or the scan of a row; a stored value unreadable
inline constexpr int64_t kCodeInsert = 0x30011;  // an insert or replace; a value that cannot be encoded
inline constexpr int64_t kCodeDelete = 0x30012;  // a delete
inline constexpr int64_t kCodeTransaction = 0x30014;   // begin or commit; clearing the version row
inline constexpr int64_t kCodeVersionTable = 0x30016;  // the version table cannot be created
inline constexpr int64_t kCodeCreateTable = 0x30017;   // a table or index cannot be created
inline constexpr int64_t kCodeUpdate = 0x30019;        // an update
inline constexpr int64_t kCodeAddColumn = 0x3001a;  // a column cannot be added; a migration step is missing
inline constexpr int64_t kCodeVersionInsert = 0x3001b;  // the version row cannot be inserted
inline constexpr int64_t kCodeVersionRead = 0x3001c;    // the version cannot be read
inline constexpr int64_t kCodeNotFound = 0x30020;       // no row: errors::ErrDatabaseNotFound
inline constexpr int64_t kCodeSchemaNewer = 0x30023;    // the stored schema is newer than the program

// The state database file.
inline constexpr int64_t kCodeHealthCheck = 0x3000d;  // the health check failed, not by corruption
inline constexpr int64_t kCodeClose = 0x3000e;        // closing failed
inline constexpr int64_t kCodeCorrupt = 0x30024;      // corrupt file, failed backup or failed pragma
inline constexpr int64_t kCodeOpen = 0x40047;         // the handle could not be set up

// The job queue.
inline constexpr int64_t kCodeManagerStart = 0x40038;  // Start refused
inline constexpr int64_t kCodeManagerState = 0x40039;  // Stop refused, or a job refused while not running

}  // namespace vusk::storage
