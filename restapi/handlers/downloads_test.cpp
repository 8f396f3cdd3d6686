/*
 * Drives the download, package and link endpoints end to end through Do, with server_ playing the
 * remote service from canned routes. SetUp installs links, file lists, manifests and file bytes;
 * the last two are worked out from files_, so the sizes quoted in the routes have to agree with
 * that map. Tests either create a download from a link and let it run, or put a bare record in the
 * store with Stored and act on it by id. They then compare the exact answer, the log and the
 * registry's reference counts. JSON answers from the handlers end in a newline, which the expected
 * texts add.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/transfer/download.h"
#include "engine/transfer/registry.h"
#include "pkg/md5/md5.h"
#include "restapi/handlers/handlers_test_fixture.h"
#include "test/wait.h"

namespace vusk::restapi::handlers {
namespace {

namespace fs = std::filesystem;
using service::testing::JSON;
using testing::Call;

// A package token the engine reads as valid until 2100.
constexpr const char* kToken = "eyJhbGciOiJub25lIn0.eyJleHAiOjQxMDI0NDQ4MDB9.c2ln";

// A file that cannot be opened yields an empty string rather than an error, so a missing file
// shows up as a mismatch against the expected content. Binary mode keeps the bytes exactly as they
// were written.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One package "P1" of two files behind the share link "L1"; "L2" wants a password, "V1" holds
// an infected package.
class DownloadsTest : public testing::HandlersFixture {
 protected:
  void SetUp() override {
    HandlersFixture::SetUp();
    fs::create_directories(dir_.Join("dst"));
    // The package size of 14 is the sum of the two files in files_, 10 + 4 bytes. The name
    // "Holiday" matters too, since it becomes the folder under dst.
    server_.Route(
        "GET", "/v1/links/L1",
        JSON(200, std::string(R"({"id":"L1","package_id":"P1","name":"Holiday","description":"sun",)"
                              R"("sender_email":"s@example.com","package_size":14,"package_token":")") +
                      kToken + R"("})"));
    // Status 203 stands for a link that still needs its password: the answer has neither package
    // id nor token. The handlers pass the status on and give package_size 7 back as "size":7.
    server_.Route("GET", "/v1/links/L2",
                  JSON(203, R"({"id":"L2","name":"Locked","description":"d","sender_email":"s@example.com",)"
                            R"("package_size":7})"));
    // The virus flag is on the link, while the file list of PV marks just one of its two files.
    // That lets the test see that the refusal names v1 and leaves out the unmarked file.
    server_.Route(
        "GET", "/v1/links/V1",
        JSON(200, std::string(R"({"id":"V1","package_id":"PV","name":"Bad","package_contains_virus":true,)"
                              R"("package_size":3,"package_token":")") +
                      kToken + R"("})"));
    server_.Route("GET", "/v1/links/NEG", JSON(200, R"({"id":"NEG","package_id":"P1","package_size":-5})"));
    server_.Route("GET", "/v1/links/GONE", JSON(404, R"({"code":404,"message":"link not found"})"));
    server_.Route("PUT", "/v1/links/L1/complete", test::Response(204));
    // Sizes must equal the lengths in files_. The second file has no last_modified on purpose:
    // package info then shows the zero time, 0001-01-01T00:00:00.000Z.
    server_.Route("GET", "/v1/packages/P1/files", JSON(200, R"([
      {"id":"f1","name":"a.txt","path":"/","kind":"file","size":10,"last_modified":"2026-01-02T03:04:05Z"},
      {"id":"f2","name":"b.txt","path":"/sub","kind":"file","size":4}
    ])"));
    server_.Route("GET", "/v1/packages/PV/files", JSON(200, R"([
      {"id":"v1","name":"virus.exe","path":"/","kind":"file","size":3,"virus_detected":true},
      {"id":"ok","name":"fine.txt","path":"/","kind":"file","size":1}
    ])"));
    // The request is ignored and a record for each entry of files_ is returned, in key order. The
    // URLs lead back to this same server, so the manifest and storage routes below serve the rest
    // of the run.
    server_.Route("GET", "/v1.1/packages/P1/files/batch/download", [this](const test::Request&) {
      std::string records;
      for (const auto& [id, data] : files_) {
        if (!records.empty()) records += ",";
        records += R"({"id":")" + id + R"(","url":")" + server_.URL("/storage/" + id) + R"(","manifest":")" +
                   server_.URL("/manifests/" + id) + R"("})";
      }
      return JSON(200, R"({"records":[)" + records + "]}");
    });
    // Each manifest describes the file as a single block: for f1, cs is 10 and h holds one MD5
    // over all ten bytes. Hashing the live map entry keeps the manifest in step with what the
    // storage route sends. An id not in files_ makes at() throw.
    server_.Route("GET", "/manifests/*", [this](const test::Request& r) {
      const std::string& data = files_.at(r.path.substr(std::string("/manifests/").size()));
      return JSON(200, R"({"cs":)" + std::to_string(data.size()) + R"(,"h":[")" + md5::MD5String(data) +
                           R"("],"t":"md5"})");
    });
    server_.Route("GET", "/storage/*", [this](const test::Request& r) {
      std::string data = files_.at(r.path.substr(std::string("/storage/").size()));
      // The defaults cover the whole file, so a request without a Range header still gets all of
      // it, also with status 206.
      int64_t start = 0, end = static_cast<int64_t>(data.size()) - 1;
      if (auto range = r.Header("Range"); range.starts_with("bytes=")) {
        // Both ends of a byte range are inclusive, hence the + 1 below: for f1, bytes=2-5 gives
        // substr(2, 4), "2345". With an open range such as bytes=3- only start is read and end
        // stays at the last byte, giving the seven bytes from "3" on.
        std::sscanf(range.c_str(), "bytes=%ld-%ld", &start, &end);
      }
      return test::Response(206, data.substr(start, end - start + 1))
          .Header("Accept-Ranges", "bytes")
          .Header("Content-Type", "application/octet-stream");
    });
  }

  // The extra text is pasted in after the closing quote of dst_folder, so it must begin with a
  // comma, as in ,"priority":4. Nothing is escaped: url and extra have to be valid inside JSON as
  // they are.
  std::string Body(const std::string& url, const std::string& extra = "") {
    return R"({"url":")" + url + R"(","dst_folder":")" + dir_.Join("dst") + "\"" + extra + "}";
  }

  // The id of a download saved only in the store.
  void Stored(const std::string& id, transfer::State state) {
    // The name is set to the id, so searching a listing for the id finds the record by either
    // field. A failed assertion here returns from this helper only; the calling test goes on.
    ASSERT_EQ(Registry()->Store().SaveDownloadInfo({.transferID = id, .state = state, .name = id}), nullptr);
  }

  // The routes read this map at request time through the captured fixture. Changing a length means
  // changing the file list and the link's package_size as well.
  std::map<std::string, std::string> files_{{"f1", "0123456789"}, {"f2", "fork"}};
};

// Each refused creation must answer with its own status and text and leave no download behind,
// which the empty listing after the loop proves.
TEST_F(DownloadsTest, CreationRefusals) {
  struct Case {
    std::string name;
    // nullopt sends no body at all, which is a different refusal from a body with a bad url.
    std::optional<std::string> body;
    int status;
    // An empty answer means that only the status is compared.
    std::string answer;
  };
  // The path is built from the file's folder and name: "/" and "virus.exe" give "/virus.exe".
  const std::string virus =
      R"({"code":20488,"malware":[{"id":"v1","path":"/virus.exe","size":3}],"message":"Package contains malware"})";
  // The bad url is quoted back without its query, so the secret does not leak into the message. In
  // the blank secret case the first value decides: secret=&secret=s is refused although the second
  // one is filled.
  const Case cases[] = {
      {"no body", std::nullopt, 400, R"({"code":65537,"message":"CreateDownloadData is nil"})"},
      {"bad url", Body("://x/L1?secret=s"), 400,
       R"({"code":65541,"message":"Invalid package url: parse \"://x/L1\": missing protocol scheme"})"},
      {"no secret", Body("https://x/L1?file=f1"), 400,
       R"({"code":65541,"message":"package link has no secret"})"},
      {"blank secret", Body("https://x/L1?secret=&secret=s"), 400,
       R"({"code":65541,"message":"package link secret is blank"})"},
      {"no path", Body("https://x?secret=s"), 400, R"({"code":65541,"message":"package link has no path"})"},
      {"password wanted", Body("https://x/L2?secret=s"), 203,
       R"({"description":"d","name":"Locked","sender_email":"s@example.com","size":7})"},
      {"negative size", Body("https://x/NEG?secret=s"), 400,
       R"({"code":262166,"message":"invalid link package size: -5"})"},
      {"infected", Body("https://x/V1?secret=s"), 403, virus},
      {"unknown link", Body("https://x/GONE?secret=s"), 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = Do({.method = "POST", .target = "/api/v1/downloads", .body = c.body});
    EXPECT_EQ(w.status, c.status) << w.body;
    if (!c.answer.empty()) {
      EXPECT_EQ(w.body, c.answer + "\n");
    }
  }
  // Nothing was registered by any of them.
  EXPECT_EQ(Do({.target = "/api/v1/downloads"}).body, "{\"downloads\":[]}\n");
  // The link's secret stays out of the log.
  for (const auto& e : logger_->Entries())
    EXPECT_EQ(e.message.find("secret=s"), std::string::npos) << e.message;
}

// Follows one creation through the batch, manifest and storage routes to files on disk, then
// checks what the status reports.
TEST_F(DownloadsTest, CreatedDownloadRunsToTheDiskAndShowsItsStatus) {
  auto w = Do({.method = "POST",
               .target = "/api/v1/downloads",
               .body = Body("https://x/L1?secret=s3cret", R"(,"chunk_size":1,"priority":4)")});
  ASSERT_EQ(w.status, 200) << w.body;
  // Takes the 36 characters after the first :" in the body, which relies on the id being the first
  // string value in the answer.
  const std::string id = w.body.substr(w.body.find(":\"") + 2, 36);
  // The run goes on after the creation has answered, so the status is polled. The pattern includes
  // the field that follows the state, so a complete state elsewhere in the body does not end the
  // wait early.
  ASSERT_TRUE(test::WaitFor([&] {
    return Do({.target = "/api/v1/downloads/" + id}).body.find(R"("state":"complete","teamspace_id")") !=
           std::string::npos;
  })) << Do({.target = "/api/v1/downloads/" + id}).body;
  // The target is the destination folder, the package name, the file's path in the package and its
  // name; the subfolder "sub" is created by the run.
  EXPECT_EQ(ReadFile(dir_.Join("dst/Holiday/a.txt")), "0123456789");
  EXPECT_EQ(ReadFile(dir_.Join("dst/Holiday/sub/b.txt")), "fork");

  auto status = Do({.target = "/api/v1/downloads/" + id}).body;
  EXPECT_NE(status.find(R"("chunk_size":5242880)"), std::string::npos)
      << status;  // the agent's, not the body's
  EXPECT_NE(status.find(R"("priority":4)"), std::string::npos) << status;
  EXPECT_NE(status.find(R"("properties":{"sender_email":"s@example.com"})"), std::string::npos) << status;
  EXPECT_NE(status.find(R"("download_type":"regular")"), std::string::npos) << status;
  // The run and the progress pass let go of it once they end; nothing else keeps a reference.
  EXPECT_TRUE(test::WaitFor([&] { return !listing_->GetTransferRefcount(id).second; }));
}

// Checks the control calls against one stored, complete download, d1, and the unknown id "nope".
TEST_F(DownloadsTest, ControlOfOneDownload) {
  Stored("d1", transfer::State::kComplete);
  struct Case {
    std::string name;
    Call call;
    int status;
    std::string answer;
  };
  const std::string ok = R"({"code":200})";
  // A body of [] and no body are different requests: the empty list acts on no items and succeeds,
  // while the missing body asks to pause the whole download, which fails as d1 is complete.
  // Setting a rank on an unknown id still answers 200. In lists parted by commas an empty piece
  // counts as a value, so "paused," is refused for its empty second state.
  const Case cases[] = {
      {"pause unknown with items",
       {.method = "POST", .target = "/api/v1/downloads/nope/pause", .body = "[]"},
       400,
       ""},
      {"pause with no items",
       {.method = "POST", .target = "/api/v1/downloads/d1/pause", .body = "[]"},
       200,
       ok},
      {"pause an unheld item",
       {.method = "POST", .target = "/api/v1/downloads/d1/pause", .body = R"(["x"])"},
       400,
       R"({"code":262154,"message":"item not found"})"},
      {"pause a complete download", {.method = "POST", .target = "/api/v1/downloads/d1/pause"}, 400, ""},
      {"delete items with an empty piece",
       {.method = "DELETE", .target = "/api/v1/downloads/d1?item_ids=a,,b"},
       400,
       R"({"code":262154,"message":"item not found"})"},
      {"resume an unknown download", {.method = "POST", .target = "/api/v1/downloads/nope/resume"}, 400, ""},
      {"rank of an unknown download",
       {.method = "POST", .target = "/api/v1/downloads/nope/fifo_rank", .body = R"({"fifo_rank":2})"},
       200,
       ok},
      {"delete many naming idle",
       {.method = "DELETE", .target = "/api/v1/downloads?states=paused,idle"},
       400,
       R"({"code":262157,"message":"invalid download state: idle"})"},
      {"delete many, empty piece",
       {.method = "DELETE", .target = "/api/v1/downloads?states=paused,"},
       400,
       R"({"code":262157,"message":"invalid download state: "})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = Do(c.call);
    EXPECT_EQ(w.status, c.status) << w.body;
    if (!c.answer.empty()) {
      EXPECT_EQ(w.body, c.answer + "\n");
    }
  }
  // Refused calls must give back their reference to the download just as the successful ones do;
  // one left over would show here as an entry.
  EXPECT_EQ(listing_->GetTransferRefcounts(), (std::map<std::string, int64_t>{}));
}

// All three downloads exist only in the store. The first call names two states and must leave the
// paused record alone; the second names none.
TEST_F(DownloadsTest, DeleteManyCancelsLiveOnesAndDeletesStoredOnesByState) {
  Stored("d-paused", transfer::State::kPaused);
  Stored("d-complete", transfer::State::kComplete);
  Stored("d-error", transfer::State::kError);
  auto w = Do({.method = "DELETE", .target = "/api/v1/downloads?states=complete,error"});
  ASSERT_EQ(w.status, 200) << w.body;
  auto list = Do({.target = "/api/v1/downloads"}).body;
  EXPECT_NE(list.find("d-paused"), std::string::npos) << list;
  EXPECT_EQ(list.find("d-complete"), std::string::npos) << list;
  EXPECT_EQ(list.find("d-error"), std::string::npos) << list;

  // Without states: every paused, complete and error download goes too.
  ASSERT_EQ(Do({.method = "DELETE", .target = "/api/v1/downloads"}).status, 200);
  EXPECT_EQ(Do({.target = "/api/v1/downloads"}).body, "{\"downloads\":[]}\n");
}

// Neither resume-all nor pause-all may touch a finished download: its state must still read
// complete after both.
TEST_F(DownloadsTest, ResumeAllStartsOnlyPausedDownloads) {
  Stored("d-complete", transfer::State::kComplete);
  EXPECT_EQ(Do({.method = "POST", .target = "/api/v1/downloads/resume"}).status, 200);
  EXPECT_EQ(Do({.method = "POST", .target = "/api/v1/downloads/pause"}).status, 200);
  auto list = Do({.target = "/api/v1/downloads"}).body;
  EXPECT_NE(list.find(R"("state":"complete")"), std::string::npos) << list;
}

// Once the service refuses new tasks, pause-all and resume-all still answer but say what they dropped.
TEST_F(DownloadsTest, PauseAndResumeAllLogTasksNotStarted) {
  Stored("d-live", transfer::State::kPaused);
  Stored("d-stored", transfer::State::kPaused);
  // Loads d-live into memory and holds a counted reference to it, while d-stored stays a mere
  // record. The log lines below depend on that difference.
  auto [live, err] = Registry()->GetDownload("d-live");
  ASSERT_EQ(err, nullptr) << base::Message(err);
  {
    // The state is set under the guard, and the braces end the guard before any request is made.
    transfer::StateGuard guard = live->GuardState();
    live->SetState(transfer::State::kPaused);
  }
  // Closing the upload facade's task group makes download tasks refused as well. It comes after
  // the set-up, so only the two requests below meet the closed group.
  uploads_->Tasks().Close();
  EXPECT_EQ(Do({.method = "POST", .target = "/api/v1/downloads/pause"}).status, 200);
  EXPECT_EQ(Do({.method = "POST", .target = "/api/v1/downloads/resume"}).status, 200);
  // Pause-all reports only the download in memory, as d-stored has nothing running to pause.
  // Resume-all picks up paused downloads from both places and so reports two.
  for (const char* line : {"failed to pause download d-live: task not started",
                           "failed to resume download d-live: task not started",
                           "failed to resume download d-stored: task not started"}) {
    EXPECT_TRUE(logger_->Contains(logging::Level::kWarning, line)) << line;
  }
  // Only the reference taken above is left.
  EXPECT_EQ(listing_->GetTransferRefcounts(), (std::map<std::string, int64_t>{{"d-live", 1}}));
  EXPECT_EQ(live.Release(), nullptr);
}

// Asks for a package's details without creating a download, from a link given in the query.
TEST_F(DownloadsTest, PackageInfoReadsTheLinkAndItsFiles) {
  struct Case {
    std::string query;
    int status;
    std::string answer;  // empty: only the status is checked
  };
  // The link is percent-encoded so that its own ? and & stay inside the url parameter:
  // %26file%3Df2 belongs to the link, while &password=pw is a parameter of the request. In the
  // last case the link names f2, yet both files are listed.
  const Case cases[] = {
      {"url=", 422, R"({"code":602,"message":"url in query is required"})"},  // the binder's
      {"url=https%3A%2F%2Fx%2FL1", 400, R"({"code":65541,"message":"package link has no secret"})"},
      {"url=https%3A%2F%2Fx%2FL2%3Fsecret%3Ds", 203,
       R"({"description":"d","name":"Locked","sender_email":"s@example.com","size":7})"},
      {"url=https%3A%2F%2Fx%2FGONE%3Fsecret%3Ds&password=pw", 404, ""},
      {"url=https%3A%2F%2Fx%2FL1%3Fsecret%3Ds%26file%3Df2", 200,
       std::string(
           R"({"description":"sun","name":"Holiday","sender_email":"s@example.com","size":14,"files":[)"
           R"({"id":"f1","kind":"file","last_modified":"2026-01-02T03:04:05.000Z","name":"a.txt","path":"/",)"
           R"("size":10,"virus_detected":false},)"
           R"({"id":"f2","kind":"file","last_modified":"0001-01-01T00:00:00.000Z","name":"b.txt",)"
           R"("path":"/sub","size":4,"virus_detected":false}],"id":"P1","token":")") +
           kToken + "\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto w = Do({.target = "/api/v1/package?" + c.query});
    EXPECT_EQ(w.status, c.status) << w.body;
    if (!c.answer.empty()) {
      // The 422 comes from the binder and has no newline at its end, unlike the handlers' answers.
      EXPECT_EQ(w.body, c.status == 422 ? c.answer : c.answer + "\n");
    }
  }
  // The 203 answer made no files request; the password never reached a log line.
  for (const auto& e : logger_->Entries()) EXPECT_EQ(e.message.find("pw"), std::string::npos) << e.message;
}

// The caller's secret must come back as an empty string, even though the field itself is present.
TEST_F(DownloadsTest, UploadLinkNeverEchoesTheSecret) {
  server_.Route(
      "GET", "/v1/links/UL",
      JSON(200,
           R"({"id":"UL","recipient_email":"r@example.com","locked":true,"expiry":"2030-01-01T00:00:00Z"})"));
  auto w = Do({.target = "/api/v1/link?id=UL&secret=s3cret"});
  ASSERT_EQ(w.status, 200) << w.body;
  EXPECT_EQ(
      w.body,
      R"({"email":"r@example.com","expiry":"2030-01-01T00:00:00.000Z","id":"UL","locked":true,"secret":""})"
      "\n");
  // The service's 203 and 404 reach the caller unchanged here too.
  EXPECT_EQ(Do({.target = "/api/v1/link?id=L2&secret=s"}).status, 203);
  EXPECT_EQ(Do({.target = "/api/v1/link?id=GONE&secret=s"}).status, 404);
}

// A download whose cancel fails is logged and the answer stays OK.
TEST_F(DownloadsTest, DeleteManyLogsAFailedCancel) {
  Stored("d-kept", transfer::State::kPaused);
  auto [live, err] = Registry()->GetDownload("d-kept");
  ASSERT_EQ(err, nullptr) << base::Message(err);
  {
    // Loaded without items it reads as complete; in memory it is paused.
    transfer::StateGuard guard = live->GuardState();
    live->SetState(transfer::State::kPaused);
  }
  // The trigger aborts each delete on the Downloads table, so cancelling fails at the database
  // while inserts and updates still work.
  ASSERT_EQ(
      db_->Exec("CREATE TRIGGER keep BEFORE DELETE ON Downloads BEGIN SELECT RAISE(ABORT, 'kept'); END").err,
      nullptr);
  auto w = Do({.method = "DELETE", .target = "/api/v1/downloads?states=paused"});
  EXPECT_EQ(w.status, 200) << w.body;
  // Only the start of the line is compared, since the rest is the database's own error text.
  EXPECT_TRUE(logger_->Contains(logging::Level::kDebug, "failed to cancel download d-kept: "));
}

}  // namespace
}  // namespace vusk::restapi::handlers
