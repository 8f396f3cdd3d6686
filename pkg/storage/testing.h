#pragma once

// Test helpers for packages whose stores live in the state database: a scratch directory and a
// started Manager on a real database file in it.

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "pkg/logging/recording_logger.h"
#include "pkg/storage/database.h"
#include "pkg/storage/storage.h"

namespace vusk::storage::testing {

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vusk-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) {
      std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
      std::filesystem::remove_all(path_, ec);
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Join(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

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
