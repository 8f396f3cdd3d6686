/*
 * Exercises the path split and the engine's load-or-register call against a local HTTP server and
 * fake engine parts. The tests follow one registration through its outcomes: stored and reused,
 * refused, blocked by a broken entry, failed at the save, and cancelled before or during the
 * exchange. Most of them judge the outcome by the number of requests the server saw, since an
 * extra request would mean an extra file in the package. The removal of earlier registrations is
 * not exercised here.
 */
#include "engine/uploader/registration.h"

#include <gtest/gtest.h>

#include "test/http_server.h"
#include "test/uploader/test_fakes.h"
#include "test/wait.h"

namespace vusk::uploader {
namespace {

using testing::EngineParts;
using testing::MakeUpload;

// Has a key the record does not know and lower-case blueprint keys, so decoding must skip the one
// and match the others in any case. The body "aGk=" is base64 for "hi".
constexpr const char* kAnswer =
    R"({"storageType":"s3","maxChunkSize":5242880,"maxChunksCount":10000,"unknown":1,)"
    R"("createBlueprint":{"headers":{"X-A":"1"},"method":"POST","url":"http://storage/o?uploads","body":"aGk="},)"
    R"("file":{"id":"file-9"}})";

// The first two sources drop the prefix; the empty source and the stream source keep it as part of
// the folder. The last two rows show that a backslash survives the split and that "a//b/." is
// cleaned to "a/b".
TEST(StorageNameAndPathTest, Cases) {
  struct Case {
    std::string source, packagePath, name, path;
  };
  Case cases[] = {
      {"team_upload_automation", "[Uploading] Shoot/a.mov", "a.mov", "Shoot"},
      {"portal_upload_automation", "[Uploading] a.mov", "a.mov", ""},
      {"", "[Uploading] Shoot/a.mov", "a.mov", "[Uploading] Shoot"},
      {"team_stream_automation", "[Uploading] Shoot/a.mov", "a.mov", "[Uploading] Shoot"},
      {"", "a.mov", "a.mov", ""},
      {"", "in\\sub/c.mov", "c.mov", "in\\sub"},
      {"", "a//b/./c.mov", "c.mov", "a/b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(storageNameAndPath(c.source, c.packagePath), std::make_pair(c.name, c.path)) << c.packagePath;
  }
}

// Gives each test a fresh server, fresh engine parts and an upload of its own. The engine is made
// inside the tests, because it needs the server's base URL and some tests set up the parts first.
class RegistrationTest : public ::testing::Test {
 protected:
  // The time has an offset and a fraction with trailing zeros, so the request body shows both the
  // conversion to UTC and the shortened fraction.
  transfer::ItemPtr AddItem(const std::string& packagePath) {
    auto item = transfer::NewItem("item-1", "/local/c.mov", packagePath, "", transfer::State::kTransferring,
                                  *base::Time::ParseRFC3339("2024-01-02T04:04:05.500+01:00"), "file", 10);
    EXPECT_EQ(upload->AddItem(item), nullptr);
    return item;
  }

  test::Server backend;
  EngineParts parts;
  transfer::UploadPtr upload = MakeUpload();
};

// Follows one registration from the request through the job queue to the stored entry, then reads
// that entry back through a second engine.
TEST_F(RegistrationTest, RegistersOnceAndStoresTheAnswer) {
  backend.Route("POST", "/v1/packages/pkg-1/files", test::Response(201, kAnswer));
  auto item = AddItem("in\\sub/c.mov");
  auto engine = parts.Engine(backend.BaseURL());

  auto [sf, err] = engine->loadOrCreateStorageFile(base::Background(), item, upload);
  ASSERT_EQ(err, nullptr) << err->Message();
  EXPECT_EQ(sf.StorageType, "s3");
  EXPECT_EQ(sf.MaxChunkSize, 5242880);
  EXPECT_EQ(sf.MaxChunksCount, 10000);
  EXPECT_EQ(sf.File.ID, "file-9");
  ASSERT_TRUE(sf.CreateBlueprint.has_value());
  EXPECT_EQ(sf.CreateBlueprint->Method, "POST");
  EXPECT_EQ(sf.CreateBlueprint->Headers.at("X-A"), "1");
  EXPECT_EQ(std::string(sf.CreateBlueprint->Body.begin(), sf.CreateBlueprint->Body.end()), "hi");

  ASSERT_EQ(backend.RequestCount(), 1u);
  auto req = backend.Requests()[0];
  // The folder's backslash has become "/", and 04:04:05.500 at +01:00 has become 03:04:05.5Z.
  EXPECT_EQ(req.body, R"({"name":"c.mov","path":"in/sub","last_modified":"2024-01-02T03:04:05.5Z"})");
  EXPECT_EQ(req.Header("Content-Type"), "application/json");
  EXPECT_EQ(req.Header("X-Package-Token"), "package-token");
  EXPECT_EQ(req.Header("User-Agent"), "vusk-agent-uploader/1.0");
  EXPECT_EQ(req.Header("X-Desktop-App-Version"), "1.2.3");
  int extras = 0;
  // Counts header lines instead of looking one up, because X-Extra must arrive twice, once with
  // each value.
  for (const auto& [name, value] : req.headers) extras += name == "X-Extra" && (value == "a" || value == "b");
  EXPECT_EQ(extras, 2);
  // Queued as an API job of the upload.
  ASSERT_EQ(parts.apiJobs->queued.size(), 1u);
  EXPECT_EQ(parts.apiJobs->queued[0].TransferID, "upload-1");
  EXPECT_EQ(parts.apiJobs->queued[0].Priority, 7);
  // A registration concerns the whole file, so its job names no chunk.
  EXPECT_FALSE(parts.apiJobs->queued[0].Chunk.has_value());

  // The entry is written from the decoded record: the unknown key is gone, the blueprint's keys
  // are capitalised, and "finalized" is added at the end.
  EXPECT_EQ(
      parts.progress->Entry("item-1", "storage"),
      R"({"storageType":"s3","maxChunkSize":5242880,"maxChunksCount":10000,)"
      R"("createBlueprint":{"Headers":{"X-A":"1"},"Method":"POST","URL":"http://storage/o?uploads","Body":"aGk="},)"
      R"("file":{"id":"file-9"},"finalized":false})");

  // A later run, also of a new engine object, reads the entry and asks nothing.
  auto again = parts.Engine(backend.BaseURL());
  auto [sf2, err2] = again->loadOrCreateStorageFile(base::Background(), item, upload);
  ASSERT_EQ(err2, nullptr);
  EXPECT_EQ(sf2.File.ID, "file-9");
  EXPECT_EQ(backend.RequestCount(), 1u);
}

// A 200 is refused just like a 400, and the code shows the status digits: 0x50200 and 0x50400. The
// third case has the right status but an unreadable body, so it fails with the decoding code; its
// message is not compared.
TEST_F(RegistrationTest, RefusedAnswersFailWithTheirStatusCode) {
  struct Case {
    test::Response answer;
    int64_t code;
    std::string message;
  };
  Case cases[] = {
      {test::Response(200, "created, sort of"), 0x50200, "created, sort of"},
      {test::Response(400, "bad file"), 0x50400, "bad file"},
      {test::Response(201, "not json"), 0x4001a, ""},
  };
  for (const auto& c : cases) {
    // A server and parts of its own for each case, so that the request and save counts start from
    // zero.
    test::Server server;
    server.Route("POST", "/v1/packages/pkg-1/files", c.answer);
    EngineParts p;
    auto item = transfer::NewItem("item-1", "/local/a", "a", "", transfer::State::kTransferring, base::Time(),
                                  "file", 1);
    auto [sf, err] = p.Engine(server.BaseURL())->loadOrCreateStorageFile(base::Background(), item, upload);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Code(), c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(err->Message(), c.message);
    }
    // An API 400 is not retried; nothing is stored.
    EXPECT_EQ(server.RequestCount(), 1u);
    EXPECT_EQ(p.progress->saves, 0);
  }
}

// No route is set up, as the call has to fail before it sends a request.
TEST_F(RegistrationTest, BrokenStoredEntryFailsWithoutRegistering) {
  auto item = AddItem("a");
  parts.progress->SetEntry("item-1", "storage", "{broken");
  auto [sf, err] = parts.Engine(backend.BaseURL())->loadOrCreateStorageFile(base::Background(), item, upload);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), 0x4002d);
  EXPECT_EQ(err->Message().rfind("failed to unmarshal storageFile: ", 0), 0u);
  EXPECT_EQ(backend.RequestCount(), 0u);
}

TEST_F(RegistrationTest, FailedSaveIsReturned) {
  backend.Route("POST", "/v1/packages/pkg-1/files", test::Response(201, kAnswer));
  auto item = AddItem("a");
  // Compared by pointer below: the save error must come back as the same object, not wrapped in
  // another.
  parts.progress->saveErr = errors::New("failed to save transfer item metadata: disk full", 0x30011);
  auto [sf, err] = parts.Engine(backend.BaseURL())->loadOrCreateStorageFile(base::Background(), item, upload);
  EXPECT_EQ(err, parts.progress->saveErr);
}

// The upload fails elsewhere while the backend is already registering this file: its answer is
// still recorded, so the next run reuses the file instead of leaving it unfinalised there.
TEST_F(RegistrationTest, AnswerArrivingAfterTheCallerEndedIsKept) {
  auto item = AddItem("a");
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // Cancels from inside the handler, which guarantees that the request has already been sent when
  // the caller's context ends.
  backend.Route("POST", "/v1/packages/pkg-1/files", [cancel = cancel](const test::Request&) {
    cancel();
    return test::Response(201, kAnswer);
  });
  auto engine = parts.Engine(backend.BaseURL());
  // The first call's own result does not matter, since its context ended midway. The second call
  // proves the entry was stored by getting "file-9" with no further request.
  static_cast<void>(engine->loadOrCreateStorageFile(ctx, item, upload));

  auto [sf, err] = engine->loadOrCreateStorageFile(base::Background(), item, upload);
  ASSERT_EQ(err, nullptr) << err->Message();
  EXPECT_EQ(sf.File.ID, "file-9");
  EXPECT_EQ(backend.RequestCount(), 1u);
}

// The counterpart of the test above: the cancel comes while the job still waits, so nothing may
// reach the server.
TEST_F(RegistrationTest, PausedWhileQueuedAnswersJobCancelled) {
  auto item = AddItem("a");
  parts.apiJobs->hold = true;
  auto engine = parts.Engine(backend.BaseURL());
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // Needs a thread of its own because the call below blocks on the held job. It waits until the
  // job is held, so the cancel cannot come before the job is queued.
  std::thread pause([&, cancel = cancel] {
    EXPECT_TRUE(test::WaitFor([&] { return parts.apiJobs->Held() > 0; }));
    cancel();
  });
  auto [sf, err] = engine->loadOrCreateStorageFile(ctx, item, upload);
  pause.join();
  EXPECT_EQ(err, work::ErrJobCancelled);
  EXPECT_EQ(backend.RequestCount(), 0u);
}

}  // namespace
}  // namespace vusk::uploader
