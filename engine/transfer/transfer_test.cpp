/*
 * Exercises uploads and downloads through the record they share: adding, removing and renaming
 * items, progress totals, state checks, speed, empty directories, disk ids and release. Helpers
 * build transfers and items with fixed fields, and each test makes its own transfers, so no items
 * pass from one test to another. Most checks change a transfer through its public calls, then read
 * back both the lookups and the totals, because an operation must keep the two in step. The one
 * setting reached outside a test's own objects is the PubNub origin, which is put back right after
 * use.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "engine/transfer/download.h"
#include "engine/transfer/upload.h"
#include "pkg/disk/mounts.h"
#include "test/http_server.h"

namespace vusk::transfer {
namespace {

using chunks::Chunk;

// Sets no properties, source or clock, so tests built on it also show what a transfer does when
// those are left out.
UploadPtr TeamUpload() {
  return newTeamUpload({.uploadID = "u1",
                        .teamID = "team",
                        .teamspaceID = "space",
                        .packageID = "pkg-id",
                        .packageName = "pkg",
                        .packageToken = "tok",
                        .description = "desc",
                        .priority = 3,
                        .chunkSize = 100},
                       "name");
}

// The disk tests leave dst at its default, because the items' local paths decide the result there,
// while createPackageFolder decides how far up from the file to look.
DownloadPtr NewDownload(bool createPackageFolder, const std::string& dst = "/dst") {
  return newDownload({.id = "d1",
                      .packageID = "pkg-id",
                      .packageName = "pkg",
                      .packageToken = "tok",
                      .name = "name",
                      .description = "desc",
                      .dstFolder = dst,
                      .linkID = "link",
                      .linkSecret = "secret",
                      .createPackageFolder = createPackageFolder,
                      .chunkSize = 100});
}

// The local path comes before the package path. Download tests often pass an empty local path,
// since downloads find items by package path. The default state is paused, so the size counts
// towards the transfer's total; pass kSkip to keep it out.
ItemPtr File(const std::string& id, const std::string& path, const std::string& packagePath, int64_t size,
             State state = State::kPaused) {
  return NewItem(id, path, packagePath, "", state, base::Time(), "file", size);
}

TEST(Transfer, NewUploadStartsPausedAndEmpty) {
  // Read before the upload is built, so its start time can be equal to this or later, but not
  // earlier.
  base::Time before = base::Time::Now();
  auto u = TeamUpload();
  EXPECT_EQ(u->State(), State::kPaused);
  EXPECT_EQ(u->FIFORank(), -1);
  EXPECT_EQ(u->Size(), 0);
  EXPECT_EQ(u->TotalProgress(), 0);
  EXPECT_EQ(u->CurrentSpeed(), 0);
  EXPECT_EQ(u->GetEnd(), std::nullopt);
  EXPECT_EQ(u->Error(), nullptr);
  EXPECT_FALSE(u->GetStart().Before(before));
  EXPECT_EQ(u->UploadType(), UploadType::kTeamUpload);
  EXPECT_EQ(u->OwnerID(), "team");
  EXPECT_EQ(u->TeamspaceID(), "space");
  EXPECT_EQ(u->Priority(), 3);
  // With no items there is none in a wrong state, so the check holds for whatever states are asked
  // about.
  EXPECT_TRUE(u->CheckItemStates({State::kComplete}));

  auto p = newPortalUpload({.uploadID = "u2",
                            .portalID = "portal",
                            .packageID = "pkg-id",
                            .packageName = "pkg",
                            .packageToken = "tok",
                            .description = "d",
                            .source = "src",
                            .sourceID = "sid",
                            .chunkSize = 100},
                           "n");
  EXPECT_EQ(p->UploadType(), UploadType::kPortalUpload);
  EXPECT_EQ(p->OwnerID(), "portal");
  // Portal upload parameters carry no teamspace; the factory passes an empty one to the record.
  EXPECT_EQ(p->TeamspaceID(), "");
  EXPECT_EQ(p->Source(), "src");
}

TEST(Transfer, PathKeysDifferByKind) {
  auto u = TeamUpload();
  ASSERT_EQ(u->AddItem(File("a", "/x", "p/a", 1)), nullptr);
  // The ids and package paths differ, so the shared local path alone causes the refusal: uploads
  // are keyed by it.
  auto err = u->AddItem(File("b", "/x", "p/b", 1));
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Message(), "path already exists");
  EXPECT_EQ(err->Code(), errors::kCodeItemExists);
  // Path and id both taken: the path is reported.
  EXPECT_EQ(u->AddItem(File("a", "/x", "p/a", 1))->Message(), "path already exists");
  // The local path is free here, so the check gets as far as the id. Repeating package path p/a
  // plays no part in an upload.
  err = u->AddItem(File("a", "/y", "p/a", 1));
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Message(), "id already exists");
  EXPECT_EQ(err->Code(), errors::kCodeItemExists);
  // Three refused adds must leave no trace: still one item and one byte.
  EXPECT_EQ(u->ItemCount(), 1u);
  EXPECT_EQ(u->Size(), 1);

  auto d = NewDownload(false);
  // Both items have an empty local path, which would clash in an upload. A download compares p/a
  // with p/b and takes both.
  ASSERT_EQ(d->AddItem(File("a", "", "p/a", 1)), nullptr);
  ASSERT_EQ(d->AddItem(File("b", "", "p/b", 1)), nullptr);
  EXPECT_EQ(d->AddItem(File("c", "", "p/b", 1))->Message(), "path already exists");
  EXPECT_EQ(d->ItemByPath("p/a").value->ID(), "a");
  EXPECT_EQ(d->ItemByPath("p/b").value->ID(), "b");
  // The empty local path the items share was not indexed, so looking it up finds nothing.
  EXPECT_EQ(d->ItemByPath("").err, errors::ErrUploadItemNotFound);
}

TEST(Transfer, SkippedItemsLeaveTheTotals) {
  auto d = NewDownload(false);
  auto skip = File("s", "", "p/s", 500, State::kSkip);
  ASSERT_EQ(d->AddItem(skip), nullptr);
  // The 500 bytes are left out on adding, so removal must leave them out too; subtracting them
  // would bring the size to -500.
  EXPECT_EQ(d->Size(), 0);
  ASSERT_EQ(d->RemoveItem(skip), nullptr);
  EXPECT_EQ(d->Size(), 0);
  EXPECT_EQ(d->ItemCount(), 0u);
}

TEST(Transfer, AddAndRemoveItemCarryItsProgress) {
  auto u = TeamUpload();
  auto item = File("a", "/a", "a", 100);
  ASSERT_EQ(u->AddItem(item), nullptr);
  // Chunk ranges include both ends, so {0, 49} is 50 bytes saved and {50, 99} is 50 in flight.
  ASSERT_EQ(u->AddProgress("a", {0, 49}), nullptr);
  ASSERT_EQ(u->AddTemporaryProgress("a", {50, 99}), nullptr);
  // Removal takes the item's size and both kinds of progress out of the totals, but the item keeps
  // its own ranges, which the second add below relies on.
  ASSERT_EQ(u->RemoveItem(item), nullptr);
  EXPECT_EQ(u->Size(), 0);
  EXPECT_EQ(u->TotalProgress(), 0);

  // An item that already has progress raises both totals by it.
  ASSERT_EQ(u->AddItem(item), nullptr);
  EXPECT_EQ(u->Size(), 100);
  EXPECT_EQ(u->TotalSavedProgress(), 50);
  EXPECT_EQ(u->TotalTemporaryProgress(), 50);
  EXPECT_EQ(u->TotalProgress(), 100);
}

TEST(Transfer, RemoveItemChecksIdAndPath) {
  auto u = TeamUpload();
  ASSERT_EQ(u->AddItem(File("a", "/a", "a", 10)), nullptr);
  // The id is looked up first: an unknown id is reported as a missing item even though an item
  // with path /a exists.
  EXPECT_EQ(u->RemoveItem(File("zz", "/a", "a", 10)), errors::ErrUploadItemNotFound);
  // The id is known but the path differs from the stored item's. The checks after this show that
  // the refusal left the item, both lookups and the size as they were.
  auto err = u->RemoveItem(File("a", "/elsewhere", "a", 10));
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Message(), "item path not found");
  EXPECT_EQ(err->Code(), errors::kCodeItemPathNotFound);
  EXPECT_TRUE(u->Item("a").ok());
  EXPECT_TRUE(u->ItemByPath("/a").ok());
  EXPECT_EQ(u->Size(), 10);
}

// The indexes hold no copies of the keys: a rename of the path a kind finds its items by
// re-keys it, a rename of the other path changes nothing, and a rename onto a path another
// item holds leaves that path that item's.
TEST(Transfer, RenamedItemIsFoundByItsNewPath) {
  // The four cases pair each kind of transfer with each of its two paths. Only two of them rename
  // the path the index is keyed by, so most expectations below turn on renameKey.
  struct Case {
    const char* name;
    bool upload;
    bool renameKey;  // the path the kind finds items by (uploads: local path; downloads: package path)
  };
  for (const Case& c :
       {Case{"upload, local path", true, true}, Case{"upload, package path", true, false},
        Case{"download, package path", false, true}, Case{"download, local path", false, false}}) {
    SCOPED_TRACE(c.name);
    UploadPtr up = c.upload ? TeamUpload() : nullptr;
    DownloadPtr down = c.upload ? nullptr : NewDownload(false);
    // Upload and Download pointers have no common type of their own, so one is cast to the base.
    // The pointer owns nothing and is cleared before the transfers are released.
    TransferRecord* t = up ? static_cast<TransferRecord*>(up.get()) : down.get();
    auto add = [&](const ItemPtr& item) { return up ? up->AddItem(item) : down->AddItem(item); };
    auto remove = [&](const ItemPtr& item) { return up ? up->RemoveItem(item) : down->RemoveItem(item); };
    // Paths of more than the short-string length, so that a key left pointing at a freed or
    // rewritten buffer shows.
    const std::string oldKey = "/folder/a-long-enough-name-0001.bin";
    const std::string newKey = "/folder/a-long-enough-name-0002.bin";
    const std::string otherKey = "/folder/a-long-enough-name-0003.bin";
    auto a = File("a", oldKey, oldKey, 10);
    auto other = File("o", otherKey, otherKey, 5);
    ASSERT_EQ(add(a), nullptr);
    ASSERT_EQ(add(other), nullptr);
    auto rename = [&](const ItemPtr& item, const std::string& to) {
      // Equal flags mean the local path: an upload renaming its key (true, true) or a download
      // renaming its other path (false, false). The two mixed cases set the package path.
      if (c.upload == c.renameKey) {
        item->SetPath(to);
      } else {
        item->SetPackagePath(to);
      }
    };

    rename(a, newKey);
    // A key rename moves the item from the old path to the new one. Otherwise the new path finds
    // nothing and the old one still finds the item. The id lookup works either way.
    EXPECT_EQ(t->ItemByPath(newKey).value, c.renameKey ? a : nullptr);
    EXPECT_EQ(t->ItemByPath(oldKey).value, c.renameKey ? nullptr : a);
    EXPECT_EQ(t->Item("a").value, a);
    // The freed key takes a new item; the taken one does not.
    auto b = File("b", oldKey, oldKey, 1);
    // After a key rename the old path is free and b goes in. Without one, a still holds it and b
    // is refused, so there is no b to remove.
    EXPECT_EQ(add(b) == nullptr, c.renameKey);
    if (c.renameKey) {
      ASSERT_EQ(remove(b), nullptr);
      EXPECT_NE(add(File("c", newKey, newKey, 1)), nullptr);
    }

    // Onto the other item's path: the other keeps it, and removing the renamed item leaves it.
    rename(a, otherKey);
    EXPECT_EQ(t->ItemByPath(otherKey).value, other);
    if (c.renameKey) {
      EXPECT_EQ(t->ItemByPath(newKey).err, errors::ErrUploadItemNotFound);
      // While a shares the other item's path it can be reached by id but not by path. Moving to a
      // free path must put it back in the path index, not just change its string.
      rename(a, newKey);  // back on a free path, found by it again
      EXPECT_EQ(t->ItemByPath(newKey).value, a);
      rename(a, otherKey);
    }
    // Both items now carry the same string in the renamed field. Removing a must not drop the
    // other item's path entry just because the keys compare equal; 5 bytes from the other item
    // remain.
    ASSERT_EQ(remove(a), nullptr);
    EXPECT_EQ(t->ItemByPath(otherKey).value, other);
    EXPECT_EQ(t->Item("a").err, errors::ErrUploadItemNotFound);
    EXPECT_EQ(t->ItemCount(), 1u);
    EXPECT_EQ(t->Size(), 5);

    // Out of its transfer, and after the transfer is gone, a rename only renames.
    rename(a, oldKey);
    EXPECT_EQ(t->ItemByPath(oldKey).err, errors::ErrUploadItemNotFound);
    t = nullptr;
    // The test still holds the items, so they outlive the transfer. A rename after this must not
    // reach into the record that is gone.
    up.reset();
    down.reset();
    rename(other, newKey);
    EXPECT_EQ(c.upload == c.renameKey ? other->Path() : other->PackagePath(), newKey);
  }
}

// Many adds, renames and removes through the indexes' growth: every item is found by its id
// and its current path, and nothing removed or renamed away is found.
TEST(Transfer, ItemsAreFoundThroughManyAddsAndRemoves) {
  auto u = TeamUpload();
  constexpr int kItems = 3000;
  auto idOf = [](int i) { return "item-" + std::to_string(i) + "-with-a-long-enough-id"; };
  auto pathOf = [](int i, const char* tag) {
    return "/src/" + std::string(tag) + "/" + std::to_string(i) + ".bin";
  };
  std::vector<ItemPtr> items;
  for (int i = 0; i < kItems; ++i) {
    // The package path is the same for the whole set, which an upload allows because it is keyed
    // by local path. One byte per item makes the size equal the item count.
    items.push_back(File(idOf(i), pathOf(i, "a"), "p", 1));
    ASSERT_EQ(u->AddItem(items.back()), nullptr);
    // Renames and removals are mixed in with the adds, so the indexes change while they grow. Item
    // 12, for example, is added at i = 12, renamed at 13 and removed at 14, and must then be found
    // under neither path.
    if (i % 3 == 1) items[i - 1]->SetPath(pathOf(i - 1, "renamed"));
    if (i % 5 == 4) {
      ASSERT_EQ(u->RemoveItem(items[i - 2]), nullptr);
    }
  }
  int present = 0;
  for (int i = 0; i < kItems; ++i) {
    // Mirrors the loop above: step i removes item i - 2 when i % 5 is 4, so the removed ones have
    // i % 5 == 2. The bound leaves out items whose removing step would lie past the end. With 3000
    // items, 600 are removed and 2400 stay.
    const bool removed = i % 5 == 2 && i + 2 < kItems;
    const bool renamed = i % 3 == 0 && i + 1 < kItems;
    const ItemPtr want = removed ? nullptr : items[i];
    present += removed ? 0 : 1;
    EXPECT_EQ(u->Item(idOf(i)).value, want) << i;
    EXPECT_EQ(u->ItemByPath(pathOf(i, renamed ? "renamed" : "a")).value, want) << i;
    if (renamed) {
      EXPECT_EQ(u->ItemByPath(pathOf(i, "a")).err, errors::ErrUploadItemNotFound) << i;
    }
  }
  EXPECT_EQ(u->ItemCount(), static_cast<size_t>(present));
  EXPECT_EQ(u->Items().size(), static_cast<size_t>(present));
  EXPECT_EQ(u->Size(), present);
}

TEST(Transfer, ProgressMovesFromInFlightToSaved) {
  auto u = TeamUpload();
  ASSERT_EQ(u->AddItem(File("a", "/a", "a", 200)), nullptr);
  ASSERT_EQ(u->AddTemporaryProgress("a", {0, 99}), nullptr);
  EXPECT_EQ(u->TotalTemporaryProgress(), 100);
  // Saving a range that was in flight moves it: saved rises by 100 and in flight drops by 100, so
  // the bytes are not counted twice.
  ASSERT_EQ(u->AddProgress("a", {0, 99}), nullptr);
  EXPECT_EQ(u->TotalSavedProgress(), 100);
  EXPECT_EQ(u->TotalTemporaryProgress(), 0);
  EXPECT_EQ(u->TotalProgress(), 100);

  ASSERT_EQ(u->AddTemporaryProgress("a", {100, 149}), nullptr);
  u->ClearTemporaryItemProgress("a");
  u->ClearTemporaryItemProgress("unknown");
  EXPECT_EQ(u->TotalTemporaryProgress(), 0);
  ASSERT_EQ(u->AddTemporaryProgress("a", {150, 199}), nullptr);
  // {150, 199} put 50 bytes in flight and {150, 159} takes 10 back, leaving 40.
  ASSERT_EQ(u->RemoveTemporaryProgress("a", {150, 159}), nullptr);
  EXPECT_EQ(u->TotalTemporaryProgress(), 40);
  u->ClearTemporaryProgress();
  EXPECT_EQ(u->TotalTemporaryProgress(), 0);
  // The item's own ranges must go along with the total; otherwise a later removal would subtract
  // bytes the total no longer holds.
  EXPECT_TRUE(u->Item("a").value->TemporaryProgress().empty());

  for (const auto& err : {u->AddProgress("x", {0, 1}), u->RemoveProgress("x", {0, 1}),
                          u->AddTemporaryProgress("x", {0, 1}), u->RemoveTemporaryProgress("x", {0, 1})}) {
    EXPECT_EQ(err, errors::ErrUploadItemNotFound);
  }
  EXPECT_EQ(u->Item("x").err, errors::ErrUploadItemNotFound);
}

TEST(Transfer, CheckItemStatesTakesEachItemsLock) {
  auto u = TeamUpload();
  ASSERT_EQ(u->AddItem(File("a", "/a", "a", 1, State::kComplete)), nullptr);
  ASSERT_EQ(u->AddItem(File("b", "/b", "b", 1, State::kSkip)), nullptr);
  EXPECT_TRUE(u->CheckItemStates({State::kComplete, State::kSkip}));
  // Item b is skipped, and a skipped item gets no exemption: a caller that accepts it must list
  // kSkip.
  EXPECT_FALSE(u->CheckItemStates({State::kComplete}));
}

TEST(Transfer, SpeedIsSmoothedInSinglePrecision) {
  auto u = TeamUpload();
  u->UpdateCurrentSpeed(1000);
  EXPECT_EQ(u->CurrentSpeed(), 1000.0f);  // the first sample is taken as it is
  u->UpdateCurrentSpeed(2000);
  // The old speed weighs about 0.8 and the new sample about 0.2: 800 + 400 = 1200.
  EXPECT_EQ(u->CurrentSpeed(), 1200.0f);

  // A large sample shows the weights: 1 - 0.8 in single precision gives 199999984, where a
  // weight of 0.2 (or the sum in double precision) would give 200000000.
  u->ZeroCurrentSpeed();
  u->UpdateCurrentSpeed(1);
  EXPECT_EQ(u->CurrentSpeed(), 1.0f);
  u->UpdateCurrentSpeed(1e9f);
  EXPECT_EQ(u->CurrentSpeed(), 199999984.0f);
}

TEST(Transfer, EmptyDirectories) {
  auto u = TeamUpload();
  u->AddEmptyDirectory("top", "empty", base::Time::Unix(100));
  // Same parent and name as the first, so it is ignored: three entries remain and the first keeps
  // its time of 100, not 200.
  u->AddEmptyDirectory("top", "empty", base::Time::Unix(200));
  u->AddEmptyDirectory("", "root-level", base::Time::Unix(300));
  u->AddEmptyDirectory("top", "other", base::Time::Unix(400));
  auto dirs = u->EmptyDirectories();
  ASSERT_EQ(dirs.size(), 3u);
  EXPECT_EQ(dirs[0], (EmptyDirectory{"top", "empty", base::Time::Unix(100)}));

  // Same instant shown in another offset still matches; a different time does not.
  auto wrongTime =
      NewItem("x", "/src/top/empty", "top/empty", "", State::kPaused, base::Time::Unix(101), "directory", 0);
  u->RemoveEmptyDirectory(*wrongTime);
  EXPECT_EQ(u->EmptyDirectories().size(), 3u);
  auto dir = NewItem("x", "/src/top/empty/", "top/empty", "", State::kPaused, base::Time::Unix(100).In(3600),
                     "directory", 0);
  u->RemoveEmptyDirectory(*dir);
  // An element at the root has no parent in its package path, which matches the empty path it was
  // added with.
  auto rootDir = NewItem("y", "/src/root-level", "root-level", "", State::kPaused, base::Time::Unix(300),
                         "directory", 0);
  u->RemoveEmptyDirectory(*rootDir);
  dirs = u->EmptyDirectories();
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(dirs[0].Name, "other");
}

TEST(Transfer, EmptyDirectoryJSONKeys) {
  auto [text, err] = jsonmodel::Encode(EmptyDirectory{"top", "empty", base::Time::Unix(0)});
  ASSERT_EQ(err, nullptr);
  // Pins the key names, their order and the time format with milliseconds in UTC, so a change to
  // the field table shows here.
  EXPECT_EQ(text, R"({"path":"top","name":"empty","mod_time":"1970-01-01T00:00:00.000Z"})");
}

TEST(Transfer, PropertiesAreCopies) {
  PropertyMap props{{"k", jsonmodel::Any::Parse("1").value}};
  auto u = newTeamUpload({.uploadID = "u",
                          .teamID = "t",
                          .packageID = "p",
                          .packageName = "n",
                          .packageToken = "tok",
                          .description = "d",
                          .chunkSize = 100,
                          .properties = props},
                         "n");
  auto copy = u->Properties();
  copy["other"] = jsonmodel::Any::Parse("true").value;
  EXPECT_EQ(u->Properties().size(), 1u);
  // An upload made without properties reads back as an empty map.
  EXPECT_TRUE(TeamUpload()->Properties().empty());
}

TEST(Transfer, DownloadDiskID) {
  // With no items there is no folder to look at: the id is empty and that is not an error.
  EXPECT_EQ(NewDownload(false)->DiskID().value, "");
  EXPECT_EQ(NewDownload(false)->DiskID().err, nullptr);

  auto tmp = std::filesystem::temp_directory_path();
  // The expected id comes from the same lookup on the temporary folder, so the test does not
  // depend on the machine's disks.
  auto [want, failure] = disk::PathDiskID(tmp.string());
  ASSERT_EQ(failure, nullptr);
  // Without a package folder the item's own folder counts, with one the folder above it.
  auto plain = NewDownload(false);
  ASSERT_EQ(plain->AddItem(File("a", (tmp / "file.bin").string(), "file.bin", 1)), nullptr);
  EXPECT_EQ(plain->DiskID().value, want);
  auto packaged = NewDownload(true);
  // The test does not create the pkg folder. The id has to come from the temporary folder above
  // it.
  ASSERT_EQ(packaged->AddItem(File("a", (tmp / "pkg" / "file.bin").string(), "file.bin", 1)), nullptr);
  EXPECT_EQ(packaged->DiskID().value, want);

  auto missing = NewDownload(false);
  ASSERT_EQ(missing->AddItem(File("a", "/no/such/dir/file.bin", "file.bin", 1)), nullptr);
  auto [id, err] = missing->DiskID();
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(id, "");
  EXPECT_EQ(err->Code(), errors::kCodeDiskID);
  // Only the start of the message is compared, since the rest comes from the failed lookup.
  EXPECT_EQ(err->Message().rfind("failed to fetch download disk id: ", 0), 0u) << err->Message();
}

TEST(Transfer, DownloadAccessors) {
  auto d = newDownload({.id = "d",
                        .packageID = "pid",
                        .packageName = "pname",
                        .packageToken = "tok",
                        .name = "name",
                        .description = "desc",
                        .dstFolder = "/dst/name",
                        .linkID = "link",
                        .linkSecret = "secret",
                        .linkPassword = "pw",
                        .createPackageFolder = true,
                        .downloadType = DownloadType::kAutomationDownload,
                        .source = "portal_download_automation",
                        .sourceID = "auto-1",
                        .teamspaceID = "space",
                        .priority = 7,
                        .chunkSize = 1 << 20});
  d->SetPackageToken("tok2");
  d->SetLinkID("link2");
  EXPECT_EQ(d->PackageToken(), "tok2");
  EXPECT_EQ(d->LinkID(), "link2");
  EXPECT_EQ(d->LinkPassword(), std::optional<std::string>("pw"));
  EXPECT_EQ(d->DownloadType(), DownloadType::kAutomationDownload);
  EXPECT_TRUE(d->CreatePackageFolder());
  EXPECT_EQ(d->ChunkSize(), 1 << 20);
  EXPECT_EQ(d->Destroy(), nullptr);
}

TEST(Transfer, DestroyReleasesPubNubPublishers) {
  // The publisher's calls go to a loopback server, so a broken Destroy is seen there.
  test::Server server;
  server.Route("POST", "/publish/*", test::Response(200, R"([1,"Sent","17000000000000000"])"));
  const std::string savedOrigin = progress::PubNubOrigin();
  progress::SetPubNubOrigin(server.BaseURL());
  auto pub = progress::NewPubNubUploadProgressPublisher("id", "chan", "auth", "pub", "sub");
  // The origin has to point at the server only while the publisher is built. Restoring it at once
  // keeps later tests from using this server's address.
  progress::SetPubNubOrigin(savedOrigin);
  auto u = newTeamUpload({.uploadID = "u",
                          .teamID = "t",
                          .packageID = "p",
                          .packageName = "n",
                          .packageToken = "tok",
                          .description = "d",
                          .progressPublishers = {pub},
                          .chunkSize = 100},
                         "n");
  EXPECT_EQ(u->Destroy(), nullptr);
  // The test shares ownership of the publisher, so it can still be called after Destroy. The
  // server would have answered 200, so the error together with an empty request list shows that
  // nothing was sent.
  EXPECT_NE(pub->Publish(progress::ProgressStats{}), nullptr);
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
}  // namespace vusk::transfer
