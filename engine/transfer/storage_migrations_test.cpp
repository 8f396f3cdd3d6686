/*
 * Checks the schema migrations by building databases at an older version, filling them with rows
 * and opening them with NewStorage, which brings them up to version 15. Results are read back as
 * text rows, so a table's shape, the index list or a set of values is compared at once. The tests
 * cover an empty database, a current one, one newer than the code, old rows carried through the
 * steps, and a failure part way that must leave the stored data as it was. Expected column orders
 * and log lines follow the steps, so a new step changes them too.
 */
#include <gtest/gtest.h>

#include "test/transfer/storage_test_util.h"

namespace vusk::transfer {
namespace {

using logging::Level;
using storage::testing::TestDatabase;
using testing::BuildAtVersion;
using testing::Exec;
using testing::Insert;
using testing::Rows;
using Strings = std::vector<std::string>;

// name|declared type|default|key part of each column. The engine shows the type word int as
// "INT"; the catalogue keeps it as written.
Strings ColumnsOf(storage::Manager& m, const std::string& table) {
  // IFNULL is needed because joining a NULL default with || would make the whole row NULL. pk is 0
  // outside the key and otherwise the 1-based place in it, so UploadEmptyDirs.Name gives 3.
  return Rows(
      m,
      "SELECT name || '|' || type || '|' || IFNULL(dflt_value, '-') || '|' || pk FROM pragma_table_info(?) "
      "ORDER BY cid",
      {table});
}

Strings Indexes(storage::Manager& m) {
  // A bare underscore in LIKE matches any character, so it is escaped to mean itself. The prefix
  // also leaves out the indexes SQLite makes on its own for primary keys, which are named
  // sqlite_autoindex.
  return Rows(
      m,
      "SELECT tbl_name || '.' || name FROM sqlite_master WHERE type='index' AND name LIKE 'ix!_%' ESCAPE '!' "
      "ORDER BY name");
}

TEST(Migrations, EmptyDatabaseGetsTheWholeSchemaInFifteenSteps) {
  TestDatabase t;
  auto [store, err] = NewStorage(*t.manager, t.logger);
  ASSERT_EQ(err, nullptr) << base::Message(err);

  // One line per step, from "version 0 to 1" up to "version 14 to 15". The comparison is with the
  // whole info log, so another info message would fail it as well.
  Strings logged;
  for (int n = 1; n <= 15; ++n) {
    logged.push_back("Migrating transfer database from version " + std::to_string(n - 1) + " to " +
                     std::to_string(n));
  }
  EXPECT_EQ(t.logger->Messages(Level::kInfo), logged);
  EXPECT_EQ(Rows(*t.manager, "SELECT Number FROM TransferVersion"), Strings{"15"});

  EXPECT_EQ(Rows(*t.manager, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"),
            (Strings{"Downloads", "TransferChunksVerified", "TransferItemMetadata", "TransferItems",
                     "TransferMetadata", "TransferVersion", "UploadEmptyDirs",
                     "UploadPubNubProgressPublishers", "Uploads"}));
  // These eight columns come first in both transfer tables, so both expected lists start from a
  // copy of them.
  const Strings transferHead = {"TransferID|TEXT|-|1", "State|TEXT|-|0",    "Size|bigint|-|0",
                                "Progress|bigint|-|0", "ErrorCode|INT|-|0", "ErrorText|TEXT|-|0",
                                "Start|DATETIME|-|0",  "End|DATETIME|-|0"};
  // Added by ALTER, so they sit at the end in step order: 8, 9, 10, 11, 13 and 15. Source and
  // SourceID come from step 3 and stand before them.
  const Strings added = {"Properties|TEXT|\"{}\"|0", "Priority|INTEGER|0|0",  "ChunkSize|BIGINT|104857600|0",
                         "Verified|BOOLEAN|FALSE|0", "FIFORank|INTEGER|-1|0", "TeamspaceID|TEXT|''|0"};
  Strings uploads = transferHead;
  for (const char* c : {"UploadType|INT|-|0", "OwnerID|TEXT|-|0", "Name|TEXT|-|0", "Description|TEXT|-|0",
                        "PackageID|TEXT|-|0", "PackageName|TEXT|-|0", "PackageToken|TEXT|-|0",
                        "Source|TEXT|''|0", "SourceID|TEXT|''|0"}) {
    uploads.push_back(c);
  }
  uploads.insert(uploads.end(), added.begin(), added.end());
  EXPECT_EQ(ColumnsOf(*t.manager, "Uploads"), uploads);
  Strings downloads = transferHead;
  for (const char* c :
       {"Name|TEXT|-|0", "Description|TEXT|-|0", "DownloadType|INT|-|0", "PackageID|TEXT|-|0",
        "PackageName|TEXT|-|0", "PackageToken|TEXT|-|0", "LinkID|TEXT|-|0", "LinkSecret|TEXT|-|0",
        "LinkPassword|TEXT|-|0", "DstFolder|TEXT|-|0", "Source|TEXT|''|0", "SourceID|TEXT|''|0"}) {
    downloads.push_back(c);
  }
  downloads.insert(downloads.end(), added.begin(), added.end());
  EXPECT_EQ(ColumnsOf(*t.manager, "Downloads"), downloads);
  // This is the table as step 12 rebuilt it, with FileKind and without Directory. The declared
  // type string gives FileID numeric affinity in SQLite, which shows in the values read back in
  // later tests.
  EXPECT_EQ(ColumnsOf(*t.manager, "TransferItems"),
            (Strings{"ItemID|TEXT|-|1", "TransferID|TEXT|-|0", "State|TEXT|-|0", "Path|TEXT|-|0",
                     "PackagePath|TEXT|-|0", "FileID|string|-|0", "ModTime|DATETIME|-|0", "FileKind|TEXT|-|0",
                     "Size|bigint|-|0", "ErrorCode|INT|-|0", "ErrorText|TEXT|-|0", "Progress|TEXT|-|0",
                     "Verified|BOOLEAN|FALSE|0"}));
  // Name has key place 3 as the result of step 7; outside the key it would show 0.
  EXPECT_EQ(ColumnsOf(*t.manager, "UploadEmptyDirs"),
            (Strings{"UploadID|TEXT|-|1", "Path|TEXT|-|2", "Name|TEXT|-|3", "ModTime|DATETIME|-|0"}));
  EXPECT_EQ(ColumnsOf(*t.manager, "UploadPubNubProgressPublishers"),
            (Strings{"ID|TEXT|-|1", "UploadID|TEXT|-|0", "ChannelName|TEXT|-|0", "AuthKey|TEXT|-|0",
                     "PublishKey|TEXT|-|0", "SubscribeKey|TEXT|-|0"}));
  EXPECT_EQ(ColumnsOf(*t.manager, "TransferMetadata"),
            (Strings{"TransferID|TEXT|-|1", "Name|TEXT|-|2", "Data|BINARY|-|0"}));
  EXPECT_EQ(ColumnsOf(*t.manager, "TransferItemMetadata"),
            (Strings{"TransferID|TEXT|-|0", "ItemID|TEXT|-|1", "Name|TEXT|-|2", "Data|BINARY|-|0"}));
  EXPECT_EQ(ColumnsOf(*t.manager, "TransferChunksVerified"),
            (Strings{"ItemID|TEXT|-|1", "ChunkStart|BIGINT|-|2", "ChunkEnd|BIGINT|-|3"}));
  EXPECT_EQ(ColumnsOf(*t.manager, "TransferVersion"), (Strings{"Number|INT|-|0"}));
  for (const char* table : {"Uploads", "Downloads", "TransferItems"}) {
    auto sql = Rows(*t.manager, "SELECT sql FROM sqlite_master WHERE name=?", {table});
    ASSERT_EQ(sql.size(), 1u);
    EXPECT_NE(sql[0].find("ErrorCode int,"), std::string::npos) << sql[0];
  }
  // The steps' indexes, and the five made beside them for the listing and the pause at start.
  const Strings indexes = {"Downloads.ix_Downloads_Name",
                           "Downloads.ix_Downloads_Start",
                           "Downloads.ix_Downloads_State",
                           "TransferItemMetadata.ix_TransferItemMetadata_ItemID",
                           "TransferItemMetadata.ix_TransferItemMetadata_Name",
                           "TransferItemMetadata.ix_TransferItemMetadata_TransferID",
                           "TransferItems.ix_TransferItems_TransferID",
                           "TransferItems.ix_TransferItems_TransferID_State_FileKind_Verified",
                           "TransferItems.ix_TransferItems_Transferring",
                           "TransferMetadata.ix_TransferMetadata_Name",
                           "TransferMetadata.ix_TransferMetadata_TransferID",
                           "UploadEmptyDirs.ix_UploadEmptyDirs_UploadID",
                           "UploadPubNubProgressPublishers.ix_UploadPubNubProgressPublishers_UploadID",
                           "Uploads.ix_Uploads_Start",
                           "Uploads.ix_Uploads_State"};
  EXPECT_EQ(Indexes(*t.manager), indexes);

  // At version 15 no step runs and the version stays, but a database an agent without the
  // listing's indexes wrote gets them.
  t.logger->Clear();
  // Just the five indexes made beside the steps are dropped. The version stays 15, so getting them
  // back shows that opening the store makes them, not a step.
  for (const char* index : {"ix_Uploads_State", "ix_Uploads_Start", "ix_Downloads_State",
                            "ix_Downloads_Start", "ix_TransferItems_Transferring"}) {
    ASSERT_EQ(Exec(*t.manager, std::string("DROP INDEX ") + index), nullptr);
  }
  ASSERT_EQ(NewStorage(*t.manager, t.logger).err, nullptr);
  // The log was cleared before the second open, so an empty info log means that no step announced
  // itself.
  EXPECT_TRUE(t.logger->Messages(Level::kInfo).empty());
  EXPECT_EQ(Rows(*t.manager, "SELECT Number FROM TransferVersion"), Strings{"15"});
  EXPECT_EQ(Indexes(*t.manager), indexes);
}

TEST(Migrations, NewerSchemaIsRefusedAndLeftAlone) {
  TestDatabase t;
  ASSERT_EQ(NewStorage(*t.manager, t.logger).err, nullptr);
  // 16 is one past the last step, the smallest version that has to be refused.
  ASSERT_EQ(Exec(*t.manager, "UPDATE TransferVersion SET Number=16"), nullptr);
  auto [store, err] = NewStorage(*t.manager, t.logger);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), errors::kCodeSchemaNewer);
  EXPECT_EQ(err->Message(),
            "failed to init transfer storage db: transfer tables have already been updated past the desired "
            "version");
  // The refusal must not set the version back to 15, or a newer agent would run its step 16 a
  // second time.
  EXPECT_EQ(Rows(*t.manager, "SELECT Number FROM TransferVersion"), Strings{"16"});
}

// An agent at version 1 left a download, an upload with two items and an empty folder, and metadata
// of a deleted transfer.
TEST(Migrations, VersionOneKeepsItsRowsThroughEveryStep) {
  TestDatabase t;
  BuildAtVersion(*t.manager, 1);
  const std::string start = "2023-05-01 10:00:00.5+02:00";
  Insert(*t.manager, "Downloads",
         {{"TransferID", "d1"},
          {"State", "paused"},
          {"Size", 0},
          {"Progress", 0},
          {"ErrorCode", 0},
          {"ErrorText", ""},
          {"Start", start},
          {"End", "0001-01-01 00:00:00+00:00"},
          {"Name", "b"},
          {"Description", ""},
          {"DownloadType", 0},
          {"PackageID", "p"},
          {"PackageName", "b"},
          {"PackageToken", "t"},
          {"LinkID", "l"},
          {"LinkSecret", "s"},
          {"LinkPassword", ""},
          {"DstFolder", "/a"}});
  Insert(*t.manager, "Uploads",
         {{"TransferID", "u1"},
          {"State", "paused"},
          {"Size", 0},
          {"Progress", 0},
          {"ErrorCode", 0},
          {"ErrorText", ""},
          {"Start", start},
          {"End", "0001-01-01 00:00:00+00:00"},
          {"UploadType", 0},
          {"OwnerID", "team"},
          {"Name", "n"},
          {"Description", ""},
          {"PackageID", "p"},
          {"PackageName", "n"},
          {"PackageToken", "t"}});
  // path + 5 skips the five characters of /src/, so /src/dir gets the package path dir. Directory
  // is 0 for the file and 1 for the folder, which step 12 turns into the two kinds checked below.
  for (auto [id, directory, path] : {std::tuple{"i1", 0, "/src/f"}, std::tuple{"i2", 1, "/src/dir"}}) {
    Insert(*t.manager, "TransferItems",
           {{"ItemID", id},
            {"TransferID", "u1"},
            {"State", "paused"},
            {"Path", path},
            {"PackagePath", path + 5},
            {"FileID", "007"},
            {"ModTime", "2023-05-01 10:00:00+00:00"},
            {"Directory", directory},
            {"Size", 10},
            {"ErrorCode", 0},
            {"ErrorText", ""},
            {"Progress", "[{\"start\":0,\"end\":4}]"}});
  }
  Insert(*t.manager, "UploadEmptyDirs",
         {{"UploadID", "u1"}, {"Path", "dir"}, {"Name", "empty"}, {"ModTime", "2023-05-01 11:00:00+00:00"}});
  // No upload or download has the ID gone, so step 5 must delete this row and keep the one of u1
  // beside it.
  Insert(*t.manager, "TransferMetadata", {{"TransferID", "gone"}, {"Name", "x"}, {"Data", "1"}});
  Insert(*t.manager, "TransferMetadata", {{"TransferID", "u1"}, {"Name", "x"}, {"Data", "1"}});
  Insert(*t.manager, "TransferItemMetadata",
         {{"TransferID", "gone"}, {"ItemID", "i"}, {"Name", "x"}, {"Data", "1"}});

  auto [store, err] = NewStorage(*t.manager, t.logger);
  ASSERT_EQ(err, nullptr) << base::Message(err);
  // Fourteen steps, 2 to 15, because the database starts at version 1.
  EXPECT_EQ(t.logger->Messages(Level::kInfo).size(), 14u);
  // Step 2 joined /a, a slash and the name b exactly once.
  EXPECT_EQ(Rows(*t.manager, "SELECT DstFolder FROM Downloads"), Strings{"/a/b"});
  EXPECT_EQ(Rows(*t.manager, "SELECT TransferID FROM TransferMetadata"), Strings{"u1"});
  EXPECT_TRUE(Rows(*t.manager, "SELECT TransferID FROM TransferItemMetadata").empty());
  // The defaults of the added columns.
  EXPECT_EQ(
      Rows(*t.manager,
           "SELECT Source || '|' || SourceID || '|' || Properties || '|' || Priority || '|' || ChunkSize || "
           "'|' || Verified || '|' || FIFORank || '|' || TeamspaceID FROM Uploads"),
      Strings{"||{}|0|104857600|0|-1|"});
  // The text 007 comes back as 7: the column has numeric affinity, so a value of digits is kept as
  // a number and loses its leading zeros.
  EXPECT_EQ(Rows(*t.manager,
                 "SELECT ItemID || '|' || FileKind || '|' || Verified || '|' || FileID || '|' || ModTime "
                 "FROM TransferItems ORDER BY ItemID"),
            (Strings{"i1|file|0|7|2023-05-01 10:00:00+00:00", "i2|directory|0|7|2023-05-01 10:00:00+00:00"}));

  auto [upload, loadErr] = store->LoadUpload("u1");
  ASSERT_EQ(loadErr, nullptr) << base::Message(loadErr);
  EXPECT_EQ(upload->ItemByPath("/src/dir").value->FileKind(), "directory");
  // Chunk ends are inclusive: 0 to 4 is 5 bytes, and the two items give 5 + 5 = 10.
  EXPECT_EQ(upload->TotalSavedProgress(), 10);
  // The empty folder passed through the drop and rebuild of step 7 with its time unchanged.
  EXPECT_EQ(upload->EmptyDirectories(),
            (std::vector<EmptyDirectory>{{"dir", "empty", base::Time::Date(2023, 5, 1, 11, 0, 0, 0, 0)}}));
  // An empty map and not an absent one, since step 8 filled the column with {}.
  EXPECT_EQ(upload->Properties(), PropertyMap{});
  EXPECT_EQ(upload->ChunkSize(), 104857600);
  EXPECT_EQ(upload->FIFORank(), -1);
}

// Step 12 rebuilds the item table: verified flags start over, verified chunk rows stay, and the
// TransferID index is missing until step 14.
TEST(Migrations, VersionElevenLosesItemVerificationAndRegainsIndexes) {
  TestDatabase t;
  BuildAtVersion(*t.manager, 11);
  Insert(*t.manager, "TransferItems",
         {{"ItemID", "i1"},
          {"TransferID", "u1"},
          {"State", "complete"},
          {"Path", "/f"},
          {"PackagePath", "f"},
          {"FileID", "x"},
          {"ModTime", "2023-05-01 10:00:00+00:00"},
          {"Directory", 0},
          {"Size", 1},
          {"ErrorCode", 0},
          {"ErrorText", ""},
          {"Progress", "null"},
          {"Verified", 1}});
  // The row refers to i1 by ID and lies in a table that step 12 does not touch, so it outlives the
  // item's own flag.
  Insert(*t.manager, "TransferChunksVerified", {{"ItemID", "i1"}, {"ChunkStart", 0}, {"ChunkEnd", 0}});

  {
    // A second database stopped at 13 shows the state between steps 12 and 14. The name filter
    // hides the automatic primary key index, which would otherwise make the list non-empty.
    TestDatabase at13;
    BuildAtVersion(*at13.manager, 13);
    EXPECT_EQ(Rows(*at13.manager,
                   "SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='TransferItems' "
                   "AND name LIKE 'ix%'"),
              Strings{});
  }

  ASSERT_EQ(NewStorage(*t.manager, t.logger).err, nullptr);
  // The flag was 1 before the upgrade; the rebuilt table gives the row its default instead.
  EXPECT_EQ(Rows(*t.manager, "SELECT Verified FROM TransferItems"), Strings{"0"});
  EXPECT_EQ(Rows(*t.manager, "SELECT ItemID FROM TransferChunksVerified"), Strings{"i1"});
  // The first two come from step 14; the Transferring index is made on opening, outside the steps.
  EXPECT_EQ(Rows(*t.manager,
                 "SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='TransferItems' AND "
                 "name LIKE 'ix%' ORDER BY name"),
            (Strings{"ix_TransferItems_TransferID", "ix_TransferItems_TransferID_State_FileKind_Verified",
                     "ix_TransferItems_Transferring"}));
}

// Tables at version 15 but no version row: the steps run again and step 8 fails on the existing
// Properties column; the whole job is rolled back.
TEST(Migrations, MissingVersionRowFailsAndChangesNothing) {
  TestDatabase t;
  ASSERT_EQ(NewStorage(*t.manager, t.logger).err, nullptr);
  // This row gives step 2 something to change: with DstFolder /a and Name b it writes /a/b before
  // step 8 fails.
  Insert(*t.manager, "Downloads",
         {{"TransferID", "d1"},
          {"State", "paused"},
          {"Size", 0},
          {"Progress", 0},
          {"ErrorCode", 0},
          {"ErrorText", ""},
          {"Start", "2023-05-01 10:00:00+00:00"},
          {"End", "0001-01-01 00:00:00+00:00"},
          {"Name", "b"},
          {"Description", ""},
          {"DownloadType", 0},
          {"PackageID", "p"},
          {"PackageName", "b"},
          {"PackageToken", "t"},
          {"LinkID", "l"},
          {"LinkSecret", "s"},
          {"LinkPassword", ""},
          {"DstFolder", "/a"}});
  // With no row the store starts from version 0, so the steps begin again at 1 on tables that
  // already exist.
  ASSERT_EQ(Exec(*t.manager, "DELETE FROM TransferVersion"), nullptr);

  auto [store, err] = NewStorage(*t.manager, t.logger);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), errors::kCodeAddColumn);
  // rfind with position 0 tests for a prefix, so the rest of SQLite's own text is not fixed here.
  EXPECT_EQ(
      err->Message().rfind("failed to init transfer storage db: failed to migrate transfer db to version 8: "
                           "failed to add Properties column to Downloads table: duplicate column name",
                           0),
      0u)
      << err->Message();
  // Still /a and not /a/b: the change of step 2 was undone with the failed job.
  EXPECT_EQ(Rows(*t.manager, "SELECT DstFolder FROM Downloads"), Strings{"/a"});
  EXPECT_TRUE(Rows(*t.manager, "SELECT Number FROM TransferVersion").empty());
}

// Two empty folders under one upload and one parent differ in Name alone. With a key of UploadID
// and Path the second insert would collide, so one row goes in before the upgrade and the other
// after it.
TEST(Migrations, EmptyDirsKeyGrowsByName) {
  TestDatabase t;
  BuildAtVersion(*t.manager, 6);
  Insert(*t.manager, "UploadEmptyDirs",
         {{"UploadID", "u"}, {"Path", "p"}, {"Name", "a"}, {"ModTime", "2023-05-01 10:00:00.25-03:00"}});
  ASSERT_EQ(NewStorage(*t.manager, t.logger).err, nullptr);
  Insert(*t.manager, "UploadEmptyDirs",
         {{"UploadID", "u"}, {"Path", "p"}, {"Name", "b"}, {"ModTime", "2023-05-01 10:00:00+00:00"}});
  // The quarter second and the -03:00 offset survive being read into memory and written back in
  // step 7; the time is not turned into UTC.
  EXPECT_EQ(Rows(*t.manager, "SELECT Name || '|' || ModTime FROM UploadEmptyDirs ORDER BY Name"),
            (Strings{"a|2023-05-01 10:00:00.25-03:00", "b|2023-05-01 10:00:00+00:00"}));
}

}  // namespace
}  // namespace vusk::transfer
