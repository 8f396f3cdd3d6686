/*
 * Gives each test a registry over its own database and two ways to fill it. The Put methods insert
 * rows directly into the tables, without the registry, while the New methods create transfers
 * through it. Rank changes reach the test by callbacks that append to one shared list under a
 * mutex, and StoredRanks reads the ranks back from the database, so a test can compare what was
 * announced with what was stored.
 */
#pragma once

// The registry's test fixture: a registry over a store on a test database, with stored rows
// written straight into the tables and the rank-change callbacks recorded.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/transfer/registry.h"
#include "test/transfer/storage_test_util.h"
#include "test/wait.h"

namespace vusk::transfer::testing {

using namespace std::chrono_literals;

using test::WaitFor;

// One callback as it arrived; the default comparison lets a test match whole lists of them.
struct RankChange {
  bool upload;
  std::string id;
  int32_t rank;
  bool operator==(const RankChange&) const = default;
};

class RegistryFixture : public ::testing::Test {
 protected:
  // The download recorder is passed before the upload one; swapping them would compile, as both
  // have the same type, but mislabel every change. The check is an EXPECT because a constructor
  // cannot use the returning ASSERT macros.
  RegistryFixture() {
    auto [store, err] = NewStorage(*db_.manager, db_.logger);
    EXPECT_EQ(err, nullptr) << base::Message(err);
    registry_ = NewManager(std::move(store), 1, 1, Recorder(false), Recorder(true));
  }

  // The callback keeps a pointer to the fixture, so it must not run after the fixture is gone.
  Manager::RankChangeFunc Recorder(bool upload) {
    return [this, upload](const std::string& id, int32_t rank) {
      std::lock_guard lk(mu_);
      changes_.push_back({upload, id, rank});
    };
  }
  // Returns a copy made under the lock, so the caller can inspect it while further changes are
  // recorded.
  std::vector<RankChange> Changes() {
    std::lock_guard lk(mu_);
    return changes_;
  }
  void ClearChanges() {
    std::lock_guard lk(mu_);
    changes_.clear();
  }

  // A stored row with the given state, rank and start.
  void PutUpload(const std::string& id, const std::string& state, int32_t rank = -1,
                 const std::string& start = "2024-01-01 00:00:00+00:00") {
    Insert(*db_.manager, "Uploads", Row(id, state, rank, start, {{"UploadType", 0}, {"OwnerID", "team"}}));
  }
  void PutDownload(const std::string& id, const std::string& state, int32_t rank = -1,
                   const std::string& start = "2024-01-01 00:00:00+00:00", const std::string& dst = "/dst") {
    Insert(*db_.manager, "Downloads",
           Row(id, state, rank, start,
               {{"DownloadType", 0},
                {"LinkID", "l"},
                {"LinkSecret", "s"},
                {"LinkPassword", ""},
                {"DstFolder", dst}}));
  }
  // Each row becomes text such as "u1=-1" for id u1 with rank -1, sorted by id so that comparisons
  // do not depend on insertion order. The table name goes into the SQL as it stands.
  std::vector<std::string> StoredRanks(const std::string& table) {
    return Rows(*db_.manager, "SELECT TransferID || '=' || FIFORank FROM " + table + " ORDER BY TransferID");
  }

  Held<Upload> NewUpload(const std::string& id) {
    auto [u, err] = registry_->NewTeamUpload({.uploadID = id,
                                              .teamID = "team",
                                              .packageID = "pkg",
                                              .packageName = "package",
                                              .packageToken = "tok",
                                              .chunkSize = 100});
    EXPECT_EQ(err, nullptr) << base::Message(err);
    // A structured binding is not moved implicitly on return, so the move is spelled out. A failed
    // EXPECT above does not stop the test, and the value is still returned.
    return std::move(u);
  }
  Held<Download> NewDownload(const std::string& id, const std::string& dst = "/dst") {
    auto [d, err] = registry_->NewDownload(base::Background(), {.downloadID = id,
                                                                .packageID = "pkg",
                                                                .packageName = "package",
                                                                .packageToken = "tok",
                                                                .destFolder = dst,
                                                                .linkID = "l",
                                                                .linkSecret = "s",
                                                                .chunkSize = 100});
    EXPECT_EQ(err, nullptr) << base::Message(err);
    return std::move(d);
  }

  // Declared before the registry, so it is destroyed after it: members go in reverse order.
  storage::testing::TestDatabase db_;
  ManagerPtr registry_;
  std::mutex mu_;
  std::vector<RankChange> changes_;

 private:
  static Columns Row(const std::string& id, const std::string& state, int32_t rank, const std::string& start,
                     Columns extra) {
    // The columns both tables share; extra adds those of one table. End is the zero date-time
    // whatever the state, so a finished row has no real end time.
    Columns row = {
        {"TransferID", id},    {"State", state},    {"Size", 0},        {"Progress", 0},
        {"ErrorCode", 0},      {"ErrorText", ""},   {"Start", start},   {"End", "0001-01-01 00:00:00+00:00"},
        {"Name", "name"},      {"Description", ""}, {"PackageID", "p"}, {"PackageName", "pkg"},
        {"PackageToken", "t"}, {"FIFORank", rank}};
    row.insert(row.end(), extra.begin(), extra.end());
    return row;
  }
};

// The guard is taken first and held until the return, so the state changes under it.
inline void SetState(const TransferPtr& t, State s) {
  StateGuard guard = t->GuardState();
  t->SetState(s);
}

}  // namespace vusk::transfer::testing
