#include "pkg/storage/database.h"

#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "pkg/base/text.h"
#include "pkg/errors/codes.h"
#include "pkg/errors/error.h"

namespace vusk::storage {

namespace {

constexpr size_t kIntegrityRowsLogged = 10;

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Logs the message as it stands and writes it as the error line.
errors::ErrorPtr Report(logging::Logger& logger, const errors::StderrLogger& error_line, errors::ErrorPtr e) {
  logger.Error(e->Message());
  if (auto w = error_line.LogError(e)) logger.Warningf("failed to write the error line: {}", w);
  return e;
}

errors::ErrorPtr Reported(logging::Logger& logger, const errors::StderrLogger& error_line, std::string text,
                          const FailurePtr& cause, int64_t code) {
  return Report(logger, error_line, errors::New(base::WrapFailure(std::move(text), cause), code));
}

}  // namespace

errors::ErrorPtr ValidateDatabaseHealth(DB& db, logging::Logger& logger) {
  Rows rows = db.Query("pragma integrity_check");
  std::vector<std::string> problems;
  while (rows.Next()) {
    std::string line;
    if (rows.Scan(line) == nullptr && line != "ok" && problems.size() < kIntegrityRowsLogged) {
      problems.push_back(std::move(line));
    }
  }
  if (FailurePtr f = rows.Err()) {
    return errors::New(f, SqliteCode(f) == SQLITE_CORRUPT ? errors::kCodeCorrupt : errors::kCodeHealthCheck);
  }
  if (!problems.empty()) {
    std::string text;
    for (const auto& p : problems) text += (text.empty() ? "" : "; ") + p;
    logger.Warning("database integrity check reported problems: " + text);
  }
  return nullptr;
}

FailurePtr RenameDatabaseFile(const std::string& dir) {
  std::string name = "data.db.bak";
  struct stat st;
  for (int counter = 1; ::stat(Join(dir, name).c_str(), &st) == 0; ++counter) {
    name = fmt::format("data.db({}).bak", counter);
  }
  std::string from = Join(dir, kDatabaseFile);
  std::string to = Join(dir, name);
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return base::NewFailure(fmt::format("rename {} {}: {}", from, to, base::ErrnoText(errno)));
  }
  return nullptr;
}

FailurePtr ConfigurePragmas(DB& db) {
  // Every commit is flushed to the disk before it answers (the journal's end written through):
  // what the agent then tells a caller or the backend survives a power cut. The single writer's
  // batches make many units share one flush.
  // The writer's page cache stays small: the listings read on the read pool's connections, whose
  // caches hold their indexes, and a larger one here only filled with the pages a package's item
  // rows touched (32 MiB of it held through and after a download of many small files).
  for (const char* pragma : {"PRAGMA main.synchronous=FULL;", "PRAGMA main.journal_mode=WAL;",
                             "PRAGMA main.temp_store=MEMORY;", "PRAGMA main.cache_size=-4096;"}) {
    if (auto r = db.Exec(pragma); r.err) return r.err;
  }
  return nullptr;
}

errors::Result<DBPtr> OpenStateDatabase(const std::string& dir, logging::Logger& logger,
                                        const errors::StderrLogger& error_line) {
  const std::string path = Join(dir, kDatabaseFile);
  for (;;) {
    auto [db, setup_err] = DB::Open(path, OpenOptions{"cache=shared", 0600});
    if (setup_err) {
      return Reported(
          logger, error_line,
          "could not open database, is it being used by another process? Error: " + setup_err->Message(),
          setup_err, errors::kCodeStartup);
    }
    errors::ErrorPtr health = ValidateDatabaseHealth(*db, logger);
    if (!health) {
      if (auto f = ConfigurePragmas(*db)) {
        errors::Ignore(db->Close(), "the pragma failure is the one reported");
        return Reported(logger, error_line, "failed to configure database pragma fields: " + f->Message(), f,
                        errors::kCodeCorrupt);
      }
      return db;
    }
    if (health->Code() != errors::kCodeCorrupt) {
      errors::Ignore(Report(logger, error_line, health), "returned below as it is");
      errors::Ignore(db->Close(), "the health failure is the one reported");
      return health;
    }
    // Only reported: the start-up goes on with a backup and a new file.
    errors::Ignore(
        Report(logger, error_line,
               errors::New("database file is corrupt, proceeding to create a backup and a new database file",
                           errors::kCodeCorrupt)),
        "only reported: the start-up goes on with a backup and a new file");
    errors::Ignore(db->Close(), "the file is backed up and made anew next");
    db.reset();
    if (auto f = RenameDatabaseFile(dir)) {
      return Reported(logger, error_line, "failed to backup corrupt database file: " + f->Message(), f,
                      errors::kCodeCorrupt);
    }
  }
}

errors::ErrorPtr CloseStateDatabase(DB& db, logging::Logger& logger, const errors::StderrLogger& error_line) {
  if (auto f = db.Close()) {
    return Reported(logger, error_line, "failed to close the database: " + f->Message(), f,
                    errors::kCodeClose);
  }
  return nullptr;
}

}  // namespace vusk::storage
