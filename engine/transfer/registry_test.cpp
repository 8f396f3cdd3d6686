/*
 * Runs the transfer registry against a SQL database and checks that three views of a transfer
 * agree: the handles tests hold, the registry's reference counts and the stored rows. Tests put
 * rows in directly, take handles through gets, lists or pages, then compare the counts as handles
 * are released, moved or destroyed. An ID with a row but no holder has no count entry, which shows
 * as a pair ending in false. Delete, creation and shutdown tests also pin error codes and texts.
 */
#include "engine/transfer/registry.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "test/temp_dir.h"
#include "test/transfer/registry_test_util.h"

namespace vusk::transfer {
namespace {

using namespace std::chrono_literals;

using testing::Insert;
using testing::RegistryFixture;
using testing::Rows;

class RegistryTest : public RegistryFixture {
 protected:
  // Drain waits for outstanding references, which works here because a test body's local handles
  // are destroyed before the fixture. Tests that drain for themselves reach this as a second call,
  // so Drain has to accept being repeated.
  ~RegistryTest() override { registry_->Drain(); }
};

// Follows one count through its whole life: two gets make 2, a release makes 1, a move leaves it
// at 1, and the end of the moved-to handle removes the entry.
TEST_F(RegistryTest, ReferenceCounting) {
  PutUpload("u1", "paused");
  auto [a, errA] = registry_->GetUpload("u1");
  auto [b, errB] = registry_->GetUpload("u1");
  ASSERT_EQ(errA, nullptr) << base::Message(errA);
  ASSERT_EQ(errB, nullptr);
  EXPECT_EQ(a, b) << "one instance per id";
  EXPECT_EQ(registry_->GetTransferRefcount("u1"), std::make_pair(int64_t{2}, true));

  // Kept for the comparison with the instance loaded at the end. The old object is still alive
  // then, so the new one cannot land at the same address and spoil the check.
  const UploadPtr first = a.Ptr();
  EXPECT_EQ(a.Release(), nullptr);
  EXPECT_FALSE(a.Holds());
  EXPECT_EQ(a->ID(), "u1") << "a released handle keeps its object";
  EXPECT_EQ(registry_->GetTransferRefcount("u1"), std::make_pair(int64_t{1}, true));
  {
    const Held<Upload> moved = std::move(b);
    // NOLINTNEXTLINE(bugprone-use-after-move): what the move left behind is the point
    EXPECT_FALSE(b.Holds()) << "a moved handle gives its reference to the new one";
    EXPECT_EQ(registry_->GetTransferRefcount("u1"), std::make_pair(int64_t{1}, true));
  }
  // The false in the pair says the entry itself is gone, not merely that its count is zero.
  EXPECT_EQ(registry_->GetTransferRefcount("u1"), std::make_pair(int64_t{0}, false))
      << "the end of the handle releases its reference";
  // Both handles are spent by now, so these releases must succeed without touching a count; a
  // second decrement would hit an entry that no longer exists.
  EXPECT_EQ(a.Release(), nullptr) << "a handle gives back its reference once";
  EXPECT_EQ(b.Release(), nullptr);  // NOLINT(bugprone-use-after-move): the moved-from handle holds none
  EXPECT_TRUE(registry_->GetTransferRefcounts().empty());

  auto [fresh, err] = registry_->GetUpload("u1");
  ASSERT_EQ(err, nullptr);
  EXPECT_NE(fresh, first) << "after the last release the next get loads a new instance";

  auto [missing, missingErr] = registry_->GetDownload("nothing");
  EXPECT_NE(missingErr, nullptr);
  // The one entry left belongs to the fresh upload above.
  EXPECT_TRUE(registry_->GetTransferRefcounts().size() == 1) << "a failed get registers nothing";
}

// Deleting a held transfer takes back every reference at once, so handles that outlive the delete
// keep a usable object but have nothing left to release.
TEST_F(RegistryTest, DeleteReleasesEveryHolder) {
  PutUpload("u1", "paused");
  std::vector<Held<Upload>> kept;
  kept.reserve(3);
  for (int i = 0; i < 3; ++i) kept.push_back(registry_->GetUpload("u1").value);
  // The download has to be held for the kind check below to run: dropHeld compares kinds only for
  // transfers in memory and lets an unheld ID pass on to the store.
  PutDownload("d1", "paused");
  auto [download, err] = registry_->GetDownload("d1");
  ASSERT_EQ(err, nullptr);

  // A wrong kind is refused before the store is called, so both transfers keep their rows and
  // references.
  auto wrong = registry_->DeleteUpload("d1");
  ASSERT_NE(wrong, nullptr);
  EXPECT_EQ(wrong->Code(), errors::kCodeWrongKind);
  EXPECT_EQ(wrong->Message(), "transfer is not an upload");
  auto wrong2 = registry_->DeleteDownload("u1");
  ASSERT_NE(wrong2, nullptr);
  EXPECT_EQ(wrong2->Message(), "transfer is not a download");

  // dropHeld passes the full count, 3 here, to decRefcount and erases the entry, although three
  // handles are still alive in the vector.
  ASSERT_EQ(registry_->DeleteUpload("u1"), nullptr);
  EXPECT_FALSE(registry_->GetTransferRefcount("u1").second);
  EXPECT_TRUE(Rows(*db_.manager, "SELECT TransferID FROM Uploads").empty());
  EXPECT_EQ(kept[0]->ID(), "u1") << "a holder keeps its object";
  auto late = kept[0].Release();
  ASSERT_NE(late, nullptr) << "release after delete";
  EXPECT_EQ(late->Code(), errors::kCodeTransferNotFound);
  EXPECT_EQ(late->Message(), "transfer not found");

  // The holders left no longer count: Drain waits only for the download's reference.
  EXPECT_EQ(download.Release(), nullptr);
  // Two upload handles are still unreleased here. If the delete had taken back just one reference,
  // this call would wait for them and the test would hang.
  registry_->Drain();
}

// Covers the two paths of an item delete: a held transfer must know the item before its row may
// go, while an unheld one goes straight to the store.
TEST_F(RegistryTest, DeleteTransferItem) {
  PutDownload("d1", "paused");
  auto [d, err] = registry_->GetDownload("d1");
  ASSERT_EQ(err, nullptr);
  auto item = NewItem("i1", "/dst/a", "a", "", State::kPaused, base::Time(), FileKind(kFileKindFile), 5);
  ASSERT_EQ(d->AddItem(item), nullptr);
  ASSERT_EQ(registry_->Store().SaveTransferItemInfos(d, {item}), nullptr);
  auto other = NewItem("i2", "/dst/b", "b", "", State::kPaused, base::Time(), FileKind(kFileKindFile), 5);
  ASSERT_EQ(registry_->Store().SaveTransferItemInfos(d, {other}), nullptr);  // stored, not in memory

  // The lookup in the held download fails first and the method returns at once, which is why both
  // rows survive.
  auto missing = registry_->DeleteTransferItem("d1", "i2");
  ASSERT_NE(missing, nullptr) << "the held transfer lacks the item";
  EXPECT_EQ(Rows(*db_.manager, "SELECT ItemID FROM TransferItems ORDER BY ItemID"),
            (std::vector<std::string>{"i1", "i2"}));

  ASSERT_EQ(registry_->DeleteTransferItem("d1", "i1"), nullptr);
  EXPECT_EQ(d->Items().size(), 0u);
  EXPECT_EQ(Rows(*db_.manager, "SELECT ItemID FROM TransferItems"), std::vector<std::string>{"i2"});
  // No transfer of this ID is held, so the memory step is skipped. The store is given the item ID
  // alone, and the row goes even though it was saved under d1.
  ASSERT_EQ(registry_->DeleteTransferItem("stored-only", "i2"), nullptr);
  EXPECT_TRUE(Rows(*db_.manager, "SELECT ItemID FROM TransferItems").empty());
}

// A page mixes live and stored transfers: a held one comes back as the same instance with an added
// reference, the others as handles that count for nothing.
TEST_F(RegistryTest, PageUsesHeldInstances) {
  PutUpload("u1", "paused");
  PutUpload("u2", "paused");
  auto [held, err] = registry_->GetUpload("u2");
  ASSERT_EQ(err, nullptr);
  // Sorting by ID fixes the positions checked below: u1 at index 0, u2 at index 1.
  auto [page, pageErr] =
      registry_->GetPaginatedTransfers({.transferTypeFilter = "upload", .sortField = "TransferID"});
  ASSERT_EQ(pageErr, nullptr) << base::Message(pageErr);
  ASSERT_EQ(page.Transfers.size(), 2u);
  EXPECT_EQ(page.Total, 2);
  EXPECT_EQ(page.Transfers[1], held);
  EXPECT_FALSE(page.Transfers[0].Holds()) << "a stored one carries no reference";
  EXPECT_TRUE(page.Transfers[1].Holds());
  // One reference from the get and one from the page.
  EXPECT_EQ(registry_->GetTransferRefcount("u2").first, 2);
  EXPECT_FALSE(registry_->GetTransferRefcount("u1").second);

  // An unknown sort field is an error rather than a fall back to some default order.
  auto [none, refused] =
      registry_->GetPaginatedTransfers({.transferTypeFilter = "upload", .sortField = "Bogus"});
  EXPECT_NE(refused, nullptr);
}

// The in-memory half of a listing takes a reference per transfer, which the caller must give back;
// the stored half takes none.
TEST_F(RegistryTest, ListsHeldAndStored) {
  PutUpload("u1", "paused");
  PutUpload("u2", "complete");
  PutUpload("u3", "error");
  PutDownload("d1", "paused");
  auto [held, err] = registry_->GetUpload("u2");
  ASSERT_EQ(err, nullptr);

  auto [inMemory, stored] = registry_->GetUploads();
  ASSERT_EQ(inMemory.size(), 1u);
  EXPECT_EQ(inMemory[0], held);
  EXPECT_EQ(registry_->GetTransferRefcount("u2").first, 2);
  std::vector<std::string> storedIDs;
  for (const auto& u : stored) storedIDs.push_back(u->ID());
  // Sorted because the test does not depend on the order in which stored uploads are listed.
  std::sort(storedIDs.begin(), storedIDs.end());
  EXPECT_EQ(storedIDs, (std::vector<std::string>{"u1", "u3"}));
  EXPECT_FALSE(registry_->GetTransferRefcount("u1").second) << "stored ones are not held";
  // Gives back the listing's reference, so u2 falls from 2 to the 1 of the first get.
  for (auto& u : inMemory) EXPECT_EQ(u.Release(), nullptr);
  EXPECT_EQ(registry_->GetTransferRefcount("u2").first, 1);

  // The download has a row but no holder, so it does not appear here.
  auto downloads = registry_->GetInMemoryDownloads();
  EXPECT_TRUE(downloads.empty());
  auto uploads = registry_->GetInMemoryUploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(registry_->GetTransferRefcount("u2").first, 2);
}

// Resuming every transfer starts from the held ones and the stored ones that load as paused
// (an item in error makes its transfer load in error); the ids come from the rows' states and
// name the same transfers as loading every stored one and keeping the paused.
TEST_F(RegistryTest, TransfersToResumeAreThePausedOnes) {
  for (const auto& [id, state] : std::vector<std::pair<std::string, std::string>>{
           {"u1", "paused"}, {"u2", "paused"}, {"u3", "complete"}, {"u4", "paused"}, {"u5", "error"}}) {
    PutUpload(id, state);
    PutDownload("d" + id.substr(1), state);
  }
  // The error row belongs to u4 alone. Its own row still says paused, so a query on the transfer's
  // state only would wrongly offer it, while d4 stays resumable.
  Insert(*db_.manager, "TransferItems",
         {{"ItemID", "i4"}, {"TransferID", "u4"}, {"State", "error"}, {"Path", "/a"}, {"PackagePath", "a"}});
  auto [heldUpload, upErr] = registry_->GetUpload("u2");
  auto [heldDownload, downErr] = registry_->GetDownload("d1");
  ASSERT_EQ(upErr, nullptr);
  ASSERT_EQ(downErr, nullptr);

  // The slow but plain answer to compare with: load every stored transfer and keep the ones whose
  // state, read under the lock, is paused.
  const auto pausedOf = [](const auto& stored) {
    std::vector<std::string> ids;
    for (const auto& t : stored) {
      if (LockedState(*t) == State::kPaused) ids.push_back(t->ID());
    }
    return ids;
  };
  auto [liveUploads, storedUploads] = registry_->GetUploads();
  auto [heldUploads, uploadIDs] = registry_->GetUploadsToResume();
  // Of the five uploads, u2 is held, u3 is complete, u4 has a failed item and u5 is in error,
  // which leaves u1. The lists are compared unsorted, so their order counts too.
  EXPECT_EQ(uploadIDs, (std::vector<std::string>{"u1"}));
  EXPECT_EQ(uploadIDs, pausedOf(storedUploads));
  EXPECT_EQ(heldUploads, liveUploads);
  auto [liveDownloads, storedDownloads] = registry_->GetDownloads();
  auto [heldDownloads, downloadIDs] = registry_->GetDownloadsToResume();
  EXPECT_EQ(downloadIDs, (std::vector<std::string>{"d2", "d4"}));
  EXPECT_EQ(downloadIDs, pausedOf(storedDownloads));
  EXPECT_EQ(heldDownloads, liveDownloads);
  // The get, the full listing and the resume listing each hold one reference to u2.
  EXPECT_EQ(registry_->GetTransferRefcount("u2").first, 3);
}

// Uploads and downloads share one space of IDs: creating with a taken ID fails across kinds, and
// so does getting a transfer as the wrong kind.
TEST_F(RegistryTest, KindsAndTakenIDs) {
  auto download = NewDownload("d1");
  auto upload = NewUpload("u1");
  ASSERT_TRUE(download && upload);

  auto [dup, dupErr] = registry_->NewTeamUpload({.uploadID = "d1",
                                                 .teamID = "t",
                                                 .packageID = "p",
                                                 .packageName = "n",
                                                 .packageToken = "tok",
                                                 .chunkSize = 1});
  ASSERT_NE(dupErr, nullptr) << "an id held as a download is taken for uploads too";
  EXPECT_EQ(dupErr->Code(), errors::kCodeTransferExists);
  EXPECT_EQ(dupErr->Message(), "transfer with id d1 already exists");
  auto [dup2, dupErr2] = registry_->NewPortalUpload({.uploadID = "u1",
                                                     .portalID = "portal",
                                                     .packageID = "p",
                                                     .packageName = "n",
                                                     .packageToken = "tok",
                                                     .chunkSize = 1});
  ASSERT_NE(dupErr2, nullptr);
  EXPECT_EQ(dupErr2->Message(), "transfer id u1 already exists");
  // This ID is taken only by a stored row that nobody holds, so creation has to look in the
  // database as well as in memory.
  PutDownload("d2", "paused");
  auto [dup3, dupErr3] = registry_->NewDownload(base::Background(), {.downloadID = "d2",
                                                                     .packageID = "p",
                                                                     .packageName = "n",
                                                                     .packageToken = "t",
                                                                     .destFolder = "/dst",
                                                                     .chunkSize = 1});
  ASSERT_NE(dupErr3, nullptr);
  EXPECT_EQ(dupErr3->Message(), "transfer with id d2 already exists");

  auto [u, uErr] = registry_->GetUpload("d1");
  ASSERT_NE(uErr, nullptr);
  EXPECT_EQ(uErr->Code(), errors::kCodeWrongKind);
  EXPECT_EQ(uErr->Message(), "id d1 is a download_id");
  auto [d, dErr] = registry_->GetDownload("u1");
  ASSERT_NE(dErr, nullptr);
  EXPECT_EQ(dErr->Code(), errors::kCodeWrongKind);
  EXPECT_EQ(dErr->Message(), "transfer is not a download");

  EXPECT_EQ(upload->Name(), "package");
  EXPECT_EQ(upload->OwnerID(), "team");
  // None of the refused calls above may leave a reference behind, so only the creating handle
  // counts.
  EXPECT_EQ(registry_->GetTransferRefcount("u1").first, 1);
}

// Checks how a download's name and folder follow from the package name, and that the folder exists
// on disk afterwards.
TEST_F(RegistryTest, PackageFolders) {
  test::TempDir dir;
  std::filesystem::create_directory(dir.Join("Photos"));
  std::filesystem::create_directory(dir.Join("Photos (1)"));
  std::string file = dir.Write("plain-file", "x");
  // Longer than the 255 bytes common file systems allow for one name, so no folder can be made
  // under it.
  std::string longName(300, 'n');

  struct Case {
    std::string packageName;
    std::string dest;
    bool create;
    std::string wantName;
    std::string wantFolder;  // empty: a "VUSK-Package-<uuid>" folder in dest
  };
  // The first case skips the two names already present and takes (2). The second loses its
  // slashes, dots and outer spaces. Without folder creation the destination is used as it is. The
  // last two names cannot serve as folders, so a generated one stands in while the download keeps
  // its name.
  std::vector<Case> cases = {
      {"Photos", dir.Path(), true, "Photos (2)", dir.Join("Photos (2)")},
      {" Fresh/../one ", dir.Path(), true, "Freshone", dir.Join("Freshone")},
      {"Photos", dir.Path(), false, "Photos", dir.Path()},
      {longName, dir.Path(), true, longName, ""},
      {"..", dir.Path(), true, "..", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string id = "d" + std::to_string(n++);
    auto [d, err] = registry_->NewDownload(base::Background(), {.downloadID = id,
                                                                .packageID = "p",
                                                                .packageName = c.packageName,
                                                                .packageToken = "t",
                                                                .destFolder = c.dest,
                                                                .createPackageFolder = c.create,
                                                                .chunkSize = 1});
    ASSERT_EQ(err, nullptr) << c.packageName << ": " << base::Message(err);
    EXPECT_EQ(d->Name(), c.wantName);
    if (c.wantFolder.empty()) {
      std::string prefix = dir.Path() + "/VUSK-Package-";
      EXPECT_EQ(d->DstFolder().rfind(prefix, 0), 0u) << d->DstFolder();
      // A UUID in text form has 36 characters: 32 hex digits and 4 hyphens.
      EXPECT_EQ(d->DstFolder().size(), prefix.size() + 36);
    } else {
      EXPECT_EQ(d->DstFolder(), c.wantFolder);
    }
    EXPECT_TRUE(std::filesystem::is_directory(d->DstFolder())) << d->DstFolder();
  }

  // The destination is a regular file, so making a folder there must fail, and the failed creation
  // must leave no entry in the registry.
  auto [none, err] = registry_->NewDownload(base::Background(), {.downloadID = "bad",
                                                                 .packageID = "p",
                                                                 .packageName = "Photos",
                                                                 .packageToken = "t",
                                                                 .destFolder = file,
                                                                 .createPackageFolder = true,
                                                                 .chunkSize = 1});
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), errors::kCodeCreateDir);
  EXPECT_EQ(err->Message(), "failed to create download dst folder: mkdir " + file + ": not a directory");
  EXPECT_FALSE(registry_->GetTransferRefcount("bad").second);
}

TEST_F(RegistryTest, SummaryAndDiskIDs) {
  PutUpload("u1", "paused");
  PutUpload("u2", "idle");
  PutDownload("d1", "complete");
  PutDownload("d2", "skip");
  auto [summary, err] = registry_->GetTransfersSummary();
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(summary.Uploads.Paused, 1);
  EXPECT_EQ(summary.Uploads.Idle, 1);
  EXPECT_EQ(summary.Downloads.Complete, 1);
  // The total counts finished and skipped downloads too, one of each here.
  EXPECT_EQ(summary.Downloads.Total, 2);
  EXPECT_EQ(summary.Uploads.TotalSpeed, 0);
  EXPECT_EQ(summary.Downloads.TotalSpeed, 0);

  // Speed comes from the live upload; the stored rows gave a sum of zero above.
  auto upload = NewUpload("u3");
  upload->UpdateCurrentSpeed(800);
  auto [withSpeed, err2] = registry_->GetTransfersSummary();
  ASSERT_EQ(err2, nullptr);
  EXPECT_GT(withSpeed.Uploads.TotalSpeed, 0);
  EXPECT_EQ(withSpeed.Downloads.TotalSpeed, 0);

  // Downloads without items lie on no disk.
  EXPECT_TRUE(registry_->FetchDownloadDiskIDs().empty());
}

// Drain must block while a handle is alive, end the ranking task, and leave a registry that turns
// down new holders.
TEST_F(RegistryTest, DrainWaitsForReferencesThenRefusesNewOnes) {
  PutUpload("u2", "paused");
  auto upload = NewUpload("u1");
  registry_->AddRoutineCounts(1);
  std::thread task([&] { registry_->ManageFIFORankings(1ms); });
  std::promise<void> entered, drained;
  std::thread drain([&] {
    entered.set_value();
    registry_->Drain();
    drained.set_value();
  });
  // Waits until the drain thread is running, so that thread start-up does not use up the time
  // allowed below.
  entered.get_future().wait();
  std::future<void> done = drained.get_future();
  EXPECT_EQ(registry_->GetTransferRefcount("u1").first, 1);
  // A drain that did not wait for the reference would be over well within this.
  EXPECT_EQ(done.wait_for(100ms), std::future_status::timeout) << "a reference is still held";
  registry_->AsyncAddUploadFIFORank("u1");
  EXPECT_EQ(upload.Release(), nullptr);
  done.wait();
  drain.join();
  // This join returns only once the ranking loop has ended, so it also proves that Drain stops the
  // loop.
  task.join();
  registry_->AsyncAddUploadFIFORank("u1");  // after Drain: dropped, no crash
  registry_->AddUploadFIFORank("u1");

  // A late holder would use the store after the database has closed.
  const errors::ErrorPtr refused[] = {
      registry_->GetUpload("u2").err,
      registry_->GetDownload("d2").err,
      registry_->NewTeamUpload({.uploadID = "u3", .teamID = "t1"}).err,
      registry_->NewDownload(base::Background(), {.downloadID = "d3"}).err,
  };
  // The code matters as much as the failure: u2 has a row and d2 has none, yet both get the
  // manager state error, so the refusal does not depend on what is stored.
  for (const auto& err : refused) {
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Code(), errors::kCodeManagerState) << err->Message();
  }
  EXPECT_TRUE(registry_->GetTransferRefcounts().empty());
}

}  // namespace
}  // namespace vusk::transfer
