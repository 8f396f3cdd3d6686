#pragma once

// Test helper for packages whose stores live in the state database: a started Manager on a real
// database file in a folder of its own.

#include <memory>
#include <stdexcept>
#include <string>

#include "pkg/errors/error.h"
#include "pkg/logging/recording_logger.h"
#include "pkg/storage/database.h"
#include "pkg/storage/storage.h"
#include "test/temp_dir.h"

namespace vusk::storage::testing {

// A database file in its own directory with a started Manager on it; stopped when destroyed.
struct TestDatabase {
  test::TempDir dir;
  std::shared_ptr<logging::RecordingLogger> logger = std::make_shared<logging::RecordingLogger>();
  DBPtr db;
  std::unique_ptr<Manager> manager;

  TestDatabase() {
    db = DB::Open(dir.Join("data.db"), OpenOptions{"cache=shared", 0600}).value;
    if (auto f = ConfigurePragmas(*db)) throw std::runtime_error("test database: " + f->Message());
    manager = std::make_unique<Manager>(db, logger);
    if (auto err = manager->Start()) throw std::runtime_error("test database: " + err->Message());
  }
  ~TestDatabase() {
    manager.reset();
    if (db) errors::Ignore(db->Close(), "a test checks the closes it is about");
  }
};

}  // namespace vusk::storage::testing
