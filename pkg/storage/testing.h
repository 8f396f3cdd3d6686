#pragma once

// Test helpers for packages whose stores live in the state database: a scratch directory and a
// started Manager on a real database file in it.

#include <memory>
#include <string>

#include "pkg/logging/recording_logger.h"
#include "pkg/misc/temp_dir_for_tests.h"
#include "pkg/storage/database.h"
#include "pkg/storage/storage.h"

namespace vusk::storage::testing {

using misc::TempDir;

// A database file in its own directory with a started Manager on it; stopped when destroyed.
struct TestDatabase {
  TempDir dir;
  std::shared_ptr<logging::RecordingLogger> logger = std::make_shared<logging::RecordingLogger>();
  DBPtr db;
  std::unique_ptr<Manager> manager;

  TestDatabase() {
    db = DB::Open(dir.Join("data.db"), OpenOptions{"cache=shared", 0600}).first;
    ConfigurePragmas(*db);
    manager = std::make_unique<Manager>(db, logger);
    manager->Start();
  }
  ~TestDatabase() {
    manager.reset();
    if (db) db->Close();
  }
};

}  // namespace vusk::storage::testing
