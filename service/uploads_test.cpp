/*
 * Drives the uploads facade end to end against one loopback server that plays both the backend and
 * the file storage, and checks the outcome of each step in the store as well as in memory. An
 * upload normally goes from Create through AddFilesToUpload to SentAndIdle, and from there to a
 * finalisation, a cancel or a resume. Uploads are counted by reference: a test gives back the
 * reference it got at creation before it waits for a run to end. The server's answers are steered
 * through flags and counters shared with the test body under two mutexes, so a test can stop a
 * request midway and act while it hangs.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "engine/transfer/registry.h"
#include "engine/transfer/storage.h"
#include "pkg/md5/md5.h"
#include "service/test_fixture.h"
#include "test/wait.h"

namespace vusk::service {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::JSON;

// Walks the query pair by pair and answers the raw value, without percent-decoding. For
// "/x?start=0&count=2" and the key "count" it skips "start=0" and returns "2". A missing query or
// key gives an empty string, the same as a key with an empty value.
std::string queryValue(const std::string& target, const std::string& key) {
  const size_t q = target.find('?');
  if (q == std::string::npos) return "";
  std::string query = target.substr(q + 1);
  // Ends because the last pair sets pos to one past the query's length: with "start=0&count=2", 15
  // characters, pos goes 0, 8, 16.
  for (size_t pos = 0; pos <= query.size();) {
    size_t amp = query.find('&', pos);
    if (amp == std::string::npos) amp = query.size();
    std::string pair = query.substr(pos, amp - pos);
    if (pair.starts_with(key + "=")) return pair.substr(key.size() + 1);
    pos = amp + 1;
  }
  return "";
}

// A team "T1" whose packages take files as multipart objects on the same loopback server, which
// also plays the storage: each part is answered with its MD5 as the ETag.
class UploadsTest : public testing::ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    account_->SetSession(std::make_shared<session::APIKeySession>(server_.BaseURL(), "the-key"));
    server_.Route("GET", "/v1/teams/T1", JSON(200, R"({"id":"T1","name":"Team One","subdomain":"one"})"));
    // Packages are numbered in the order of their creation, so a test's first Create gets "pkg-1"
    // with the token "tok-pkg-1"; several tests name these values outright. The request body is
    // kept for the test to inspect.
    server_.Route("POST", "/v1/teams/T1/packages", [this](const test::Request& r) {
      std::lock_guard lk(mu_);
      const std::string id = "pkg-" + std::to_string(++packages_);
      packageBodies_[id] = json::parse(r.body);
      return JSON(201, R"({"id":")" + id + R"(","name":"Shoot","access_token":"tok-)" + id + R"("})");
    });
    // Takes the requests that have no route of their own, so a test can add a route for a single
    // path and leave the rest to Answer.
    server_.Fallback([this](const test::Request& r) { return Answer(r); });
  }
  void TearDown() override {
    // A test that stopped early may leave requests blocked in Answer. They must be let go before
    // the fixture is torn down, and opening the gate frees held finalisations too.
    Gate(true);
    ServiceFixture::TearDown();
  }

  // Plays the storage under /s3/ and the backend's package calls elsewhere. The checks run from
  // the special to the general, so their order matters: the final branch takes whatever POST is
  // left as a request for part URLs.
  test::Response Answer(const test::Request& r) {
    const std::string& p = r.path;
    if (p.starts_with("/s3/")) {
      {
        // The inner scope gives the lock back before the answer is built, so storage requests
        // block each other only while the gate is closed.
        std::unique_lock lk(gateMu_);
        gateCv_.wait(lk, [&] { return open_; });
      }
      // The POST opens the multipart upload. Its id, U1, is the one the part URLs below carry.
      if (r.method == "POST") {
        return test::Response(200,
                              "<InitiateMultipartUploadResult><UploadId>U1</UploadId>"
                              "</InitiateMultipartUploadResult>");
      }
      // The ETag is the MD5 of the received body inside literal quotes, as S3 sends it for a plain
      // part.
      return test::Response(200).Header("ETag", "\"" + md5::MD5String(r.body) + "\"");
    }
    // /v1/packages/<pkg>/files[/<file>[/finalize]] and /v1/packages/<pkg>/finalize
    static const std::string kPackages = "/v1/packages/";
    // The package's file list, read before an upload goes idle: only this upload's own files.
    if (r.method == "GET" && p.starts_with(kPackages) && p.ends_with("/files")) return JSON(200, "[]");
    if (!p.starts_with(kPackages) || r.method != "POST") return test::Response(404);
    // Splits the path into package and remainder: "/v1/packages/pkg-1/files/file-1/finalize" gives
    // pkg "pkg-1" and rest "/files/file-1/finalize".
    std::string rest = p.substr(kPackages.size());
    const std::string pkg = rest.substr(0, rest.find('/'));
    rest = rest.substr(pkg.size());
    if (rest == "/finalize") {
      std::unique_lock gate(gateMu_);
      // Counted before the wait, so a test can tell that a finalisation has reached the backend
      // while its answer is still held.
      ++finalizeCalls_;
      gateCv_.notify_all();
      // The wait gives up gateMu_, which lets the test call FinalizeCalls and HoldFinalize
      // meanwhile. The refusal is read only afterwards, so one set during the hold still applies.
      gateCv_.wait(gate, [&] { return !holdFinalize_; });
      if (finalizeRefusal_) return JSON(409, R"({"message":")" + *finalizeRefusal_ + R"("})");
      // Here mu_ is taken with gateMu_ already held. No other place takes gateMu_ while holding
      // mu_; keep it that way, or the two orders can deadlock.
      std::lock_guard lk(mu_);
      finalized_[pkg] = json::parse(r.body);
      return test::Response(204);
    }
    // Held to the end of the function, since the file counter is shared by all requests.
    std::lock_guard lk(mu_);
    if (rest == "/files") {
      const std::string id = "file-" + std::to_string(++files_);
      // Describes the new file's storage: chunks of at most 1000 bytes, the size Create asks for
      // too, and the request that opens the multipart upload. A 1500-byte file therefore does not
      // fit into a single chunk.
      json answer = {
          {"storageType", "s3"},
          {"maxChunkSize", 1000},
          {"maxChunksCount", 100},
          {"createBlueprint",
           {{"method", "POST"}, {"url", server_.URL("/s3/" + id + "?uploads")}, {"headers", json::object()}}},
          {"file", {{"id", id}}}};
      return JSON(201, answer.dump());
    }
    // Must come before the part URLs: a file's finalize has no start or count, and std::stoll
    // throws on the empty string that queryValue would return.
    if (rest.ends_with("/finalize")) return test::Response(204);
    const std::string file = rest.substr(std::string("/files/").size());
    const int64_t start = std::stoll(queryValue(r.target, "start"));
    const int64_t count = std::stoll(queryValue(r.target, "count"));
    json list = json::array();
    // Chunks are counted from 0 but S3 part numbers from 1: start=0 and count=2 give the URLs for
    // partNumber 1 and 2.
    for (int64_t k = start; k < start + count; ++k) {
      list.push_back(
          {{"method", "PUT"},
           {"url", server_.URL("/s3/" + file + "?partNumber=" + std::to_string(k + 1) + "&uploadId=U1")},
           {"headers", json::object()}});
    }
    return JSON(200, list.dump());
  }

  // Joins the log messages and the requests the server saw, as the explanation printed when a wait
  // runs out.
  std::string Dump() {
    std::string out;
    for (const auto& e : logger_->Entries()) out += e.message + "\n";
    for (const auto& r : server_.Requests()) out += r.method + " " + r.target + "\n";
    return out;
  }
  void Gate(bool open) {
    std::lock_guard lk(gateMu_);
    open_ = open;
    // Opening the gate also ends a hold on finalisations; closing it leaves such a hold as it is.
    holdFinalize_ = holdFinalize_ && !open;
    gateCv_.notify_all();
  }
  // Holds the backend's answers to package finalisations until released; a refusal answers 409.
  void HoldFinalize(bool hold, const std::optional<std::string>& refusal = std::nullopt) {
    std::lock_guard lk(gateMu_);
    holdFinalize_ = hold;
    // A call without a refusal keeps the earlier one. HoldFinalize(true, "x") followed by
    // HoldFinalize(false) thus releases the held call into a 409, and later finalisations are
    // refused as well.
    if (refusal) finalizeRefusal_ = refusal;
    gateCv_.notify_all();
  }
  // Counts the finalisations that arrived, held and refused ones included.
  int FinalizeCalls() {
    std::lock_guard lk(gateMu_);
    return finalizeCalls_;
  }

  // Creates the team upload the tests share and hands its one reference to the caller. A refusal
  // fails the test without stopping it, so callers that go on to use the upload check it for null.
  transfer::Held<transfer::Upload> Create() {
    auto [upload, refusal] = uploads_->CreateTeamUploadPackage(Ctx(), {
                                                                          .teamID = "T1",
                                                                          .name = "Shoot",
                                                                          .description = "d",
                                                                          .recipients = {"a@b.example"},
                                                                          .linkPassword = "link-pw",
                                                                          .chunkSize = 1000,
                                                                      });
    EXPECT_EQ(refusal, errors::Refusal{}) << base::Message(refusal.err);
    // The move is spelled out because a structured binding is not moved implicitly by a return.
    return std::move(upload);
  }

  // Starts the stored upload and waits until every file is sent (the package then waits, idle,
  // for its finalisation) and the run has let go of it. Answers the upload with one reference;
  // null when it never got there.
  transfer::Held<transfer::Upload> SentAndIdle(const std::string& id) {
    // StartUpload answers before anything is sent, so the outcome has to be awaited in the store.
    EXPECT_EQ(uploads_->StartUpload(id), nullptr);
    const bool idle = test::WaitFor([&] {
      auto s = Stored(id);
      return s && s->State() == transfer::State::kIdle;
    });
    EXPECT_TRUE(idle) << Dump();
    // The idle state is stored while the run may still hold its reference. The wait succeeds only
    // if the caller has given back its own reference before calling.
    EXPECT_TRUE(test::WaitFor([&] { return !Registry()->GetTransferRefcount(id).second; }));
    if (!idle) return nullptr;
    auto [u, err] = uploads_->GetUpload(id);
    EXPECT_EQ(err, nullptr);
    return std::move(u);
  }

  // A new upload of one file, sent and waiting idle for its finalisation, with one reference.
  transfer::Held<transfer::Upload> OneFileSentAndIdle() {
    // At 1500 bytes the file spans two chunks, one of 1000 bytes and one of 500.
    dir_.Write("a.bin", std::string(1500, 'a'));
    auto upload = Create();
    const std::string id = upload->ID();
    EXPECT_EQ(uploads_->AddFilesToUpload(upload, {dir_.Join("a.bin")}, nullptr), nullptr);
    // Given back before the wait in SentAndIdle, which needs the registry to hold no reference.
    // The id was copied out above for the calls that follow.
    EXPECT_EQ(upload.Release(), nullptr);
    return SentAndIdle(id);
  }

  // The stored upload, loaded with its items (a read: nothing in memory changes).
  transfer::UploadPtr Stored(const std::string& id) {
    // Any load error reads as null, which is how the tests see that an upload is gone from the
    // store.
    auto [u, err] = Registry()->Store().LoadUpload(id);
    return err ? nullptr : u;
  }

  // Guards the two counters and the two maps of request bodies below.
  std::mutex mu_;
  int packages_ = 0;
  int files_ = 0;
  std::map<std::string, json> packageBodies_;
  std::map<std::string, json> finalized_;
  // Guards the gate, the hold, the refusal and the finalisation count; every change that can free
  // a waiting request is followed by a notify on gateCv_.
  std::mutex gateMu_;
  std::condition_variable gateCv_;
  bool open_ = true;
  bool holdFinalize_ = false;
  // While set, every package finalisation is answered 409 with this message; nothing in the
  // fixture clears it.
  std::optional<std::string> finalizeRefusal_;
  int finalizeCalls_ = 0;
};

// Follows one folder from creation to completion and reloads the upload after each step, so a
// change made only in memory would show.
TEST_F(UploadsTest, CreateAddFilesAndFinaliseWithTheStoreAfterEachStep) {
  // The empty folder takes part because it has no content to send: the backend learns of it only
  // from the finalisation's body.
  fs::create_directories(dir_.Join("Shoot/Empty"));
  dir_.Write("Shoot/a.bin", std::string(2500, 'a'));
  auto upload = Create();
  ASSERT_NE(upload, nullptr);
  const std::string id = upload->ID();
  {
    std::lock_guard lk(mu_);
    const json& body = packageBodies_.at("pkg-1");
    EXPECT_EQ(body["recipients"], json::array({"a@b.example"}));
    EXPECT_EQ(body["password"], "link-pw");
    EXPECT_FALSE(body.contains("tag"));
  }
  // CreateTeamUploadPackage has returned, so the newest request belongs to it. It carries the API
  // key, while the finalisation further down carries the package's own token.
  EXPECT_EQ(server_.Requests().back().Header("X-API-Key"), "the-key");
  auto stored = Stored(id);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->PackageID(), "pkg-1");
  EXPECT_EQ(stored->PackageToken(), "tok-pkg-1");
  // Text() gives the property as JSON text, so the quotes are part of the expected value.
  EXPECT_EQ(stored->Properties().at("team_name").Text(), "\"Team One\"");
  EXPECT_TRUE(stored->Items().empty());

  ASSERT_EQ(uploads_->AddFilesToUpload(upload, {dir_.Join("Shoot")}, nullptr), nullptr);
  stored = Stored(id);
  // One file and one empty folder make two items, and only the file adds to the size of 2500.
  ASSERT_EQ(stored->Items().size(), 2u);
  EXPECT_EQ(stored->Size(), 2500);
  EXPECT_EQ(stored->EmptyDirectories().size(), 1u);
  EXPECT_EQ(stored->State(), transfer::State::kPaused);
  EXPECT_EQ(upload.Release(), nullptr);

  auto u = SentAndIdle(id);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(uploads_->FinalizeUpload(Ctx(), u), errors::Refusal{});
  EXPECT_EQ(Stored(id)->State(), transfer::State::kComplete);
  EXPECT_EQ(server_.Requests().back().Header("X-Package-Token"), "tok-pkg-1");
  {
    std::lock_guard lk(mu_);
    ASSERT_TRUE(finalized_.contains("pkg-1"));
    const json& dirs = finalized_["pkg-1"]["empty_directories"];
    ASSERT_EQ(dirs.size(), 1u);
    // An empty directory is sent as its own name plus the path of its parent.
    EXPECT_EQ(dirs[0]["name"], "Empty");
    EXPECT_EQ(dirs[0]["path"], "Shoot");
  }
  // Once complete, a second finalisation is refused.
  EXPECT_EQ(uploads_->FinalizeUpload(Ctx(), u), (errors::Refusal{400, errors::ErrUploadComplete}));
  EXPECT_EQ(u.Release(), nullptr);
}

// Runs two finalisations of one upload side by side. The first is held at the backend and then
// refused; the second must wait for it, and a state read in between must not.
TEST_F(UploadsTest, ARefusedFinalisationLeavesTheUploadInErrorAndNeverHoldsItsState) {
  auto u = OneFileSentAndIdle();
  ASSERT_NE(u, nullptr);
  const std::string id = u->ID();

  HoldFinalize(true, "package has files that are not finalized");
  auto first = std::async(std::launch::async, [&] { return uploads_->FinalizeUpload(Ctx(), u); });
  // Starts its call only once the first has reached the backend, which settles which of the two
  // waits.
  auto second = std::async(std::launch::async, [&] {
    EXPECT_TRUE(test::WaitFor([&] { return FinalizeCalls() == 1; }));
    return uploads_->FinalizeUpload(Ctx(), u);
  });
  ASSERT_TRUE(test::WaitFor([&] { return FinalizeCalls() == 1; }));
  // While the backend has not answered, the state can be read.
  auto read = std::async(std::launch::async, [&] { return transfer::LockedState(*u); });
  EXPECT_TRUE(test::WaitFor([&] {
    return read.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  })) << "a state read waited for the backend's answer";
  // Released before read.get(), so a state read that did block fails the check above instead of
  // hanging the test.
  HoldFinalize(false);
  EXPECT_EQ(read.get(), transfer::State::kIdle);

  auto [status, err] = first.get();
  EXPECT_EQ(status, 409);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), 0x50409);
  EXPECT_EQ(err->Message(), "POST finalize package: package has files that are not finalized");
  // The second finalisation waited for the first and found the upload in error.
  EXPECT_EQ(second.get(), (errors::Refusal{400, errors::ErrFatalUploadError}));
  // Still one: the second finalisation was turned down from the upload's state without asking the
  // backend.
  EXPECT_EQ(FinalizeCalls(), 1);

  EXPECT_EQ(u->State(), transfer::State::kError);
  EXPECT_EQ(u->Error(), err);
  EXPECT_EQ(u->FIFORank(), -1);
  EXPECT_EQ(u.Release(), nullptr);
  // Loaded again, the upload still reads as the refusal left it.
  auto stored = Stored(id);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->State(), transfer::State::kError);
  ASSERT_NE(stored->Error(), nullptr);
  EXPECT_EQ(stored->Error()->Code(), 0x50409);
}

// The user's resume of an upload whose finalisation failed runs at once, even right after the
// run that sent it: before, it was dropped as a second start within the resume grace.
TEST_F(UploadsTest, AnUploadInErrorFromItsFinalisationResumesAtOnce) {
  auto u = OneFileSentAndIdle();
  ASSERT_NE(u, nullptr);
  const std::string id = u->ID();
  // Nothing is held here; the refusal only makes the next finalisation come back at once with 409.
  HoldFinalize(false, "package has files that are not finalized");
  EXPECT_EQ(uploads_->FinalizeUpload(Ctx(), u).status, 409);
  ASSERT_EQ(u->State(), transfer::State::kError);

  EXPECT_EQ(uploads_->StartUpload(id), nullptr);
  // Both conditions count: the idle state alone would not show that the error left by the refusal
  // was cleared in the store.
  EXPECT_TRUE(test::WaitFor([&] {
    auto s = Stored(id);
    return s && s->State() == transfer::State::kIdle && s->Error() == nullptr;
  })) << Dump();
  EXPECT_EQ(u.Release(), nullptr);
}

// The backend accepts this finalisation, but the upload is cancelled before the answer arrives.
// The late success must neither mark the upload complete nor write it back to the store.
TEST_F(UploadsTest, AnUploadCancelledWhileItsPackageIsFinalisedStaysCancelled) {
  auto u = OneFileSentAndIdle();
  ASSERT_NE(u, nullptr);
  const std::string id = u->ID();

  HoldFinalize(true);
  auto finalized = std::async(std::launch::async, [&] { return uploads_->FinalizeUpload(Ctx(), u); });
  // Without this wait the cancel could come before the finalisation was sent, and the test would
  // miss the overlap it is about.
  ASSERT_TRUE(test::WaitFor([&] { return FinalizeCalls() == 1; }));
  ASSERT_EQ(uploads_->CancelUpload(Ctx(), id), nullptr);
  HoldFinalize(false);
  EXPECT_EQ(finalized.get(), (errors::Refusal{400, errors::ErrFatalUploadError}));
  EXPECT_EQ(u->State(), transfer::State::kError);
  EXPECT_EQ(u->Error()->Message(), "upload cancelled by user");
  EXPECT_EQ(Stored(id), nullptr) << "nothing stored again";
}

// Closes the service in the middle of a transfer and opens it again on the same store. The upload
// must come back paused and run to idle when started once more.
TEST_F(UploadsTest, ARestartOfTheServiceResumesTheUpload) {
  dir_.Write("big.bin", std::string(3000, 'b'));
  auto upload = Create();
  const std::string id = upload->ID();
  ASSERT_EQ(uploads_->AddFilesToUpload(upload, {dir_.Join("big.bin")}, nullptr), nullptr);
  EXPECT_EQ(upload.Release(), nullptr);

  Gate(false);  // the storage holds every request until the service is back
  ASSERT_EQ(uploads_->StartUpload(id), nullptr);
  // Waits for the first storage request, which then hangs at the closed gate, so that Close meets
  // a transfer in progress.
  ASSERT_TRUE(test::WaitFor([&] {
    for (const auto& r : server_.Requests()) {
      if (r.path.starts_with("/s3/")) return true;
    }
    return false;
  }));
  Close();
  Open();
  // The session is set again after Open, before the upload is restarted.
  account_->SetSession(std::make_shared<session::APIKeySession>(server_.BaseURL(), "the-key"));
  EXPECT_EQ(Stored(id)->State(), transfer::State::kPaused);
  Gate(true);
  ASSERT_EQ(uploads_->StartUpload(id), nullptr);
  ASSERT_TRUE(test::WaitFor([&] {
    auto s = Stored(id);
    return s && s->State() == transfer::State::kIdle;
  })) << Dump();
}

TEST_F(UploadsTest, TeamPolicyChecks) {
  // Builds a membership whose rules keep the given order and may repeat a key, which the "first
  // rule decides" case depends on.
  auto membership = [](const std::vector<std::pair<std::string, std::string>>& rules, bool enforce,
                       bool expiry) {
    client::records::UserTeamMembership m;
    m.EnforceDownloadPassword = enforce;
    m.CustomExpiryEnabled = expiry;
    client::records::UserTeamPolicy policy;
    // Rules is optional: emplace makes an empty list present, which the loop needs before it can
    // append through it.
    policy.Rules.emplace();
    for (const auto& [k, v] : rules) {
      client::records::UserTeamPolicyRule rule;
      rule.Key = k;
      rule.Value = v;
      policy.Rules->push_back(rule);
    }
    m.Policy = policy;
    return m;
  };
  const auto all = membership({{"create_uploads", "true"}, {"manage_tags", "true"}}, true, true);
  // Carries an id and a name and is treated as a new tag, which needs the manage_tags rule. The
  // tag with only an id passes without that rule.
  models::TagPartial named;
  named.ID = "t";
  named.Name = "new";
  models::TagPartial byID;
  byID.ID = "t";
  struct Case {
    const char* name;
    client::records::UserTeamMembership m;
    std::optional<base::Duration> expiry;
    std::optional<bool> unlimited;
    std::optional<std::string> password;
    std::optional<models::TagPartial> tag;
    int status;
    int64_t code;
  };
  // The cases differ in one point each. With create_uploads first "false" and then "true" the
  // answer is 403. Where a password is enforced, an empty one is refused with 400 but an absent
  // one passes, since absent means the caller set none.
  const Case cases[] = {
      {"all granted", all, std::chrono::hours(1), true, "pw", named, 200, 0},
      {"first rule decides",
       membership({{"create_uploads", "false"}, {"create_uploads", "true"}}, false, false),
       {},
       {},
       {},
       {},
       403,
       0x50403},
      {"password enforced",
       membership({{"create_uploads", "true"}}, true, false),
       {},
       {},
       "",
       {},
       400,
       0x10014},
      {"no password given passes",
       membership({{"create_uploads", "true"}}, true, false),
       {},
       {},
       {},
       {},
       200,
       0},
      {"new tag", membership({{"create_uploads", "true"}}, false, false), {}, {}, {}, named, 403, 0x50403},
      {"tag by id", membership({{"create_uploads", "true"}}, false, false), {}, {}, {}, byID, 200, 0},
      {"unlimited without custom expiry",
       membership({{"create_uploads", "true"}}, false, false),
       {},
       true,
       {},
       {},
       400,
       0x40049},
  };
  // Each case passes its own membership, so the check works on that and not on one read from the
  // backend.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [status, err] =
        uploads_->ValidateTeamUploadParams(Ctx(), "T1", c.expiry, c.unlimited, c.password, c.tag, c.m);
    // The status is compared only when there is an error; no refusal counts as 200 whatever the
    // status holds.
    EXPECT_EQ(err ? status : 200, c.status) << "200: no refusal";
    EXPECT_EQ(err ? err->Code() : 0, c.code);
  }
}

// A sent item's cancel deletes its file on the backend; the call runs off the upload's and the
// item's state locks, which every status read takes.
TEST_F(UploadsTest, CancellingASentItemDeletesItsFile) {
  auto upload = OneFileSentAndIdle();
  ASSERT_NE(upload, nullptr);
  const auto items = upload->Items();
  ASSERT_EQ(items.size(), 1u);
  // Added only now because the file's id is known after sending. Without this route the fallback
  // would answer the DELETE with 404.
  server_.Route("DELETE", "/v1/packages/pkg-1/files/" + items[0]->FileID(), test::Response(204));
  EXPECT_EQ(uploads_->CancelUploadItem(Ctx(), upload->ID(), items[0]->ID()), nullptr);
  EXPECT_EQ(server_.Requests().back().method, "DELETE") << Dump();
  EXPECT_EQ(server_.Requests().back().Header("X-Package-Token"), "tok-pkg-1");
  EXPECT_TRUE(upload->Items().empty());
  EXPECT_EQ(upload.Release(), nullptr);
}

// A finalisation whose caller has gone leaves the upload as it was, to be finalised again: the
// caller's leaving is no refusal of the package.
TEST_F(UploadsTest, AFinalisationWhoseCallerLeftLeavesTheUploadIdle) {
  auto upload = OneFileSentAndIdle();
  ASSERT_NE(upload, nullptr);
  // The context is ended before the call, standing for a caller who left. It derives from Ctx(),
  // which stays alive for the second attempt below.
  auto [gone, leave] = base::WithCancel(Ctx());
  leave();
  auto [status, err] = uploads_->FinalizeUpload(gone, upload);
  EXPECT_NE(err, nullptr);
  EXPECT_EQ(Stored(upload->ID())->State(), transfer::State::kIdle);
  EXPECT_EQ(uploads_->FinalizeUpload(Ctx(), upload), errors::Refusal{});
  EXPECT_EQ(upload.Release(), nullptr);
}

// The one road of a new upload: which failures cancel it, and that the creation's reference is
// released whatever the outcome.
TEST_F(UploadsTest, StartNewUploadCancelsAsItsStepsSay) {
  using Step = NewUpload::Step;
  dir_.Write("a.bin", std::string(1500, 'a'));
  // One error object for both failing steps, so the test can check that StartNewUpload hands back
  // the step's own error.
  errors::ErrorPtr stepFailed = errors::New("step failed", errors::kCodeCanceled);
  struct Case {
    const char* name;
    std::string path;  // empty: none
    bool failFirst;
    bool failBeforeStart;
    bool cancelUnstarted;
    Step failed;
    bool kept;  // still stored afterwards
  };
  // Paths that are not found and an upload without items cancel it even with cancelUnstarted
  // false. A failing first step follows the flag: kept when false, gone when true. The started
  // upload stays although the flag is true, as nothing failed.
  const Case cases[] = {
      {"paths not found", "missing.bin", false, false, false, Step::kAddFiles, false},
      {"no items, cancelled even when unstarted ones are kept", "", false, false, false, Step::kNoItems,
       false},
      {"no items, cancelled", "", false, false, true, Step::kNoItems, false},
      {"first step, kept", "a.bin", true, false, false, Step::kFirst, true},
      {"first step, cancelled", "a.bin", true, false, true, Step::kFirst, false},
      {"step before start, cancelled", "a.bin", false, true, true, Step::kBeforeStart, false},
      {"started", "a.bin", false, false, true, Step::kNone, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto upload = Create();
    ASSERT_NE(upload, nullptr);
    const std::string id = upload->ID();
    NewUploadSteps steps{.cancelUnstarted = c.cancelUnstarted};
    if (!c.path.empty()) steps.paths = {dir_.Join(c.path)};
    if (c.failFirst) steps.first = [&] { return stepFailed; };
    if (c.failBeforeStart) steps.beforeStart = [&] { return stepFailed; };
    // The reference moves into the call, so from here on the test reaches the upload only through
    // the id saved above.
    NewUpload started = uploads_->StartNewUpload(std::move(upload), steps);
    EXPECT_EQ(started.failed, c.failed) << base::Message(started.err);
    EXPECT_EQ(started.err == nullptr, c.failed == Step::kNone);
    if (c.failFirst || c.failBeforeStart) {
      EXPECT_EQ(started.err, stepFailed);
    }
    EXPECT_EQ(started.cancelErr, nullptr);
    EXPECT_EQ(Stored(id) != nullptr, c.kept);
    // No items in the kept upload shows that the first step runs before the paths are scanned.
    if (c.failed == Step::kFirst && c.kept) {
      EXPECT_TRUE(Stored(id)->Items().empty());
    }
    if (c.failed == Step::kNone) {
      EXPECT_TRUE(test::WaitFor([&] {
        auto s = Stored(id);
        return s && s->State() == transfer::State::kIdle;
      })) << Dump();
    }
    // Checks that the creation's reference is gone after every outcome, and lets the run of the
    // started case end before the fixture closes.
    EXPECT_TRUE(test::WaitFor([&] { return !Registry()->GetTransferRefcount(id).second; }));
  }
}

TEST_F(UploadsTest, CancelDeletesOnlyANewPackage) {
  // pkg-1 and pkg-2 are the packages of the first and second Create below. They differ only in
  // state, new against finalized, which decides whether the cancel deletes them.
  server_.Route("GET", "/v1/packages/pkg-1", JSON(200, R"({"id":"pkg-1","state":"new"})"));
  server_.Route("DELETE", "/v1/packages/pkg-1", test::Response(204));
  server_.Route("GET", "/v1/packages/pkg-2", JSON(200, R"({"id":"pkg-2","state":"finalized"})"));
  auto first = Create();
  auto second = Create();
  // Releasing gives back the reference but leaves the pointer usable, as the ID() calls below rely
  // on.
  for (auto* u : {&first, &second}) EXPECT_EQ(u->Release(), nullptr);
  // The package tokens here are no JWTs: the token check passes them on to the backend.
  ASSERT_EQ(uploads_->CancelUpload(Ctx(), first->ID()), nullptr);
  ASSERT_EQ(uploads_->CancelUpload(Ctx(), second->ID()), nullptr);
  // Counts DELETE requests to any path, so one sent for pkg-2 would show even though it has no
  // route. Both uploads leave the store all the same.
  size_t deletes = 0;
  for (const auto& r : server_.Requests()) deletes += r.method == "DELETE";
  EXPECT_EQ(deletes, 1u);
  EXPECT_EQ(Stored(first->ID()), nullptr);
  EXPECT_EQ(Stored(second->ID()), nullptr);
  EXPECT_TRUE(Registry()->GetTransferRefcounts().empty());
}

}  // namespace
}  // namespace vusk::service
