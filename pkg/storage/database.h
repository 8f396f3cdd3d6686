#pragma once

#include <string>

#include "pkg/errors/error.h"
#include "pkg/errors/stderr_logger.h"
#include "pkg/logging/logger.h"
#include "pkg/storage/sqlite.h"

namespace vusk::storage {

// The state database file inside the configuration directory.
inline constexpr const char* kDatabaseFile = "data.db";

// Opens <dir>/data.db as "file:<path>?cache=shared" on one connection, checks it, moves a file the
// engine reports as corrupt aside and starts over with a new one, then sets the pragmas. A new
// file and its -wal and -shm get permission bits 0600. Each failure is logged at error and
// written as the error line before it is returned; the caller then exits with status 8.
errors::Result<DBPtr> OpenStateDatabase(const std::string& dir, logging::Logger& logger,
                                        const errors::StderrLogger& error_line);

// Runs "pragma integrity_check": no failure when it runs, 0x30024 when the engine reports
// corruption, 0x3000d for any other failure. Rows other than "ok" are logged as a warning; they
// do not fail the check.
errors::ErrorPtr ValidateDatabaseHealth(DB& db, logging::Logger& logger);

// Moves <dir>/data.db to the first free name of "data.db.bak", "data.db(1).bak", "data.db(2).bak" ...
FailurePtr RenameDatabaseFile(const std::string& dir);

// The write-ahead journal, normal synchronisation and in-memory temporary store, in that order;
// the first failure stops the rest.
FailurePtr ConfigurePragmas(DB& db);

// Closes the database at the end of the process; a failure is logged and written as the error
// line (0x3000e) and returned, and the exit status stays 0.
errors::ErrorPtr CloseStateDatabase(DB& db, logging::Logger& logger, const errors::StderrLogger& error_line);

}  // namespace vusk::storage
