#pragma once

// Test helper for packages whose stores live in the state database: a started Manager on a real
// database file in a folder of its own.

#include <memory>
#include <string>

#include "pkg/logging/recording_logger.h"
#include "pkg/storage/database.h"
#include "pkg/storage/storage.h"
#include "pkg/test/temp_dir.h"

namespace vusk::storage::testing {

// A database file in its own directory with a started Manager on it; stopped when destroyed.
struct TestDatabase {
  test::TempDir dir;
  std::shared_ptr<logging::RecordingLogger> logger = std::make_shared<logging::RecordingLogger>();
  DBPtr db;
  std::unique_ptr<Manager> manager;

  TestDatabase() {
    db = DB::Open(dir.Join("data.db"), OpenOptions{"cache=shared", 0600}).first;
    ConfigurePragmas(*db);
    manager = std::make_unique<Manager>(db, logger);
    (void)manager->Start();  // a new manager always starts
  }
  ~TestDatabase() {
    manager.reset();
    if (db) db->Close();
  }
};

}  // namespace vusk::storage::testing
