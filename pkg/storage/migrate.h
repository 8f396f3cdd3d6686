#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/errors/error.h"
#include "pkg/logging/logger.h"
#include "pkg/storage/sqlite.h"
#include "pkg/storage/storage.h"

namespace vusk::storage {

// The texts of one store's version table. `For` fills the regular ones from the store's noun
// ("session", "settings", "transfer"); a store changes the few that differ.
struct VersionTable {
  std::string table;  // "SessionVersion"
  int target = 0;     // the schema version this program knows

  std::string read_statement;    // "SELECT Number FROM SessionVersion"
  std::string delete_statement;  // "DELETE FROM SessionVersion"
  std::string insert_statement;  // "INSERT INTO SessionVersion (Number) Values (?)"
  std::string newer_schema;      // the whole text (0x30023)
  // fmt patterns: {} stands for the values named.
  std::string migration_log;  // from, to
  std::string missing_step;   // version (0x3001a)
  std::string step_failed;    // version, the step's text (the step's code)
  std::string read_failed;    // failure (0x3001c)
  std::string delete_failed;  // failure (0x30014)
  std::string insert_failed;  // failure (0x3001b)
  std::string create_failed;  // failure (0x30016)
  std::string init_failed;    // the job's text (the job's code)

  static VersionTable For(const std::string& noun, const std::string& table, int target,
                          std::string newer_schema);
};

// Step v brings the tables from version v - 1 to v.
using MigrationStep = std::function<errors::ErrorPtr(Tx& tx)>;
using Migrations = std::map<int, MigrationStep>;

// "CREATE TABLE IF NOT EXISTS <table> (Number int)", failing with the table's create text
// (0x30016); every store's step 1 starts with it.
errors::ErrorPtr CreateVersionTable(Tx& tx, const VersionTable& v);

// Reads the stored version and runs the missing steps, then rewrites the version row, all in one
// queued job, so a failure leaves tables and version as they were. Returns the init failure.
errors::ErrorPtr Migrate(Manager& manager, logging::Logger& logger, const VersionTable& v,
                         const Migrations& steps);

// Whether the schema holds the table, or the table holds the column (names compare as the engine
// does, ignoring ASCII case). The engine reports a missing table or a duplicate column only as its
// generic error with a text, so steps that meet older schemas ask the schema instead.
base::Result<bool> HasTable(Tx& tx, std::string_view table);
base::Result<bool> HasColumn(Tx& tx, std::string_view table, std::string_view column);

// "<what>: <cause>" with the code, keeping cause in the chain: the shape of every store failure.
errors::ErrorPtr DBError(std::string_view what, const FailurePtr& cause, int64_t code);

}  // namespace vusk::storage
