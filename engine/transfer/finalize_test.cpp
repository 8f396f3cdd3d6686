/*
 * Drives the last step of a transfer on a real folder and database: a downloaded file taking its
 * final name, and an upload's package folder taking its [Complete] name. The usual order is to put
 * the transfer's row in place, add items through AddItem, which fills memory and the table alike,
 * and then call Complete or Finalize, which hold the state locks the registry expects of its
 * caller. The outcome is compared in memory, in the rows and on disk, because a failed completion
 * has to leave the three in agreement.
 */
#include <fmt/format.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "test/temp_dir.h"
#include "test/transfer/registry_test_util.h"

namespace vusk::transfer {
namespace {

namespace fs = std::filesystem;
using logging::Level;
using testing::Rows;

class FinalizeTest : public testing::RegistryFixture {
 protected:
  // This body runs before dir_ and the base's members are destroyed, so the registry is drained
  // while the folder and the database still exist.
  ~FinalizeTest() override { registry_->Drain(); }

  // Joins four columns so that one comparison covers path, package path, state and saved ranges;
  // an unknown item gives an empty string.
  std::string StoredPath(const std::string& itemID) {
    auto rows = Rows(*db_.manager,
                     "SELECT Path || '|' || PackagePath || '|' || State || '|' || Progress FROM "
                     "TransferItems WHERE ItemID=?",
                     {itemID});
    return rows.empty() ? "" : rows[0];
  }
  // One of the two casts matches, so the item joins the upload or the download in memory before
  // its row is saved. It starts as transferring, the state a failed completion must give back. The
  // size is only recorded and need not match the file: some tests give 10 for the four bytes Touch
  // writes.
  ItemPtr AddItem(const TransferPtr& t, const std::string& id, const std::string& path,
                  const std::string& packagePath, int64_t size, FileKind kind = FileKind(kFileKindFile)) {
    auto item = NewItem(id, path, packagePath, "", State::kTransferring, modTime_, std::move(kind), size);
    errors::ErrorPtr err;
    if (auto u = std::dynamic_pointer_cast<Upload>(t)) err = u->AddItem(item);
    if (auto d = std::dynamic_pointer_cast<Download>(t)) err = d->AddItem(item);
    EXPECT_EQ(err, nullptr) << base::Message(err);
    EXPECT_EQ(registry_->Store().SaveTransferItemInfos(t, {item}), nullptr);
    return item;
  }
  // Holds both locks for the whole call, the download's taken before the item's: completion
  // changes the item's state and path and relies on its caller for the lock.
  errors::ErrorPtr Complete(const DownloadPtr& d, const ItemPtr& item, const std::string& finalName = {},
                            const FileCheck& check = {}, bool verified = false) {
    StateGuard downloadGuard = d->GuardState();
    StateGuard itemGuard = item->GuardState();
    return registry_->UpdateDownloadCompleteFile(d, item, finalName, check, verified);
  }
  errors::Refusal Finalize(const UploadPtr& u) {
    StateGuard guard = u->GuardState();
    return registry_->FinalizeUpload(u, {});
  }
  // The source is one of the two values for which FinalizeUpload renames the package folder.
  // PutUpload sets the row to transferring while the upload in memory stays paused, so a rollback
  // can be checked in each place by its own value.
  UploadPtr WatchFolderUpload(const std::string& id) {
    auto [u, err] = registry_->NewTeamUpload({.uploadID = id,
                                              .teamID = "team",
                                              .packageID = "pkg",
                                              .packageName = "Photos",
                                              .packageToken = "tok",
                                              .source = "team_upload_automation",
                                              .sourceID = "auto",
                                              .chunkSize = 100});
    EXPECT_EQ(err, nullptr);
    PutUpload(id, "transferring");
    return u;
  }
  static void Touch(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "data";
  }

  test::TempDir dir_;
  base::Time modTime_ = base::Time::Unix(1700000000, 0);
};

// The final name of a downloaded file, and the free name taken when it is there already.
TEST_F(FinalizeTest, CompletionRenames) {
  Touch(dir_.Join("pkg/taken.txt"));
  struct Case {
    std::string path;
    std::string_view kind;
    std::string want;
  };
  // The suffix .tmp goes first, then .resourcefork_ becomes ._, so .resourcefork_b.txt.tmp ends as
  // ._b.txt. A name that needs no change is completed without a move, a directory is never moved
  // and keeps its .tmp, and the last name is taken already, so it gets a number.
  std::vector<Case> cases = {
      {"pkg/a.txt.tmp", kFileKindFile, "pkg/a.txt"},
      {"pkg/.resourcefork_b.txt.tmp", kFileKindFile, "pkg/._b.txt"},
      {"pkg/c.txt", kFileKindFile, "pkg/c.txt"},
      {"pkg/dir.tmp", kFileKindDirectory, "pkg/dir.tmp"},
      {"pkg/taken.txt.tmp", kFileKindFile, "pkg/taken (1).txt"},
  };
  auto d = NewDownload("d1", dir_.Path());
  PutDownload("d1", "transferring");
  int n = 0;
  for (const auto& c : cases) {
    std::string id = "i" + std::to_string(n++);
    std::string path = dir_.Join(c.path);
    if (c.kind == kFileKindDirectory) {
      fs::create_directories(path);
    } else {
      Touch(path);
    }
    auto item = AddItem(d, id, path, c.path, c.kind == kFileKindDirectory ? 0 : 4, FileKind(c.kind));
    ASSERT_EQ(Complete(d, item), nullptr) << c.path;
    std::string want = dir_.Join(c.want);
    EXPECT_EQ(item->Path(), want);
    EXPECT_EQ(item->State(), State::kComplete);
    std::string progress = c.kind == kFileKindDirectory ? "[]" : "[{\"start\":0,\"end\":3}]";
    EXPECT_EQ(StoredPath(id), fmt::format("{}|{}|complete|{}", want, c.path, progress)) << c.path;
    EXPECT_TRUE(fs::exists(want)) << want;
    struct stat st;
    ASSERT_EQ(::stat(want.c_str(), &st), 0);
    // The time is set under the temporary name before the move, which keeps it; the directory and
    // the unmoved file get it too.
    EXPECT_EQ(st.st_mtime, 1700000000) << "the modification time is the item's";
  }
  std::ifstream taken(dir_.Join("pkg/taken.txt"));
  EXPECT_TRUE(taken.good()) << "the file already there is kept";
  // Four files of four bytes; the directory has size 0 and adds nothing.
  EXPECT_EQ(d->TotalSavedProgress(), 16);
}

// A temporary name that stands for a longer final name takes that name, or a numbered one that
// is still a legal name when it is taken.
TEST_F(FinalizeTest, CompletionTakesTheRecordedFinalName) {
  const std::string longName = std::string(250, 'n') + ".bin";  // 254 bytes
  auto d = NewDownload("d1", dir_.Path());
  PutDownload("d1", "transferring");
  // The first round takes the long name, the second finds it in use. A Linux file name holds at
  // most 255 bytes and a plain " (1)" would make 258, so the stem is cut from 250 to 247: 247 + 4
  // + 4 = 255.
  for (const std::string& want : {longName, std::string(247, 'n') + " (1).bin"}) {
    const std::string id = "i" + std::to_string(want.size());
    // The long name with .tmp added would be 258 bytes, hence a short temporary one. The recorded
    // name replaces it whole, so no suffix has to be stripped.
    const std::string tmp = dir_.Join("pkg/short~" + id + ".tmp");
    Touch(tmp);
    auto item = AddItem(d, id, tmp, fmt::format("pkg/{}/{}", id, longName), 4);  // one package path per item
    ASSERT_EQ(Complete(d, item, longName), nullptr) << base::Message(Complete(d, item, longName));
    EXPECT_EQ(item->Path(), dir_.Join("pkg/" + want));
    EXPECT_TRUE(fs::exists(dir_.Join("pkg/" + want)));
  }
}

// The file is moved only below the download's folder: a folder on its way swapped for a link to
// elsewhere fails the move, and the file there stays as it is.
TEST_F(FinalizeTest, CompletionNeverMovesThroughALink) {
  test::TempDir outside;
  const std::string user = outside.Write("u.bin.tmp", "user");
  fs::create_directories(dir_.Join("pkg"));
  // The link lies below the download's folder, so it is the walk to the file's parent that fails,
  // not the opening of the root.
  fs::create_directory_symlink(outside.Path(), dir_.Join("pkg/sub"));
  auto d = NewDownload("d1", dir_.Path());
  PutDownload("d1", "transferring");
  const std::string path = dir_.Join("pkg/sub/u.bin.tmp");
  auto item = AddItem(d, "i1", path, "pkg/sub/u.bin", 4);
  // The parent folder is opened before the store job starts, so this failure leaves state and rows
  // untouched; it still carries the code of a failed rename.
  auto err = Complete(d, item);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), errors::kCodeRename);
  EXPECT_NE(err->Message().find("too many levels of symbolic links"), std::string::npos) << err->Message();
  EXPECT_EQ(item->Path(), path);
  EXPECT_TRUE(fs::exists(user));
  EXPECT_FALSE(fs::exists(outside.Join("u.bin")));
}

// A file put at the temporary name in place of the one the download made is never moved to the
// final name: the check sees the file that is there, not the one that was made.
TEST_F(FinalizeTest, CompletionMovesOnlyTheFileTheCheckAccepts) {
  auto d = NewDownload("d1", dir_.Path());
  PutDownload("d1", "transferring");
  const std::string path = dir_.Join("a.bin.tmp");
  Touch(path);
  struct stat made {};
  ASSERT_EQ(::stat(path.c_str(), &made), 0);
  auto item = AddItem(d, "i1", path, "a.bin", 4);
  // Completion calls this just before the move with a fresh stat of the temporary name, links not
  // followed. Null lets the move go on; a failure is wrapped as a rename failure and the item's
  // state is put back.
  const FileCheck isMade = [&](const std::string& p, const struct statx& st) -> base::FailurePtr {
    EXPECT_EQ(p, path);
    if (st.stx_ino == made.st_ino) return nullptr;
    return base::NewFailure("not the file this download made");
  };
  fs::rename(path, dir_.Join("kept"));  // still alive, so the new file has another inode
  Touch(path);
  struct stat now {};
  ASSERT_EQ(::stat(path.c_str(), &now), 0);
  auto err = Complete(d, item, {}, isMade);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), errors::kCodeRename);
  EXPECT_NE(err->Message().find("not the file this download made"), std::string::npos) << err->Message();
  EXPECT_EQ(item->Path(), path);
  EXPECT_FALSE(fs::exists(dir_.Join("a.bin")));

  // The check holds made by reference, so the second call compares with the new inode number.
  made.st_ino = now.st_ino;  // the file there is the one made
  item->SetState(State::kTransferring);
  ASSERT_EQ(Complete(d, item, {}, isMade), nullptr);
  EXPECT_EQ(item->Path(), dir_.Join("a.bin"));
}

// The package folder the agent made, swapped for a link to elsewhere, is never followed.
TEST_F(FinalizeTest, CompletionNeverMovesThroughASwappedPackageFolder) {
  test::TempDir outside;
  const std::string user = outside.Write("u.bin.tmp", "user");
  // With createPackageFolder set, completion opens the root as a folder the agent made. Here the
  // root itself becomes the link, not a folder below it.
  auto [d, err] = registry_->NewDownload(base::Background(), {.downloadID = "d1",
                                                              .packageID = "p",
                                                              .packageName = "Pkg",
                                                              .destFolder = dir_.Path(),
                                                              .createPackageFolder = true});
  ASSERT_EQ(err, nullptr);
  PutDownload("d1", "transferring");
  ASSERT_EQ(d->DstFolder(), dir_.Join("Pkg"));
  fs::remove(dir_.Join("Pkg"));
  fs::create_directory_symlink(outside.Path(), dir_.Join("Pkg"));
  auto item = AddItem(d, "i1", dir_.Join("Pkg/u.bin.tmp"), "u.bin", 4);
  auto completeErr = Complete(d, item);
  ASSERT_NE(completeErr, nullptr);
  EXPECT_EQ(completeErr->Code(), errors::kCodeRename);
  EXPECT_TRUE(fs::exists(user));
  EXPECT_FALSE(fs::exists(outside.Join("u.bin")));
}

TEST_F(FinalizeTest, FailedRenameRestoresTheItem) {
  auto d = NewDownload("d1", dir_.Path());
  PutDownload("d1", "transferring");
  std::string path = dir_.Join("gone.bin.tmp");  // never written
  auto item = AddItem(d, "i1", path, "gone.bin", 10);
  // Setting the times ignores a missing file and the flush passes over it, so the rename inside
  // the store job is the first step to report it. By then the item is complete in memory and the
  // download's progress is written, which is what the rollback is checked against.
  auto err = Complete(d, item);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), errors::kCodeRename);
  EXPECT_EQ(err->Message(), "failed to rename tmp file: rename " + path + " " + dir_.Join("gone.bin") +
                                ": no such file or directory");
  EXPECT_EQ(item->State(), State::kTransferring) << "as before the call, so a retry finishes it";
  EXPECT_EQ(item->Path(), path);
  EXPECT_EQ(StoredPath("i1"), path + "|gone.bin|transferring|[]") << "the rows are rolled back";

  // Once the file is there the next call succeeds; the whole range again changes nothing.
  Touch(path);
  ASSERT_EQ(Complete(d, item), nullptr);
  EXPECT_EQ(item->Path(), dir_.Join("gone.bin"));
  // The range 0 to 9 comes from the recorded size of 10, not from the four bytes on disk.
  EXPECT_EQ(StoredPath("i1"), dir_.Join("gone.bin") + "|gone.bin|complete|[{\"start\":0,\"end\":9}]");
  // Both calls added the same range, and it counts once: 10, not 20.
  EXPECT_EQ(d->TotalSavedProgress(), 10);
}

// A file checked whole and stored first by its completion: verified with it, its bytes in the
// download's stored total; a refused move takes all of that back.
TEST_F(FinalizeTest, AFileCheckedWholeIsStoredVerifiedWithItsMove) {
  auto d = NewDownload("d1", dir_.Path());
  PutDownload("d1", "transferring");
  std::string path = dir_.Join("w.bin.tmp");
  auto item = AddItem(d, "i1", path, "w.bin", 10);
  auto stored = [&] {
    return Rows(*db_.manager,
                "SELECT i.Verified || '|' || d.Progress FROM TransferItems i, Downloads d WHERE "
                "i.ItemID='i1' AND d.TransferID='d1'",
                {});
  };
  // A verified file skips the flush, which its caller has done. Its bytes and its flag are set in
  // memory inside the store job and taken back when the rename finds no file.
  ASSERT_NE(Complete(d, item, {}, {}, true), nullptr) << "no file to move yet";
  EXPECT_FALSE(item->Verified());
  EXPECT_EQ(d->TotalSavedProgress(), 0);
  EXPECT_EQ(stored(), std::vector<std::string>{"0|0"});

  // The item's state, written last after the move, refused: the file goes back to its temporary
  // name and neither the rows nor memory keep any of it.
  Touch(path);
  // Completion writes the item's state in its last statement, after the rename, so the trigger
  // strikes when the most has to be undone: the move on disk, the flag, the state, the path and
  // the progress.
  ASSERT_EQ(testing::Exec(*db_.manager,
                          "CREATE TEMP TRIGGER refused BEFORE UPDATE OF State ON TransferItems "
                          "BEGIN SELECT RAISE(ABORT, 'refused'); END"),
            nullptr);
  ASSERT_NE(Complete(d, item, {}, {}, true), nullptr);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_FALSE(fs::exists(dir_.Join("w.bin")));
  EXPECT_FALSE(item->Verified());
  EXPECT_EQ(item->State(), State::kTransferring);
  EXPECT_EQ(item->Path(), path);
  EXPECT_EQ(d->TotalSavedProgress(), 0);
  EXPECT_EQ(stored(), std::vector<std::string>{"0|0"});
  EXPECT_EQ(StoredPath("i1"), path + "|w.bin|transferring|[]");

  ASSERT_EQ(testing::Exec(*db_.manager, "DROP TRIGGER refused"), nullptr);
  ASSERT_EQ(Complete(d, item, {}, {}, true), nullptr);
  EXPECT_TRUE(item->Verified());
  EXPECT_EQ(item->State(), State::kComplete);
  EXPECT_EQ(d->TotalSavedProgress(), 10);
  // For a verified file the bytes are added in memory before the total is written, so the row
  // already shows all 10.
  EXPECT_EQ(stored(), std::vector<std::string>{"1|10"});
  EXPECT_EQ(StoredPath("i1"), dir_.Join("w.bin") + "|w.bin|complete|[{\"start\":0,\"end\":9}]");
}

TEST_F(FinalizeTest, WatchFolderUploadTakesAFreeCompleteName) {
  // With both names taken, the search goes from the plain name over (1) to (2), the first one
  // free.
  fs::create_directories(dir_.Join("[Complete] Photos"));
  fs::create_directories(dir_.Join("[Complete] Photos (1)"));
  Touch(dir_.Join("[Uploading] Photos/a/b.jpg"));
  auto u = WatchFolderUpload("u1");
  // The package path is the tail of the full path. What stands in front of it is the watch folder,
  // where the free name is looked for and the folder renamed.
  auto item = AddItem(u, "i1", dir_.Join("[Uploading] Photos/a/b.jpg"), "[Uploading] Photos/a/b.jpg", 4);

  auto refusal = Finalize(u);
  ASSERT_EQ(refusal, errors::Refusal{}) << base::Message(refusal.err);
  EXPECT_EQ(item->Path(), dir_.Join("[Complete] Photos (2)/a/b.jpg"));
  EXPECT_EQ(item->PackagePath(), "[Complete] Photos (2)/a/b.jpg");
  // The item's state stays transferring: finalising changes the paths of the items but the state
  // of the upload alone.
  EXPECT_EQ(StoredPath("i1"),
            dir_.Join("[Complete] Photos (2)/a/b.jpg") + "|[Complete] Photos (2)/a/b.jpg|transferring|[]");
  EXPECT_TRUE(fs::exists(dir_.Join("[Complete] Photos (2)/a/b.jpg")));
  EXPECT_FALSE(fs::exists(dir_.Join("[Uploading] Photos")));
  EXPECT_EQ(u->State(), State::kComplete);
  EXPECT_TRUE(u->GetEnd().has_value());
  EXPECT_EQ(Rows(*db_.manager, "SELECT State FROM Uploads WHERE TransferID='u1'"),
            std::vector<std::string>{"complete"});
}

// A new upload starts, and a finalised one ends, at the time of the registry's clock.
TEST_F(FinalizeTest, StartAndEndAreTheRegistrysClocks) {
  auto clock = std::make_shared<base::FakeTimeSource>();
  auto [store, storeErr] = NewStorage(*db_.manager, db_.logger);
  ASSERT_EQ(storeErr, nullptr) << base::Message(storeErr);
  auto registry = NewManager(std::move(store), 1, 1, Recorder(false), Recorder(true), clock);
  auto [u, err] = registry->NewTeamUpload(
      {.uploadID = "u1", .teamID = "team", .packageID = "pkg", .packageName = "P", .chunkSize = 100});
  ASSERT_EQ(err, nullptr) << base::Message(err);
  EXPECT_EQ(u->GetStart(), clock->WallNow());
  PutUpload("u1", "transferring");
  // Moves the clock on, so that an end equal to the start would be noticed.
  clock->Advance(std::chrono::hours(5));
  {
    // The Finalize helper works on the fixture's registry, so the lock is taken by hand here; the
    // block gives it back before the upload is released.
    StateGuard guard = u->GuardState();
    EXPECT_EQ(registry->FinalizeUpload(u, {}), errors::Refusal{});
  }
  EXPECT_EQ(u->GetEnd(), clock->WallNow());
  EXPECT_EQ(u.Release(), nullptr);
  registry->Drain();
}

TEST_F(FinalizeTest, CompleteNameKeepsTheExtensionLast) {
  // The extension runs from the last dot, so the name splits into Notes and .final, and the number
  // goes between them.
  fs::create_directories(dir_.Join("[Complete] Notes.final"));
  Touch(dir_.Join("[Uploading] Notes.final/n.txt"));
  auto u = WatchFolderUpload("u1");
  auto item =
      AddItem(u, "i1", dir_.Join("[Uploading] Notes.final/n.txt"), "[Uploading] Notes.final/n.txt", 4);
  ASSERT_EQ(Finalize(u), errors::Refusal{});
  EXPECT_EQ(item->PackagePath(), "[Complete] Notes (1).final/n.txt");
  EXPECT_TRUE(fs::exists(dir_.Join("[Complete] Notes (1).final/n.txt")));
}

TEST_F(FinalizeTest, FailedPathWriteUndoesEverything) {
  Touch(dir_.Join("[Uploading] Photos/x"));
  auto u = WatchFolderUpload("u1");
  std::vector<ItemPtr> items;
  // None of these three files exists, which does not matter: paths are rewritten in memory and
  // rows first, and the folder is renamed after the last item.
  for (int i = 1; i <= 3; ++i) {
    std::string name = "f" + std::to_string(i);
    items.push_back(AddItem(u, "i" + std::to_string(i), dir_.Join("[Uploading] Photos/" + name),
                            "[Uploading] Photos/" + name, 1));
  }
  // Whichever item comes third fails its path write.
  ASSERT_EQ(testing::Exec(*db_.manager,
                          "CREATE TEMP TRIGGER third BEFORE UPDATE OF Path ON TransferItems WHEN "
                          "(SELECT COUNT(*) FROM TransferItems WHERE Path LIKE '%[Complete]%') >= 2 "
                          "BEGIN SELECT RAISE(ABORT, 'refused'); END"),
            nullptr);

  // The trigger counts the rows already rewritten in the same transaction: with 0 or 1 the write
  // passes, with 2 it is refused. LIKE in SQLite takes the square brackets literally.
  auto [status, err] = Finalize(u);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(status, 500);
  // The storage error's own code survives the wrapping, while its message gets a prefix.
  EXPECT_EQ(err->Code(), errors::kCodeUpdate);
  EXPECT_EQ(err->Message().rfind(
                "failed to update automated upload item paths: failed to update transfer item path", 0),
            0u)
      << err->Message();
  // Two items had new paths in memory when the third failed, so this shows them put back.
  for (const auto& item : items) EXPECT_EQ(item->PackagePath().rfind("[Uploading] Photos/", 0), 0u);
  EXPECT_TRUE(fs::exists(dir_.Join("[Uploading] Photos"))) << "no folder renamed";
  EXPECT_EQ(u->State(), State::kPaused) << "the state before the call";
  EXPECT_FALSE(u->GetEnd().has_value());
  EXPECT_EQ(Rows(*db_.manager, "SELECT State FROM Uploads WHERE TransferID='u1'"),
            std::vector<std::string>{"transferring"});
}

TEST_F(FinalizeTest, OtherUploadsRenameNothing) {
  Touch(dir_.Join("[Uploading] Photos/x"));
  // No source is given, so the folder keeps its name although it begins with [Uploading].
  auto [plain, err] = registry_->NewTeamUpload({.uploadID = "u1",
                                                .teamID = "team",
                                                .packageID = "pkg",
                                                .packageName = "Photos",
                                                .packageToken = "tok",
                                                .chunkSize = 1});
  ASSERT_EQ(err, nullptr);
  auto item = AddItem(plain, "i1", dir_.Join("[Uploading] Photos/x"), "[Uploading] Photos/x", 4);
  EXPECT_EQ(Finalize(plain), errors::Refusal{});
  EXPECT_EQ(item->Path(), dir_.Join("[Uploading] Photos/x"));

  // This one has the automation source but no items, so there is no package path to take a folder
  // name from and no rename is tried.
  auto empty = WatchFolderUpload("u2");
  EXPECT_EQ(Finalize(empty), errors::Refusal{}) << "an upload without items";
  EXPECT_TRUE(fs::exists(dir_.Join("[Uploading] Photos")));
}

TEST_F(FinalizeTest, FailedFolderRenameIsLogged) {
  auto u = WatchFolderUpload("u1");
  AddItem(u, "i1", dir_.Join("[Uploading] Gone/x"), "[Uploading] Gone/x", 4);  // no such folder
  // The folder is renamed after the items are updated and a failure there is only a warning, so
  // the upload still counts as finalised.
  EXPECT_EQ(Finalize(u), errors::Refusal{});
  EXPECT_TRUE(db_.logger->Contains(Level::kWarning, "failed to rename the package folder")) << "reported";
}

}  // namespace
}  // namespace vusk::transfer
