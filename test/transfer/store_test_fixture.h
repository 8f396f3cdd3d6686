#pragma once

// The fixture of the store's write, blob, verification and listing tests: a store on a fresh
// database, with the package-internal statements reachable.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/transfer/upload.h"
#include "test/transfer/storage_test_util.h"

namespace vusk::transfer::testing {

// The store with its in-transaction statements opened up for tests.
class TestStorage : public Storage {
 public:
  using Storage::Storage;
  using Storage::verifyUploadHashes;
};

inline base::Time TestTime(int second, int64_t nsec = 0) {
  return base::Time::Date(2024, 3, 4, 5, 6, second, nsec, 0);
}

struct StoreFixture {
  storage::testing::TestDatabase db;
  std::unique_ptr<TestStorage> store;

  StoreFixture() {
    auto [built, err] = NewStorage(*db.manager, db.logger);
    EXPECT_EQ(err, nullptr) << base::Message(err);
    store = std::make_unique<TestStorage>(*db.manager, db.logger);
  }
  storage::Manager& m() { return *db.manager; }
  // A plain row of a new upload or download.
  errors::ErrorPtr saveUpload(const std::string& id, State state = State::kPaused) {
    return store->SaveUploadInfo({.uploadID = id,
                                  .state = state,
                                  .start = TestTime(0),
                                  .ownerID = "team",
                                  .name = "n",
                                  .packageID = "p",
                                  .packageName = "P",
                                  .packageToken = "t",
                                  .chunkSize = 100});
  }
  errors::ErrorPtr saveDownload(const std::string& id, State state = State::kPaused, int32_t fifoRank = -1) {
    return store->SaveDownloadInfo({.transferID = id,
                                    .state = state,
                                    .start = TestTime(0),
                                    .name = "n",
                                    .packageID = "p",
                                    .packageName = "P",
                                    .packageToken = "t",
                                    .linkID = "l",
                                    .linkSecret = "s",
                                    .dstFolder = "/dst",
                                    .fifoRank = fifoRank,
                                    .chunkSize = 100});
  }
  // The one column of each row, as text.
  std::vector<std::string> rows(const std::string& sql, std::vector<storage::Value> args = {}) {
    return Rows(m(), sql, std::move(args));
  }
};

// A team upload with a known id and no publishers.
inline UploadPtr TestUpload(const std::string& id) {
  return newTeamUpload({.uploadID = id,
                        .teamID = "team",
                        .packageID = "pkg-" + id,
                        .packageName = "Package",
                        .packageToken = "tok",
                        .chunkSize = 1024},
                       "name");
}

// A user download with a known id, saved nowhere yet.
inline DownloadPtr TestDownload(const std::string& id) {
  return newDownload({.id = id,
                      .packageID = "p",
                      .packageName = "P",
                      .packageToken = "t",
                      .name = "n",
                      .dstFolder = "/dst",
                      .linkID = "l",
                      .linkSecret = "s",
                      .chunkSize = 100});
}

inline ItemPtr TestItem(const std::string& id, int64_t size, FileKind kind = std::string(kFileKindFile),
                        State state = State::kPaused) {
  return NewItem(id, "/src/" + id, id, "", state, TestTime(0), std::move(kind), size);
}

}  // namespace vusk::transfer::testing
