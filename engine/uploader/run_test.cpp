// Whole runs of Upload against s3rver behind a fake backend: start rules, file checks, queueing,
// file results, end states and the clean-up of watch-folder uploads.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "engine/uploader/run_helpers.h"
#include "test/storage_emulator.h"
#include "test/temp_dir.h"
#include "test/uploader/fake_backend.h"
#include "test/uploader/test_fakes.h"
#include "test/wait.h"

namespace vusk::uploader {
namespace {

using namespace std::chrono_literals;
using logging::Level;
using nlohmann::json;
using testing::Bytes;
using testing::FakeBackend;
using transfer::State;

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

class RunTest : public testing::EngineOverS3 {
 protected:
  // A file of the upload below dir at its package path.
  transfer::ItemPtr AddFile(const transfer::UploadPtr& u, const std::string& packagePath,
                            const std::string& content, State state = State::kPaused) {
    std::string path = dir.Join(packagePath);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    dir.Write(packagePath, content);
    auto item = transfer::NewItem("item-" + std::to_string(++n), path, packagePath, "", state, base::Time(),
                                  "file", static_cast<int64_t>(content.size()));
    EXPECT_EQ(u->AddItem(item), nullptr);
    contents[item->ID()] = content;
    return item;
  }
  transfer::ItemPtr AddDirectory(const transfer::UploadPtr& u, const std::string& packagePath) {
    std::filesystem::create_directories(dir.Join(packagePath));
    auto item = transfer::NewItem("item-" + std::to_string(++n), dir.Join(packagePath), packagePath, "",
                                  State::kPaused, base::Time(), "directory", 0);
    EXPECT_EQ(u->AddItem(item), nullptr);
    return item;
  }
  size_t Registered() {
    std::lock_guard lk(backend->mu);
    return backend->registered.size();
  }

  // The backend's links may name this fixture's storage, which goes before the base's members.
  void TearDown() override {
    if (backend) backend->server.Stop();
    storage.Stop();
  }

  test::Server storage;
  test::TempDir dir;
  int n = 0;
  std::map<std::string, std::string> contents;
};

TEST_F(RunTest, WholeUploadEndsIdleWithEveryObjectStored) {
  auto upload = testing::MakeUpload();
  upload->SetFIFORank(3);
  auto empty = AddFile(upload, "Shoot/empty.bin", "");
  auto one = AddFile(upload, "Shoot/one.bin", Bytes(1000, 1));
  auto several = AddFile(upload, "Shoot/several.bin", Bytes(3500, 2));
  auto nested = AddFile(upload, "Shoot/a/b/nested.bin", Bytes(10, 3));
  auto folder = AddDirectory(upload, "Shoot/nothing here");

  ASSERT_EQ(engine->Upload(upload, {}), nullptr);

  EXPECT_EQ(transfer::LockedState(*upload), State::kIdle);
  EXPECT_EQ(upload->FIFORank(), -1);
  EXPECT_EQ(parts.progress->uploadStates["upload-1"], State::kIdle);
  EXPECT_TRUE(parts.progress->Called("AsyncRemoveUploadFIFORank upload-1"));
  for (const auto& item : {empty, one, several, nested, folder}) {
    SCOPED_TRACE(item->PackagePath());
    EXPECT_EQ(transfer::LockedState(*item), State::kComplete);
    EXPECT_EQ(parts.progress->ItemState(item->ID()), State::kComplete);
  }
  // The folder is never sent: four registrations for four files.
  EXPECT_EQ(Registered(), 4u);
  for (const auto& item : {one, several, nested}) {
    SCOPED_TRACE(item->PackagePath());
    EXPECT_EQ(Stored(item->FileID()), contents[item->ID()]);
    EXPECT_EQ(
        parts.progress->Count(fmt::format("SaveTransferItemChunk {} 0-{}", item->ID(), item->Size() - 1)), 1)
        << "a file's completion is stored once";
  }
  std::lock_guard lk(backend->mu);
  EXPECT_EQ(backend->finalized.at(empty->FileID())["size"], 0);
  EXPECT_EQ(backend->registered.at(nested->FileID())["path"], "Shoot/a/b");
}

// A stop right after a finalised file's storage entries were deleted: the next run finds the item
// complete and ends the upload without registering or sending the file again.
TEST_F(RunTest, StopAfterTheEntriesWentResumesToAFinishedUpload) {
  auto upload = testing::MakeUpload();
  auto item = AddFile(upload, "Shoot/done.bin", Bytes(2500, 5));
  testing::EngineParts after;  // the store as a stop at that point leaves it
  std::optional<transfer::State> stateThen;
  parts.progress->afterDelete = [&] {
    std::lock_guard lk(parts.progress->mu);
    if (parts.progress->metadata.contains({item->ID(), kStorageEntry})) return;
    std::lock_guard lk2(after.progress->mu);
    after.progress->metadata = parts.progress->metadata;
    if (auto it = parts.progress->itemStates.find(item->ID()); it != parts.progress->itemStates.end()) {
      stateThen = it->second;
    }
  };
  ASSERT_EQ(engine->Upload(upload, {}), nullptr);
  ASSERT_EQ(Registered(), 1u);

  // The restart loads the item as stored; one left transferring comes back paused.
  ASSERT_TRUE(stateThen.has_value());
  const State loaded = *stateThen == State::kComplete ? State::kComplete : State::kPaused;
  auto restarted = testing::MakeUpload("", "pkg-1", "upload-2");
  ASSERT_EQ(restarted->AddItem(transfer::NewItem(item->ID(), item->Path(), item->PackagePath(), "", loaded,
                                                 base::Time(), "file", item->Size())),
            nullptr);
  auto engineAfter = after.Engine(backend->server.BaseURL());
  ASSERT_EQ(engineAfter->Upload(restarted, {}), nullptr);
  EXPECT_EQ(transfer::LockedState(*restarted), State::kIdle);
  EXPECT_EQ(Registered(), 1u) << "the finished file was registered again";
}

// The block-list storage answers 201 without comparing any digest: its chunks are stored but
// never recorded as hash-verified, nor is its item asked to verify, while S3's, checked against
// their ETags, are.
TEST_F(RunTest, OnlyChunksWhoseDigestWasComparedCountAsVerified) {
  auto upload = testing::MakeUpload();
  auto s3File = AddFile(upload, "Shoot/s3.bin", Bytes(2500, 6));
  ASSERT_EQ(engine->Upload(upload, {}), nullptr);
  EXPECT_EQ(parts.progress->Count("VerifyTransferItemHashes " + s3File->ID()), 1);
  {
    std::lock_guard lk(parts.progress->mu);
    ASSERT_FALSE(parts.progress->completions.empty());
    for (const auto& c : parts.progress->completions) EXPECT_TRUE(c.hashVerified);
    parts.progress->completions.clear();
  }

  auto [blob, why] = test::StorageEmulator::Start(test::StorageEmulator::Kind::kBlob);
  ASSERT_NE(blob, nullptr) << why;
  const std::string sas = blob->AccountSAS();
  EXPECT_EQ(
      testing::StorageCall(*engine, *parts.log, "PUT", blob->ObjectURL("vuskc?restype=container&" + sas))
          .first,
      201);
  std::string object = blob->ObjectURL("vuskc/file-1");
  backend = std::make_unique<FakeBackend>("azure", [&](const std::string&) { return object; });
  backend->server.Route("POST", "/storage/create", test::Response(200, "<UploadId>unused</UploadId>"));
  backend->server.Route(
      "POST", "/v1/packages/pkg-1/files",
      test::Response(
          201, json{{"storageType", "azure"},
                    {"maxChunkSize", 1000},
                    {"maxChunksCount", 100},
                    {"createBlueprint",
                     {{"method", "POST"}, {"url", backend->server.URL("/storage/create")}, {"headers", {}}}},
                    {"file", {{"id", "file-1"}}}}
                   .dump()));
  const std::vector<std::string> ids = {"YmxvY2stMDAwMDAx", "YmxvY2stMDAwMDAy", "YmxvY2stMDAwMDAz"};
  for (int64_t k = 0; k < 3; ++k) {
    backend->links[{"file-1", k}] =
        fmt::format("{}?comp=block&blockid={}&{}", object, ids[static_cast<size_t>(k)], sas);
  }
  engine = parts.Engine(backend->server.BaseURL());
  auto blobUpload = testing::MakeUpload("", "pkg-1", "upload-blob");
  auto blobFile = AddFile(blobUpload, "Shoot/blob.bin", Bytes(2500, 7));
  ASSERT_EQ(engine->Upload(blobUpload, {}), nullptr);
  {
    std::lock_guard lk(parts.progress->mu);
    ASSERT_FALSE(parts.progress->completions.empty());
    for (const auto& c : parts.progress->completions) EXPECT_FALSE(c.hashVerified);
  }
  EXPECT_EQ(parts.progress->Count("VerifyTransferItemHashes " + blobFile->ID()), 0);
  // The blocks are in storage all the same.
  std::string list = "<?xml version=\"1.0\" encoding=\"utf-8\"?><BlockList>";
  for (const auto& id : ids) list += "<Latest>" + id + "</Latest>";
  list += "</BlockList>";
  EXPECT_EQ(testing::StorageCall(*engine, *parts.log, "PUT", object + "?comp=blocklist&" + sas, list).first,
            201);
  EXPECT_EQ(testing::StorageCall(*engine, *parts.log, "GET", object + "?" + sas).second,
            contents[blobFile->ID()]);
}

// What Upload does before any file moves, by the upload's state.
TEST_F(RunTest, StartRules) {
  auto unretriable = errors::New("upload contains no items", 0x40058);
  struct Case {
    std::string name;
    State state;
    errors::ErrorPtr recorded;
    bool withItem;
    errors::ErrorPtr want;  // the very value returned
    State after;
  };
  const std::vector<Case> cases = {
      {"complete", State::kComplete, nullptr, true, errors::ErrUploadComplete, State::kComplete},
      {"error that no run may clear", State::kError, unretriable, true, unretriable, State::kError},
      {"no items", State::kPaused, nullptr, false, nullptr, State::kError},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    std::string id = "start-" + std::to_string(i);
    auto upload = testing::MakeUpload("", "pkg-1", id);
    upload->SetFIFORank(2);
    upload->SetError(c.recorded);
    {
      transfer::StateGuard g = upload->GuardState();
      upload->SetState(c.state);
    }
    if (c.withItem) AddFile(upload, id + "/a.bin", "abc");
    EXPECT_EQ(engine->Upload(upload, {}), c.want);
    EXPECT_EQ(transfer::LockedState(*upload), c.after);
  }
  EXPECT_EQ(Registered(), 0u);
  // No items: the failure is recorded and stored, and the upload leaves the ranking.
  EXPECT_EQ(parts.progress->uploadErrors["start-2"], errors::ErrUploadContainsNoItems);
  EXPECT_TRUE(parts.progress->Called("AsyncRemoveUploadFIFORank start-2"));
}

// The resume throttle on a time the test moves.
class ThrottledRunTest : public RunTest {
 protected:
  ThrottledRunTest() { parts.clock = clock; }

  void SetState(const transfer::UploadPtr& upload, State state) {
    transfer::StateGuard g = upload->GuardState();
    upload->SetState(state);
  }
  // Opens the upload's throttle window now: a whole start passes the throttle, then is refused
  // as the upload is complete for the moment.
  void OpenWindow(const transfer::UploadPtr& upload) {
    SetState(upload, State::kComplete);
    ASSERT_EQ(engine->Upload(upload, {}), errors::ErrUploadComplete);
    SetState(upload, State::kPaused);
  }
  std::future<errors::ErrorPtr> StartWhole(const transfer::UploadPtr& upload) {
    return std::async(std::launch::async, [this, upload] { return engine->Upload(upload, {}); });
  }
  static bool Returned(std::future<errors::ErrorPtr>& f) {
    return f.wait_for(0s) == std::future_status::ready;
  }

  std::shared_ptr<base::FakeTimeSource> clock = std::make_shared<base::FakeTimeSource>();
};

// A whole start inside the window waits for its end and then runs; starts meanwhile are
// covered by the waiting one, and runs for chosen items are never throttled.
TEST_F(ThrottledRunTest, AStartInsideTheWindowRunsWhenTheWindowEnds) {
  auto upload = testing::MakeUpload();
  auto item = AddFile(upload, "Shoot/a.bin", "abc");
  SetState(upload, State::kComplete);
  ASSERT_EQ(engine->Upload(upload, {}), errors::ErrUploadComplete);
  EXPECT_EQ(engine->Upload(upload, {item->ID()}), errors::ErrUploadComplete);
  SetState(upload, State::kPaused);

  auto deferred = StartWhole(upload);
  ASSERT_TRUE(clock->WaitForSleepers(1, 60s));
  EXPECT_TRUE(parts.log->Contains(Level::kDebug, "upload resume throttled: upload-1"));
  EXPECT_EQ(engine->Upload(upload, {}), nullptr);
  EXPECT_FALSE(Returned(deferred));
  EXPECT_EQ(transfer::LockedState(*item), State::kPaused);

  clock->Advance(5s + 1ms);
  EXPECT_EQ(deferred.get(), nullptr);
  EXPECT_EQ(transfer::LockedState(*item), State::kComplete);
  EXPECT_EQ(transfer::LockedState(*upload), State::kIdle);
  EXPECT_EQ(Stored(item->FileID()), "abc");
}

// A pause during the wait drops the waiting start; a start after the pause waits again and runs.
TEST_F(ThrottledRunTest, ThePauseOrStartThatComesLastWins) {
  auto upload = testing::MakeUpload();
  auto item = AddFile(upload, "Shoot/a.bin", "abc");
  OpenWindow(upload);

  auto dropped = StartWhole(upload);
  ASSERT_TRUE(clock->WaitForSleepers(1, 60s));
  engine->CancelUpload(upload->ID());
  ASSERT_EQ(dropped.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(dropped.get(), nullptr);
  EXPECT_EQ(transfer::LockedState(*item), State::kPaused);

  auto resumed = StartWhole(upload);
  ASSERT_TRUE(clock->WaitForSleepers(1, 60s));
  // The paused run winding down cancels the upload's contexts once more: that pause came first.
  engine->ctxManager()->CancelAllTransferContexts(upload->ID());
  clock->Advance(5s + 1ms);
  EXPECT_EQ(resumed.get(), nullptr);
  EXPECT_EQ(transfer::LockedState(*item), State::kComplete);
}

TEST_F(RunTest, RetriableErrorIsClearedAndTheRunResumes) {
  auto upload = testing::MakeUpload();
  auto failed = AddFile(upload, "Shoot/failed.bin", Bytes(1500, 4), State::kError);
  auto err = errors::New("storage said no", 0x50403);
  failed->SetError(err);
  upload->SetError(err);
  {
    transfer::StateGuard g = upload->GuardState();
    upload->SetState(State::kError);
  }
  ASSERT_EQ(engine->Upload(upload, {}), nullptr);
  EXPECT_EQ(upload->Error(), nullptr);
  EXPECT_EQ(failed->Error(), nullptr);
  EXPECT_EQ(parts.progress->uploadErrors.at("upload-1"), nullptr);
  EXPECT_EQ(parts.progress->itemErrors.at(failed->ID()), nullptr);
  EXPECT_TRUE(parts.progress->Called("AsyncAddUploadFIFORank upload-1"));
  EXPECT_EQ(transfer::LockedState(*upload), State::kIdle);
  EXPECT_EQ(transfer::LockedState(*failed), State::kComplete);
  EXPECT_EQ(Stored(failed->FileID()), contents[failed->ID()]);
}

// Registrations the agent lost and made again (a stop before an answer was stored, a store that
// lost commits): the backend's other files at a complete item's place go before the upload is
// idle, finalised or not; a file at no item's place stays.
TEST_F(RunTest, EarlierRegistrationsOfCompleteFilesAreDeletedBeforeIdle) {
  auto upload = testing::MakeUpload();
  auto a = AddFile(upload, "Shoot/a.bin", Bytes(1500, 1));
  auto b = AddFile(upload, "Shoot/sub/b.bin", Bytes(20, 2));
  {
    std::lock_guard lk(backend->mu);
    backend->registered["earlier-a"] = json{{"name", "a.bin"}, {"path", "Shoot"}};
    backend->registered["earlier-b"] = json{{"name", "b.bin"}, {"path", "Shoot/sub"}};
    backend->finalized["earlier-b"] = json::object();
    backend->registered["elsewhere"] = json{{"name", "a.bin"}, {"path", "Other"}};
  }
  ASSERT_EQ(engine->Upload(upload, {}), nullptr);
  EXPECT_EQ(transfer::LockedState(*upload), State::kIdle);
  std::lock_guard lk(backend->mu);
  EXPECT_EQ(backend->deleted, (std::vector<std::string>{"earlier-a", "earlier-b"}));
  EXPECT_TRUE(backend->registered.contains("elsewhere"));
  EXPECT_TRUE(backend->registered.contains(a->FileID()));
  EXPECT_TRUE(backend->registered.contains(b->FileID()));
}

// A package whose listing is larger than a record answer (many files, here other uploads'
// long names): the listing is read whole, the upload ends idle and the earlier file goes.
TEST_F(RunTest, EarlierRegistrationsAreFoundInAListingLargerThanARecord) {
  auto upload = testing::MakeUpload();
  auto a = AddFile(upload, "Shoot/a.bin", Bytes(1500, 1));
  const std::string longName(1000, 'n');
  {
    std::lock_guard lk(backend->mu);
    backend->registered["earlier-a"] = json{{"name", "a.bin"}, {"path", "Shoot"}};
    for (int i = 0; i < 3000; ++i)
      backend->registered["other-" + std::to_string(i)] = json{{"name", longName}, {"path", "Other"}};
  }
  ASSERT_EQ(engine->Upload(upload, {}), nullptr);
  EXPECT_EQ(transfer::LockedState(*upload), State::kIdle);
  std::lock_guard lk(backend->mu);
  EXPECT_EQ(backend->deleted, (std::vector<std::string>{"earlier-a"}));
  EXPECT_TRUE(backend->registered.contains(a->FileID()));
}

// A listing that does not read to its end, whatever it held before the fault, deletes nothing:
// the upload fails and the earlier registration stays for the next run.
TEST_F(RunTest, AListingThatDoesNotReadWholeDeletesNothing) {
  const std::string earlier = R"({"id":"earlier-a","name":"a.bin","path":"Shoot","kind":"file"})";
  const std::string whole = "[" + earlier + "," + earlier + "]";
  struct Case {
    const char* name;
    test::Response answer;
  };
  for (const Case& c :
       {Case{"cut short", test::Response(200, whole).DropAfterBody(earlier.size() + 3)},
        Case{"an entry that does not read", test::Response(200, "[" + earlier + R"(,{"id":7}])")},
        Case{"not JSON after an entry", test::Response(200, "[" + earlier + ",x")}}) {
    SCOPED_TRACE(c.name);
    auto upload = testing::MakeUpload();
    AddFile(upload, "Shoot/a.bin", Bytes(1500, 1));
    {
      std::lock_guard lk(backend->mu);
      backend->registered["earlier-a"] = json{{"name", "a.bin"}, {"path", "Shoot"}};
    }
    backend->server.Route("GET", "/v1/packages/pkg-1/files", c.answer);
    (void)engine->Upload(upload, {});
    EXPECT_NE(transfer::LockedState(*upload), State::kIdle);
    std::lock_guard lk(backend->mu);
    EXPECT_TRUE(backend->deleted.empty());
    EXPECT_TRUE(backend->registered.contains("earlier-a"));
    backend->registered.clear();
  }
}

// A failed file queued again in an upload that goes on loses its error in the store as well as
// in memory: a restart would otherwise bring the old text back.
TEST_F(RunTest, AFailedFileQueuedAgainLosesItsStoredError) {
  auto upload = testing::MakeUpload();
  auto failed = AddFile(upload, "Shoot/failed.bin", Bytes(1500, 4), State::kError);
  auto err = errors::New("file modified during chunk read", 0x30000);
  failed->SetError(err);
  {
    std::lock_guard lk(parts.progress->mu);
    parts.progress->itemErrors[failed->ID()] = err;
  }
  ASSERT_EQ(engine->Upload(upload, {}), nullptr);
  EXPECT_EQ(transfer::LockedState(*failed), State::kComplete);
  EXPECT_EQ(failed->Error(), nullptr);
  std::lock_guard lk(parts.progress->mu);
  EXPECT_EQ(parts.progress->itemErrors.at(failed->ID()), nullptr);
}

TEST_F(RunTest, MissingFileFailsItemAndUpload) {
  auto upload = testing::MakeUpload();
  auto gone = AddFile(upload, "Shoot/gone.bin", "abc");
  ASSERT_EQ(::unlink(gone->Path().c_str()), 0);
  auto err = engine->Upload(upload, {});
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), 0x30000);
  EXPECT_EQ(err->Message(), "transfer item " + gone->Path() + " not found on disk");
  EXPECT_EQ(transfer::LockedState(*upload), State::kError);
  EXPECT_EQ(upload->FIFORank(), -1);
  EXPECT_EQ(transfer::LockedState(*gone), State::kError);
  EXPECT_EQ(parts.progress->itemStates.at(gone->ID()), State::kError);
  EXPECT_EQ(parts.progress->uploadStates.at("upload-1"), State::kError);
  EXPECT_TRUE(parts.progress->Called("RemoveUploadFIFORank upload-1"));
}

// One file fails: it and the upload end in error, the files still in flight are stopped and
// go back to paused.
TEST_F(RunTest, OneFailingFileStopsTheOthers) {
  storage.Route("PUT", "/slow", test::Response(500).Delay(60s));
  storage.Route("PUT", "/forbidden", test::Response(403, "<Error><Code>AccessDenied</Code></Error>"));
  auto upload = testing::MakeUpload();
  std::vector<transfer::ItemPtr> slow;
  slow.reserve(4);
  for (int i = 0; i < 4; ++i)
    slow.push_back(AddFile(upload, fmt::format("Shoot/slow{}.bin", i), Bytes(900, i)));
  auto bad = AddFile(upload, "Shoot/bad.bin", Bytes(900, 9));
  backend->linkFor = [&](const json& registered) {
    return registered["name"] == "bad.bin" ? storage.URL("/forbidden") : storage.URL("/slow");
  };
  auto err = engine->Upload(upload, {});
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), 0x50403) << err->Message();
  EXPECT_EQ(transfer::LockedState(*upload), State::kError);
  EXPECT_EQ(upload->FIFORank(), -1);
  EXPECT_EQ(transfer::LockedState(*bad), State::kError);
  EXPECT_EQ(bad->Error(), err);
  for (const auto& item : slow) {
    EXPECT_EQ(transfer::LockedState(*item), State::kPaused);
    EXPECT_EQ(item->TotalTemporaryProgress(), 0);
  }
  EXPECT_EQ(upload->TotalTemporaryProgress(), 0);
}

// Presigned links carry their signature in the query string: no failure puts it in the log or
// in a stored error, and a storage answer is quoted by a short prefix only.
TEST_F(RunTest, FailuresKeepSignaturesOutOfLogsAndStoredErrors) {
  const std::string kSignature = "5ec2e7d0c0ffee";
  auto signedLink = [&](const std::string& path) {
    return storage.URL(path) + "?partNumber=1&X-Amz-Signature=" + kSignature;
  };
  struct Case {
    const char* name;
    std::function<void(FakeBackend&)> fault;
  };
  const std::vector<Case> cases = {
      {"wrong blueprint count",
       [&](FakeBackend& b) {
         b.server.Route(
             "POST", "/v1/packages/pkg-1/files/file-1",
             test::Response(
                 200,
                 json::array({{{"method", "PUT"}, {"url", signedLink("/part")}, {"headers", json::object()}}})
                     .dump()));
       }},
      {"storage refusal quoting the link",
       [&](FakeBackend& b) {
         storage.Route(
             "PUT", "/denied",
             test::Response(403,
                            "<Error><Code>SignatureDoesNotMatch</Code><Message>The request signature "
                            "we calculated does not match the signature you provided for " +
                                signedLink("/denied") + "</Message><SignatureProvided>" + kSignature +
                                "</SignatureProvided></Error>"));
         b.linkFor = [&](const json&) { return signedLink("/denied"); };
       }},
      {"create answer without an upload id",
       [&](FakeBackend& b) {
         b.server.Route(
             "POST", "/v1/packages/pkg-1/files",
             test::Response(201, json{{"storageType", "s3"},
                                      {"maxChunkSize", 1000},
                                      {"maxChunksCount", 100},
                                      {"createBlueprint",
                                       {{"method", "POST"}, {"url", signedLink("/create")}, {"headers", {}}}},
                                      {"file", {{"id", "file-1"}}}}
                                     .dump()));
         storage.Route(
             "POST", "/create",
             test::Response(200, "<Result><Location>" + signedLink("/create") + "</Location></Result>"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend = std::make_unique<FakeBackend>(
        "s3", [this](const std::string& id) { return s3->ObjectURL("files/" + id); });
    c.fault(*backend);
    parts.log->Clear();
    engine = parts.Engine(backend->server.BaseURL());
    auto upload = testing::MakeUpload();
    auto item = AddFile(upload, "Shoot/signed.bin", Bytes(2500, 4));
    auto err = engine->Upload(upload, {});
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Message().find(kSignature), std::string::npos) << err->Message();
    EXPECT_LE(err->Message().size(), 400u) << err->Message();
    for (const auto& e : parts.log->Entries()) {
      EXPECT_EQ(e.message.find(kSignature), std::string::npos) << e.message;
    }
    std::lock_guard lk(parts.progress->mu);
    for (const auto& stored :
         {parts.progress->uploadErrors[upload->ID()], parts.progress->itemErrors[item->ID()]}) {
      ASSERT_NE(stored, nullptr);
      EXPECT_EQ(stored->Message().find(kSignature), std::string::npos) << stored->Message();
    }
  }
}

TEST_F(RunTest, CancelledUploadEndsPausedKeepingItsRank) {
  storage.Route("PUT", "/slow", test::Response(500).Delay(60s));
  auto upload = testing::MakeUpload();
  auto quick = AddFile(upload, "Shoot/quick.bin", Bytes(100, 1));
  ASSERT_EQ(engine->Upload(upload, {quick->ID()}), nullptr);
  ASSERT_EQ(transfer::LockedState(*quick), State::kComplete);

  auto a = AddFile(upload, "Shoot/a.bin", Bytes(700, 2));
  auto b = AddFile(upload, "Shoot/b.bin", Bytes(800, 3));
  backend->linkFor = [&](const json&) { return storage.URL("/slow"); };
  upload->SetFIFORank(4);
  std::thread stopper([&] {
    storage.WaitForRequests(2, 30s);
    engine->CancelUpload(upload->ID());
  });
  EXPECT_EQ(engine->Upload(upload, {}), nullptr);
  stopper.join();
  EXPECT_EQ(transfer::LockedState(*upload), State::kPaused);
  EXPECT_EQ(upload->FIFORank(), 4);
  EXPECT_EQ(transfer::LockedState(*quick), State::kComplete);
  for (const auto& item : {a, b}) {
    EXPECT_EQ(transfer::LockedState(*item), State::kPaused);
    EXPECT_EQ(parts.progress->ItemState(item->ID()), State::kPaused);
  }
  EXPECT_EQ(upload->TotalTemporaryProgress(), 0);
  EXPECT_TRUE(parts.progress->Called("AsyncSendFIFORecalculateConcurrentUploadsEvent"));
}

// A pause that comes between a start's request and its task: the start runs paused and sends
// nothing; the next start runs.
TEST_F(RunTest, APauseThatOvertakesItsStartHolds) {
  auto upload = testing::MakeUpload();
  auto item = AddFile(upload, "Shoot/a.bin", Bytes(700, 2));
  const uint64_t ticket = engine->StartTicket(upload->ID());
  engine->CancelUpload(upload->ID());
  EXPECT_EQ(engine->Upload(upload, {}, ticket), nullptr);
  EXPECT_EQ(transfer::LockedState(*item), State::kPaused);
  EXPECT_EQ(Registered(), 0u) << "the paused start sent something";

  EXPECT_EQ(engine->Upload(upload, {item->ID()}, engine->StartTicket(upload->ID())), nullptr);
  EXPECT_EQ(transfer::LockedState(*item), State::kComplete);
}

// At most 100 files of a run are in flight; the next one starts when one of them ends.
TEST_F(RunTest, AtMostAHundredFilesInFlight) {
  auto upload = testing::MakeUpload();
  for (int i = 0; i < 150; ++i) AddFile(upload, fmt::format("Many/f{}.bin", i), "x");
  parts.apiJobs->hold = true;  // every registration waits
  std::thread run([&] { EXPECT_EQ(engine->Upload(upload, {}), nullptr); });
  ASSERT_TRUE(test::WaitFor([&] { return parts.apiJobs->Held() == 100; }, 30s));
  work::JobID first;
  {
    std::lock_guard lk(parts.apiJobs->mu);
    EXPECT_EQ(parts.apiJobs->queued.size(), 100u);
    first = parts.apiJobs->queued.front().ID;
  }
  parts.apiJobs->CancelJob(first, "");
  EXPECT_TRUE(test::WaitFor([&] {
    std::lock_guard lk(parts.apiJobs->mu);
    return parts.apiJobs->queued.size() == 101;
  }));
  EXPECT_EQ(parts.apiJobs->Held(), 100u);
  engine->CancelUpload(upload->ID());
  run.join();
  EXPECT_EQ(transfer::LockedState(*upload), State::kPaused);
  EXPECT_TRUE(upload->CheckItemStates({State::kPaused}));
}

// The files that find free slots together are started with one write, before any of them runs.
TEST_F(RunTest, FilesStartingTogetherAreStoredInOneWrite) {
  auto upload = testing::MakeUpload();
  for (int i = 0; i < 150; ++i) AddFile(upload, fmt::format("Many/f{}.bin", i), "x");
  parts.apiJobs->hold = true;  // every registration waits
  std::thread run([&] { EXPECT_EQ(engine->Upload(upload, {}), nullptr); });
  ASSERT_TRUE(test::WaitFor([&] { return parts.apiJobs->Held() == 100; }, 30s));
  {
    std::lock_guard lk(parts.progress->mu);
    EXPECT_EQ(parts.progress->startWrites, std::vector<size_t>{100});
  }
  engine->CancelUpload(upload->ID());
  run.join();
  EXPECT_TRUE(upload->CheckItemStates({State::kPaused}));
}

// A watch-folder upload that ends idle is finalised; with deletion switched on, what it sent
// goes, and nothing else.
TEST_F(RunTest, WatchFolderCleanUp) {
  struct Case {
    std::string name;
    bool deleteAfter;
    bool finalizeFails;
    bool extraFile;
    bool folderGone;
    std::string kind = "TeamUploadAutomation";
  };
  const std::vector<Case> cases = {
      {"delete", true, false, false, true},
      {"keep", false, false, false, false},
      {"finalisation fails", true, true, false, false},
      {"a file the upload did not send", true, false, true, false},
      {"automation of the other kind", true, false, false, false, "PortalUploadAutomation"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    std::string id = "watch-" + std::to_string(i);
    std::string folder = "[Complete] Shoot " + std::to_string(i);
    auto upload = testing::MakeUpload(automations::kSourceTeamUpload, "pkg-1", id);
    auto a = AddFile(upload, folder + "/a.bin", Bytes(1200, 1));
    auto b = AddFile(upload, folder + "/sub/b.bin", Bytes(300, 2));
    AddDirectory(upload, folder + "/sub/empty");
    if (c.extraFile) dir.Write(folder + "/sub/later.txt", "put there after the upload started");
    {
      std::lock_guard lk(parts.service->mu);
      parts.service->automation =
          std::make_shared<testing::FakeWatchAutomation>(dir.Path(), c.deleteAfter, c.kind);
      parts.service->finalizeErr =
          c.finalizeFails ? errors::New("POST finalize package: no", 0x50500) : nullptr;
    }
    ASSERT_EQ(engine->Upload(upload, {}), nullptr);
    {
      std::lock_guard lk(parts.service->mu);
      EXPECT_EQ(parts.service->finalized.back(), id);
    }
    EXPECT_EQ(engine->SentFilesHeld(), 0u) << "the sent files' identities outlive the upload's end";
    EXPECT_EQ(Exists(dir.Join(folder)), !c.folderGone);
    if (c.extraFile) {
      EXPECT_TRUE(Exists(dir.Join(folder + "/sub/later.txt")));
      EXPECT_FALSE(Exists(a->Path()));
      EXPECT_FALSE(Exists(b->Path()));
      EXPECT_FALSE(Exists(dir.Join(folder + "/sub/empty")));
      EXPECT_TRUE(parts.log->Contains(Level::kWarning, "still holds files the upload did not send"));
    } else if (!c.folderGone) {
      EXPECT_TRUE(Exists(a->Path()));
      EXPECT_TRUE(Exists(b->Path()));
    }
  }
  EXPECT_TRUE(parts.log->Contains(Level::kWarning, "failed to automatically finalize upload watch-2"));
  EXPECT_TRUE(parts.log->Contains(
      Level::kWarning,
      "failed to cast automation to TeamUploadAutomation for post upload cleanup: PortalUploadAutomation"));
  EXPECT_TRUE(Exists(dir.Path()));
}

// A file edited or replaced after it was sent keeps its folder, with the reason in the failure;
// only the file that was read is deleted.
TEST(RemoveUploadedFilesTest, KeepsAFileChangedAfterItWasSent) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path, const struct stat& sent)> change;
  };
  auto setMTime = [](const std::string& path, struct timespec t) {
    const struct timespec times[2] = {t, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  const std::vector<Case> cases = {
      {"unchanged", nullptr},
      {"rewritten in place with the same size",
       [&](const std::string& path, const struct stat& sent) {
         std::ofstream(path, std::ios::binary | std::ios::trunc) << "BBB";
         setMTime(path, {sent.st_mtim.tv_sec + 1, sent.st_mtim.tv_nsec});
       }},
      {"replaced by a copy with the same size and time",
       [&](const std::string& path, const struct stat& sent) {
         std::ofstream(path + ".new", std::ios::binary) << "CCC";
         setMTime(path + ".new", sent.st_mtim);
         ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir watch;
    ASSERT_EQ(::mkdir(watch.Join("Shoot").c_str(), 0700), 0);
    const std::string path = watch.Write("Shoot/a.bin", "AAA");
    struct stat sent {};
    ASSERT_EQ(::stat(path.c_str(), &sent), 0);
    auto item = transfer::NewItem("i", path, "Shoot/a.bin", "", State::kComplete,
                                  base::Time::Unix(sent.st_mtim.tv_sec, sent.st_mtim.tv_nsec), "file", 3);
    if (c.change) c.change(path, sent);
    auto [folder, err] = removeUploadedFiles(watch.Path(), {item}, {{"i", {sent.st_dev, sent.st_ino}}});
    if (!c.change) {
      EXPECT_EQ(err, nullptr) << base::Message(err);
      EXPECT_FALSE(Exists(watch.Join("Shoot")));
      continue;
    }
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Message(), "kept " + path + ": it changed after it was sent");
    EXPECT_TRUE(Exists(path));
  }
}

// The deletion never leaves the package folder, never follows a link and never takes the
// watch folder itself.
TEST(RemoveUploadedFilesTest, RefusesWhatIsNotThePackageFolder) {
  test::TempDir watch, outside;
  outside.Write("keep.bin", "abc");
  ASSERT_EQ(::symlink(outside.Path().c_str(), watch.Join("Linked").c_str()), 0);
  ASSERT_EQ(::mkdir(watch.Join("Real").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(outside.Join("keep.bin").c_str(), watch.Join("Real/link.bin").c_str()), 0);
  struct Case {
    std::string name;
    std::string packagePath;
    std::string localPath;
  };
  const std::vector<Case> cases = {
      {"empty first part", "/keep.bin", watch.Join("keep.bin")},
      {"dot", "./keep.bin", watch.Join("keep.bin")},
      {"parent", "../keep.bin", outside.Join("keep.bin")},
      {"package folder is a link", "Linked/keep.bin", watch.Join("Linked/keep.bin")},
      {"file is a link", "Real/link.bin", watch.Join("Real/link.bin")},
      {"local path elsewhere", "Real/keep.bin", outside.Join("keep.bin")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto item =
        transfer::NewItem("i", c.localPath, c.packagePath, "", State::kComplete, base::Time(), "file", 3);
    auto [folder, err] = removeUploadedFiles(watch.Path(), {item});
    EXPECT_NE(err, nullptr);
    EXPECT_TRUE(Exists(outside.Join("keep.bin")));
    EXPECT_TRUE(Exists(watch.Path()));
    EXPECT_TRUE(Exists(watch.Join("Linked")));
  }
  EXPECT_TRUE(Exists(watch.Join("Real/link.bin")));
}

// Runs of one small file each, one after another: each file's task takes the thread the last
// one left, so no run starts a thread for its file.
TEST_F(RunTest, OneFileRunsOneAfterAnotherShareTheFileThread) {
  std::mutex mu;
  std::set<pid_t> fileThreads;
  // The completion is stored on its file task.
  parts.progress->afterComplete = [&] {
    std::lock_guard lk(mu);
    fileThreads.insert(::gettid());
  };
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    auto upload = testing::MakeUpload("", "pkg-1", "upload-" + std::to_string(i + 1));
    AddFile(upload, "Shoot/f" + std::to_string(i) + ".bin", Bytes(100, i));
    ASSERT_EQ(engine->Upload(upload, {}), nullptr);
    ASSERT_EQ(transfer::LockedState(*upload), State::kIdle);
  }
  std::lock_guard lk(mu);
  EXPECT_EQ(fileThreads.size(), 1u);
}

// A file of one chunk sends it on its own file thread while the chunk worker is idle; a file of
// several chunks keeps them on the workers.
TEST_F(RunTest, AOneChunkFileSendsItsChunkOnItsFileThread) {
  auto real = std::make_shared<testing::RealWorkManager>();
  parts.realChunkJobs = real;
  engine = parts.Engine(backend->server.BaseURL());
  ASSERT_TRUE(test::WaitFor([&] { return real->IdleWorkers() == 1; }));
  std::mutex mu;
  std::vector<pid_t> fileThreads;
  parts.progress->afterComplete = [&] {
    std::lock_guard lk(mu);
    fileThreads.push_back(::gettid());
  };
  struct Case {
    const char* name;
    size_t bytes;  // chunks of 1,024
    bool onFileThread;
  };
  int i = 0;
  for (const auto& c : {Case{"one chunk", 1000, true}, Case{"three chunks", 2500, false}}) {
    SCOPED_TRACE(c.name);
    auto upload = testing::MakeUpload("", "pkg-1", "upload-" + std::to_string(++i));
    AddFile(upload, std::string("Shoot/") + c.name + ".bin", Bytes(c.bytes, i));
    ASSERT_EQ(engine->Upload(upload, {}), nullptr);
    ASSERT_EQ(transfer::LockedState(*upload), State::kIdle);
    std::lock_guard lk(mu);
    std::lock_guard rl(real->mu);
    ASSERT_FALSE(fileThreads.empty());
    ASSERT_FALSE(real->ranOn.empty());
    for (pid_t t : real->ranOn) EXPECT_EQ(t == fileThreads.back(), c.onFileThread);
    real->ranOn.clear();
  }
}

}  // namespace
}  // namespace vusk::uploader
