/*
 * Drives the upload and portal endpoints through whole requests: Do sends a call to the handlers,
 * which reach a scripted HTTP backend set up with server_.Route. The tests then compare the answer
 * with what is left in the upload store, in the log and in the registry's reference counts. SetUp
 * seeds one team, two portals and two stored uploads, and single tests add routes, uploads or SQL
 * triggers on top. Uploads that are only saved live in the store, while those fetched with
 * GetUpload are also held in memory, and several tests depend on that difference. Empty refcounts
 * after a request show that the handlers gave back what they took.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "engine/transfer/item.h"
#include "engine/transfer/registry.h"
#include "engine/transfer/upload.h"
#include "restapi/handlers/handlers_test_fixture.h"
#include "test/wait.h"

namespace vusk::restapi::handlers {
namespace {

using service::testing::JSON;
using testing::Call;

// Team "T1" takes packages; portal "op" wants form answers, portal "plain" the sender's address.
class UploadsTest : public testing::HandlersFixture {
 protected:
  // The base fixture is set up first, because the lines below already use account_, server_ and
  // the registry.
  void SetUp() override {
    HandlersFixture::SetUp();
    account_->SetSession(std::make_shared<session::APIKeySession>(server_.BaseURL(), "the-key"));
    // The policy rule create_uploads is "true" here, so creations for T1 get past the team and on
    // to the later checks that the tests are about.
    server_.Route("GET", "/v1/user/teams/T1",
                  JSON(200, R"({"id":"T1","policy":{"rules":[{"key":"create_uploads","value":"true"}]}})"));
    server_.Route("GET", "/v1/teams/T1", JSON(200, R"({"id":"T1","name":"Team One","subdomain":"one"})"));
    // Every created package gets the same id, pkg-1, so the tests can look for that text in the
    // lists to see whether a creation left something behind.
    server_.Route("POST", "/v1/teams/T1/packages",
                  JSON(201, R"({"id":"pkg-1","name":"Shoot","access_token":"tok"})"));
    // Each portal answers under its subdomain and under its id with the same settings, so
    // form_data_required reads the same whichever way a handler looks the portal up.
    server_.Route("GET", "/v1/subdomains/portals/op",
                  JSON(200, R"({"id":"P-op","name":"Op","subdomain":"op","form_data_required":true})"));
    server_.Route("GET", "/v1/portals/P-op",
                  JSON(200, R"({"id":"P-op","name":"Op","subdomain":"op","form_data_required":true})"));
    server_.Route("GET", "/v1/subdomains/portals/plain",
                  JSON(200, R"({"id":"P-plain","subdomain":"plain"})"));
    server_.Route("GET", "/v1/portals/P-plain", JSON(200, R"({"id":"P-plain","subdomain":"plain"})"));
    auto& store = Registry()->Store();
    // Both uploads are written to the store only and nothing here takes a reference, so the
    // reference counts start out empty.
    ASSERT_EQ(
        store.SaveUploadInfo({.uploadID = "u-paused", .state = transfer::State::kPaused, .ownerID = "T1"}),
        nullptr);
    ASSERT_EQ(store.SaveUploadInfo({.uploadID = "u-complete", .state = transfer::State::kComplete}), nullptr);
  }
};

// Runs a table of calls against one shared fixture. Most are refused, but two answer 200 because
// an empty list asks for nothing: adding no paths works even for an unknown upload, and so does
// pausing no items.
TEST_F(UploadsTest, Refusals) {
  struct Case {
    std::string name;
    Call call;
    int status;
    // Left empty where the message text is not part of what the test fixes.
    std::string answer;  // empty: only the status is checked
  };
  const std::string ok = R"({"code":200})";
  // The limits sit right at their edges. A chunk_size of 5242879 is one byte below 5 * 1024 * 1024
  // = 5242880. A delete_after of 2147483648 is 2^31, one above the largest signed 32-bit number,
  // and -9223372036854775808 is the smallest signed 64-bit number, whose negation does not fit in
  // 64 bits. For deletes, an empty list and a null list are both refused, so neither is taken as a
  // wish to delete the whole upload. In the states list, "paused," yields a second, empty word,
  // which is refused by name.
  const Case cases[] = {
      {"create without body",
       {.method = "POST", .target = "/api/v1/uploads"},
       400,
       R"({"code":65537,"message":"UploadData is nil"})"},
      {"add without body",
       {.method = "POST", .target = "/api/v1/uploads/u-x"},
       400,
       R"({"code":65537,"message":"AddUploadData is nil"})"},
      {"add no paths to an unknown upload",
       {.method = "POST", .target = "/api/v1/uploads/u-x", .body = R"({"paths":[]})"},
       200,
       ok},
      {"add to an unknown upload",
       {.method = "POST", .target = "/api/v1/uploads/u-x", .body = R"({"paths":["/x"]})"},
       400,
       ""},
      {"pause no items",
       {.method = "POST", .target = "/api/v1/uploads/u-paused/pause", .body = "[]"},
       200,
       ok},
      {"pause an unheld item",
       {.method = "POST", .target = "/api/v1/uploads/u-paused/pause", .body = R"(["a"])"},
       400,
       R"({"code":262154,"message":"item not found"})"},
      {"pause a complete upload",
       {.method = "POST", .target = "/api/v1/uploads/u-complete/pause"},
       400,
       R"({"code":262159,"message":"upload is already complete"})"},
      {"delete items with an empty piece",
       {.method = "DELETE", .target = "/api/v1/uploads/u-paused?item_ids=a,,b", .body = "[]"},
       400,
       R"({"code":262154,"message":"item not found"})"},
      {"delete an empty list of items",
       {.method = "DELETE", .target = "/api/v1/uploads/u-paused", .body = "[]"},
       400,
       R"({"code":65547,"message":"the list of items to delete is empty: name the items, or send no list to )"
       R"(delete the upload"})"},
      {"delete a null list of items",
       {.method = "DELETE", .target = "/api/v1/uploads/u-paused", .body = "null"},
       400,
       ""},
      {"delete_after beyond a duration",
       {.method = "POST",
        .target = "/api/v1/uploads",
        .body = R"({"team_id":"t","paths":["/x"],"delete_after":2147483648})"},
       400,
       R"({"code":65547,"message":"delete_after is too large"})"},
      {"delete_after at the 64-bit limit",
       {.method = "POST",
        .target = "/api/v1/uploads",
        .body = R"({"team_id":"t","paths":["/x"],"delete_after":-9223372036854775808})"},
       400,
       R"({"code":65547,"message":"delete_after is too large"})"},
      {"priority of an unknown upload",
       {.method = "POST", .target = "/api/v1/uploads/u-x/priority", .body = R"({"priority":1})"},
       500,
       ""},
      {"delete many, bad word",
       {.method = "DELETE", .target = "/api/v1/uploads?states=Paused"},
       400,
       R"({"code":262157,"message":"invalid upload state: Paused"})"},
      {"delete many, trailing comma",
       {.method = "DELETE", .target = "/api/v1/uploads?states=paused,"},
       400,
       R"({"code":262157,"message":"invalid upload state: "})"},
      {"portal without body",
       {.method = "POST", .target = "/api/v1/portals/uploads"},
       400,
       R"({"code":65537,"message":"UploadData is nil"})"},
      {"portal without paths",
       {.method = "POST", .target = "/api/v1/portals/uploads", .body = R"({"subdomain":"op","paths":[]})"},
       400,
       R"({"code":65538,"message":"no file paths provided"})"},
      {"portal chunk too small",
       {.method = "POST",
        .target = "/api/v1/portals/uploads",
        .body = R"({"subdomain":"op","paths":["/x"],"chunk_size":5242879})"},
       400,
       R"({"code":65553,"message":"Provided chunksize is less that the minimum 5MB"})"},
      {"portal wants form answers",
       {.method = "POST",
        .target = "/api/v1/portals/uploads",
        .body = R"({"subdomain":"op","paths":["/x"],"metadata":{},"sender_email":"a@b.c"})"},
       400,
       R"({"code":20489,"message":"portal requires metadata forms"})"},
      {"portal wants the sender",
       {.method = "POST",
        .target = "/api/v1/portals/uploads",
        .body = R"({"subdomain":"plain","paths":["/x"]})"},
       400,
       R"({"code":20489,"message":"no sender_email provided"})"},
      {"unknown portal",
       {.method = "POST",
        .target = "/api/v1/portals/uploads",
        .body = R"({"subdomain":"nope","paths":["/x"]})"},
       404,
       ""},
  };
  // The cases run in order on the same store, so a refusal that changed u-paused or u-complete
  // could spoil the cases after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = Do(c.call);
    EXPECT_EQ(w.status, c.status) << w.body;
    if (!c.answer.empty()) {
      // The answers in the table leave out the line feed that ends each JSON body, so it is added
      // here.
      EXPECT_EQ(w.body, c.answer + "\n");
    }
  }
  // An error path that forgot to give back its upload would show up here as a leftover count.
  EXPECT_EQ(listing_->GetTransferRefcounts(), (std::map<std::string, int64_t>{}));
  // None of the refusals deleted the upload.
  EXPECT_EQ(Do({.target = "/api/v1/uploads/u-paused"}).status, 200);
  // The look-up just above may load the upload, and it must give it back as well.
  EXPECT_EQ(listing_->GetTransferRefcounts(), (std::map<std::string, int64_t>{}));
}

// Checks that each state word selects only its own uploads: first a word that matches neither
// stored upload, then one that matches just u-complete.
TEST_F(UploadsTest, DeleteManyByState) {
  // "transferring" alone touches nothing in the store.
  ASSERT_EQ(Do({.method = "DELETE", .target = "/api/v1/uploads?states=transferring"}).status, 200);
  auto list = Do({.target = "/api/v1/uploads"}).body;
  EXPECT_NE(list.find("u-paused"), std::string::npos) << list;
  EXPECT_NE(list.find("u-complete"), std::string::npos) << list;

  // The paused upload must survive this call, which shows that the filter is applied and not just
  // accepted.
  ASSERT_EQ(Do({.method = "DELETE", .target = "/api/v1/uploads?states=complete"}).status, 200);
  list = Do({.target = "/api/v1/uploads"}).body;
  EXPECT_NE(list.find("u-paused"), std::string::npos) << list;
  EXPECT_EQ(list.find("u-complete"), std::string::npos) << list;
}

// A refused creation leaves nothing behind: no upload in the lists, no package at the backend.
TEST_F(UploadsTest, CreateWithoutItemsLeavesNothing) {
  // Undoing a creation involves the backend package too, so these routes let pkg-1 be looked up,
  // still in state "new", and deleted.
  server_.Route("GET", "/v1/packages/pkg-1", JSON(200, R"({"id":"pkg-1","state":"new"})"));
  server_.Route("DELETE", "/v1/packages/pkg-1", test::Response(204));
  // An empty list and a null one must end the same way. Both get as far as creating the package,
  // which is why there is something to undo.
  for (const char* body : {R"({"team_id":"T1","paths":[]})", R"({"team_id":"T1","paths":null})"}) {
    SCOPED_TRACE(body);
    auto w = Do({.method = "POST", .target = "/api/v1/uploads", .body = body});
    EXPECT_EQ(w.status, 500) << w.body;
    EXPECT_EQ(w.body, "{\"code\":262232,\"message\":\"upload contains no items\"}\n");
    auto list = Do({.target = "/api/v1/uploads"}).body;
    EXPECT_EQ(list.find("pkg-1"), std::string::npos) << list;
    // Looks for the state as well as the id, so an upload that stayed in the list as failed is
    // noticed too.
    EXPECT_EQ(list.find(R"("state":"error")"), std::string::npos) << list;
    auto transfers = Do({.target = "/api/v1/transfers"}).body;
    // The transfers list is a second view of the uploads and must not show the package either.
    EXPECT_EQ(transfers.find("pkg-1"), std::string::npos) << transfers;
  }
  int deleted = 0;
  // Each comparison adds 0 or 1, so this counts the DELETE requests for the package.
  for (const auto& r : server_.Requests()) deleted += r.method == "DELETE" && r.path == "/v1/packages/pkg-1";
  // One deletion for each of the two bodies: fewer would leave a package behind, more would mean
  // it was deleted twice.
  EXPECT_EQ(deleted, 2);
}

// Covers creations for a team that exists but whose other input is bad. The size 5242879 is one
// byte under the 5242880 minimum and gives a 400, while a missing path gives a 500 once the upload
// has been made.
TEST_F(UploadsTest, CreateChecksTheChunkSizeAfterTheTeam) {
  auto w = Do({.method = "POST",
               .target = "/api/v1/uploads",
               .body = R"({"team_id":"T1","paths":["/x"],"chunk_size":5242879})"});
  EXPECT_EQ(w.status, 400) << w.body;
  EXPECT_EQ(w.body, "{\"code\":65553,\"message\":\"Provided chunksize is less that the minimum 5MB\"}\n");

  // A path that does not exist removes the new upload again.
  w = Do({.method = "POST",
          .target = "/api/v1/uploads",
          .body = R"({"team_id":"T1","paths":["/no/such/path"]})"});
  EXPECT_EQ(w.status, 500) << w.body;
  EXPECT_EQ(Do({.target = "/api/v1/uploads"}).body.find("pkg-1"), std::string::npos);

  // When that removal fails too, the answer is the same and the failed removal is logged.
  ASSERT_EQ(
      db_->Exec("CREATE TRIGGER keep BEFORE DELETE ON Uploads BEGIN SELECT RAISE(ABORT, 'kept'); END").err,
      nullptr);
  // With the trigger in place SQLite aborts each DELETE on Uploads, so the same request now fails
  // a second time while it cleans up.
  w = Do({.method = "POST",
          .target = "/api/v1/uploads",
          .body = R"({"team_id":"T1","paths":["/no/such/path"]})"});
  EXPECT_EQ(w.status, 500) << w.body;
  // Only the start of the line is compared, since the text after it differs with the upload and
  // the cause.
  EXPECT_TRUE(logger_->Contains(logging::Level::kWarning, "failed to cancel upload "));
}

// Once the service refuses new tasks, pause-all and resume-all still answer but say what they dropped.
TEST_F(UploadsTest, PauseAndResumeAllLogTasksNotStarted) {
  // u-live is saved and then fetched, so it is held in memory, while u-paused from SetUp is only
  // in the store. The two take different ways into pause-all and resume-all.
  auto& store = Registry()->Store();
  ASSERT_EQ(store.SaveUploadInfo({.uploadID = "u-live", .state = transfer::State::kPaused, .ownerID = "T1"}),
            nullptr);
  // The reference in live lasts until the end of the test, which explains the count of 1 checked
  // at the end.
  auto [live, err] = Registry()->GetUpload("u-live");
  ASSERT_EQ(err, nullptr) << base::Message(err);
  {
    // The state is set under its guard, and the block ends the guard before the requests below
    // need the same upload.
    transfer::StateGuard guard = live->GuardState();
    live->SetState(transfer::State::kPaused);
  }
  // From here on new tasks are turned down, while the handlers themselves can still answer.
  uploads_->Tasks().Close();
  EXPECT_EQ(Do({.method = "POST", .target = "/api/v1/uploads/pause"}).status, 200);
  EXPECT_EQ(Do({.method = "POST", .target = "/api/v1/uploads/resume"}).status, 200);
  // Resume names both uploads, the stored one included. For pause only the line of the held upload
  // is expected.
  for (const char* line :
       {"failed to pause upload u-live: task not started", "failed to resume upload u-live: task not started",
        "failed to resume upload u-paused: task not started"}) {
    EXPECT_TRUE(logger_->Contains(logging::Level::kWarning, line)) << line;
  }
  // Only the reference taken above is left.
  EXPECT_EQ(listing_->GetTransferRefcounts(), (std::map<std::string, int64_t>{{"u-live", 1}}));
}

}  // namespace
}  // namespace vusk::restapi::handlers

namespace vusk::restapi::handlers {
namespace {

// Follows the package token through link creation: a portal upload is refused, a fresh token is
// used as it is, and a stale one is fetched anew, used for the link and stored.
TEST_F(UploadsTest, LinksOfTeamUploadsRenewAStaleToken) {
  auto& store = Registry()->Store();
  // Two hours left counts as fresh and 59 minutes as stale, so the limit for a renewal lies
  // between the two. Both are taken from the current time, so the test does not age.
  const std::string fresh = service::testing::TokenExpiringAt(base::Time::Now().UnixSeconds() + 2 * 3600);
  const std::string stale = service::testing::TokenExpiringAt(base::Time::Now().UnixSeconds() + 59 * 60);
  ASSERT_EQ(
      store.SaveUploadInfo({.uploadID = "u-fresh", .ownerID = "T1", .packageID = "P", .packageToken = fresh}),
      nullptr);
  ASSERT_EQ(
      store.SaveUploadInfo({.uploadID = "u-stale", .ownerID = "T1", .packageID = "P", .packageToken = stale}),
      nullptr);
  ASSERT_EQ(store.SaveUploadInfo({.uploadID = "u-portal", .uploadType = transfer::UploadType::kPortalUpload}),
            nullptr);
  // Counts the package look-ups, which are how a token is renewed.
  int fetches = 0;
  server_.Route("GET", "/v1/teams/T1/packages/P", [&](const test::Request&) {
    ++fetches;
    return JSON(200, R"({"id":"P","access_token":"renewed"})");
  });
  // Collects the token sent with each link request, in order, to show which one the backend really
  // saw.
  std::vector<std::string> tokens;
  server_.Route("POST", "/v1/packages/P/links", [&](const test::Request& r) {
    tokens.push_back(r.Header("X-Package-Token"));
    return JSON(
        201,
        R"({"id":"new","download_secret":"ds","email":"r@example.com","expiry":"2030-01-01T00:00:00Z"})");
  });

  auto w = Do({.method = "POST", .target = "/api/v1/uploads/u-portal/link"});
  // The refusal comes before any link request: the token list checked below has no entry for this
  // call.
  EXPECT_EQ(w.body, "{\"code\":262167,\"message\":\"upload u-portal is not a team upload\"}\n");
  EXPECT_EQ(w.status, 400);

  w = Do({.method = "POST", .target = "/api/v1/uploads/u-fresh/link"});
  ASSERT_EQ(w.status, 200) << w.body;
  // The answer is not the backend's body passed on: download_secret becomes secret, the expiry
  // gains milliseconds, and locked is added.
  EXPECT_EQ(
      w.body,
      R"({"email":"r@example.com","expiry":"2030-01-01T00:00:00.000Z","id":"new","locked":false,"secret":"ds"})"
      "\n");
  // The fresh token caused no look-up.
  EXPECT_EQ(fetches, 0);

  w = Do({.method = "POST", .target = "/api/v1/uploads/u-stale/link", .body = R"({"access_limit":3})"});
  ASSERT_EQ(w.status, 200) << w.body;
  EXPECT_EQ(fetches, 1);
  // The second link already carries the renewed token, so the renewal happens before the link
  // request and not after it.
  EXPECT_EQ(tokens, (std::vector<std::string>{fresh, "renewed"}));
  auto [stored, err] = store.LoadUpload("u-stale");
  ASSERT_EQ(err, nullptr) << base::Message(err);
  // The renewed token is also saved, so a later link can start from it.
  EXPECT_EQ(stored->PackageToken(), "renewed");
  EXPECT_EQ(listing_->GetTransferRefcounts(), (std::map<std::string, int64_t>{}));
}

// A request's backend calls end with the request: a caller who leaves does not keep them open
// until the backend answers.
TEST_F(UploadsTest, BackendCallsEndWithTheirRequest) {
  auto& store = Registry()->Store();
  // With 59 minutes left the token counts as stale, which makes the link request fetch the package
  // first. That fetch is the call held open below.
  const std::string stale = service::testing::TokenExpiringAt(base::Time::Now().UnixSeconds() + 59 * 60);
  ASSERT_EQ(
      store.SaveUploadInfo({.uploadID = "u-link", .ownerID = "T1", .packageID = "P", .packageToken = stale}),
      nullptr);
  ASSERT_EQ(store.SaveUploadInfo({.uploadID = "u-live",
                                  .state = transfer::State::kPaused,
                                  .ownerID = "T1",
                                  .packageID = "Q",
                                  .packageToken = stale}),
            nullptr);
  // Held in memory, as a running upload is: the cancel of every paused one asks about its package.
  auto [live, liveErr] = Registry()->GetUpload("u-live");
  ASSERT_EQ(liveErr, nullptr);
  // Goes up over both cases, so each case compares it with the value it had at its own start.
  std::atomic<int> reached{0};
  // One release per held call: a call that outlived its request is freed before its caller joins.
  std::atomic<bool> releaseLink{false}, releaseCancel{false};
  // Builds a backend handler that reports its arrival and then blocks until its flag is set. The
  // 120 second limit is far above the 30 seconds allowed for the answer below, so a call that
  // ignores its cancelled context cannot pass by waiting the backend out.
  const auto hold = [&](std::atomic<bool>& release) {
    return [&](const test::Request&) {
      ++reached;
      test::WaitFor([&] { return release.load(); }, std::chrono::seconds(120));
      return JSON(500, "{}");
    };
  };
  server_.Route("GET", "/v1/teams/T1/packages/P", hold(releaseLink));  // the link's token renewal
  server_.Route("GET", "/v1/packages/Q", hold(releaseCancel));         // the cancel's package look-up
  // Pairs each request with the flag that frees the backend call it ends up in.
  const struct {
    const char* name;
    Call call;
    std::atomic<bool>* release;
  } cases[] = {
      {"a link's token renewal", {.method = "POST", .target = "/api/v1/uploads/u-link/link"}, &releaseLink},
      {"the cancel of every paused upload",
       {.method = "DELETE", .target = "/api/v1/uploads?states=paused"},
       &releaseCancel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = reached;
    // The context stands for the client's connection, and cancelling it is how the test makes the
    // caller go away.
    auto [ctx, cancel] = base::WithCancel(base::Background());
    Call call = c.call;
    call.ctx = ctx;
    std::atomic<bool> answered{false};
    // Do blocks until the handler answers, so it runs on its own thread and leaves this one free
    // to cancel.
    std::thread caller([&] {
      (void)Do(call);
      answered = true;
    });
    // The cancel must wait until the call is inside the backend. Cancelled earlier, the request
    // could end without having tested anything.
    const bool held = test::WaitFor([&] { return reached > before; }, std::chrono::seconds(60));
    cancel();  // the caller leaves
    // These checks are EXPECT and not ASSERT: an early return would destroy a thread that was not
    // joined, which ends the whole program.
    EXPECT_TRUE(held) << "the call never reached the backend";
    EXPECT_TRUE(test::WaitFor([&] { return answered.load(); }, std::chrono::seconds(30)))
        << "the call outlived its request";
    *c.release = true;
    // The join comes after the release, so a call that did not end with its request can still
    // finish instead of blocking the test.
    caller.join();
  }
}

// An upload whose cancel fails is logged; the others are cancelled and the answer stays OK.
TEST_F(UploadsTest, DeleteManyLogsAFailedCancelAndGoesOn) {
  auto& store = Registry()->Store();
  // Keeps a reference to both uploads, so they stay in memory while the request cancels them.
  std::vector<transfer::Held<transfer::Upload>> live;
  for (const char* id : {"u-kept", "u-gone"}) {
    ASSERT_EQ(store.SaveUploadInfo({.uploadID = id, .state = transfer::State::kPaused, .ownerID = "T1"}),
              nullptr);
    auto [upload, err] = Registry()->GetUpload(id);
    ASSERT_EQ(err, nullptr);
    live.push_back(std::move(upload));
  }
  // The WHEN clause limits the trigger to u-kept, so one cancel fails and the other can go
  // through.
  ASSERT_EQ(db_->Exec("CREATE TRIGGER keep BEFORE DELETE ON Uploads WHEN OLD.TransferID = 'u-kept' "
                      "BEGIN SELECT RAISE(ABORT, 'kept'); END")
                .err,
            nullptr);
  auto w = Do({.method = "DELETE", .target = "/api/v1/uploads?states=paused"});
  EXPECT_EQ(w.status, 200) << w.body;
  // Here the failure is logged at debug level, unlike the warning after a failed creation.
  EXPECT_TRUE(logger_->Contains(logging::Level::kDebug, "failed to cancel upload u-kept: "));
  // A load that fails is the proof that the row of u-gone was removed.
  EXPECT_NE(store.LoadUpload("u-gone").err, nullptr) << "the other upload is gone";
}

}  // namespace
}  // namespace vusk::restapi::handlers
