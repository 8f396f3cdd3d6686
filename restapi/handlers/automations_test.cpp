/*
 * Drives the automation operations through HTTP-style calls against a fake portal and team
 * service, and compares statuses, error codes and JSON answers. The fixture registers the
 * service's answers, and its helpers build create bodies and send them. Tests then look at three
 * places: the answer, the manager's list in automations_, and the ids in the store. To prove that
 * a change was stored and not just answered, they close and reopen the fixture and load the
 * automations again. Two tests hold a portal look-up open on purpose to force a certain order
 * between concurrent requests.
 */
#include "restapi/handlers/automations.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "engine/automations/storage.h"
#include "restapi/handlers/handlers_test_fixture.h"
#include "service/automations_test_helpers.h"

namespace vusk::restapi::handlers {
namespace {

using nlohmann::json;
using service::testing::JSON;
using testing::Call;

// The answer for an unknown id; it travels with status 400, not 404.
constexpr int64_t kCodeNotFound = 0x4003F;

// Covers the conversions that turn stored durations into the whole numbers of the answers.
TEST(AutomationAnswers, DurationsAreRoundedHalfUp) {
  using namespace std::chrono_literals;
  // 90 s is 1.5 minutes and goes up to 2, while 89 s lies just under the half and goes down to 1.
  EXPECT_EQ(WholeMinutes(90s), 2);
  EXPECT_EQ(WholeMinutes(89s), 1);
  EXPECT_EQ(WholeSeconds(5400ms), 5);
  EXPECT_EQ(WholeSeconds(5500ms), 6);
  // 36 h is exactly one and a half days, the smallest length that is shown as 2.
  EXPECT_EQ(WholeDays(36h), 2);
  EXPECT_EQ(WholeDays(35h), 1);
  EXPECT_EQ(WholeDays(0h), 0);  // an expiration of no length is one all the same
  // No expiration must stay distinct from one of zero days, so an empty input gives an empty
  // result.
  EXPECT_EQ(WholeDays(std::nullopt), std::nullopt);
}

// Signs in and sets up two portals and two teams, so that a test only has to add what it changes.
// The static helpers return complete, valid create bodies; a test alters one field to reach one
// particular refusal.
class AutomationHandlersTest : public testing::HandlersFixture {
 protected:
  void SetUp() override {
    HandlersFixture::SetUp();
    SignIn();
    Portal("acme", "P1");
    Portal("beta", "P2");
    // A subdomain the service does not know, for the tests of a failed look-up.
    server_.Route("GET", "/v1/subdomains/portals/nope",
                  JSON(404, R"({"code":404,"message":"no such portal"})"));
    // T1 allows custom expiry, T2 does not; T9 is no team of the user's.
    const json t1 = Membership("T1", true), t2 = Membership("T2", false);
    server_.Route("GET", "/v1/user/teams/T1", JSON(200, t1.dump()));
    server_.Route("GET", "/v1/user/teams/T2", JSON(200, t2.dump()));
    server_.Route("GET", "/v1/user/teams/T9", JSON(404, R"({"code":404,"message":"no such team"})"));
    // The list agrees with the single answers above: T9 is missing here and gives 404 there.
    server_.Route("GET", "/v1/user/teams", JSON(200, json::array({t1, t2}).dump()));
  }

  // The teams differ in custom expiry alone; uploads are allowed for both. The rule's value is the
  // text "true", not a boolean.
  static json Membership(const std::string& team, bool customExpiry) {
    return {{"id", team},
            {"name", team},
            {"custom_expiry_enabled", customExpiry},
            {"policy", {{"rules", json::array({{{"key", "create_uploads"}, {"value", "true"}}})}}}};
  }

  // Registers the portal under its subdomain and under its id with the same body, because handlers
  // look it up in both ways. Registering a route again replaces its answer, which a later test
  // uses.
  void Portal(const std::string& subdomain, const std::string& id) {
    const std::string body = json{{"id", id}, {"name", subdomain}, {"subdomain", subdomain}}.dump();
    server_.Route("GET", "/v1/subdomains/portals/" + subdomain, JSON(200, body));
    server_.Route("GET", "/v1/portals/" + id, JSON(200, body));
  }

  // With exceptions turned off, a body that is not JSON gives a discarded value instead of
  // throwing out of the parse.
  json Body(const operations::Response& w) { return json::parse(w.body, nullptr, false); }

  // A created automation's answer; fails the test unless it is 200.
  json Create(const std::string& kind, const json& body) {
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return void.
    auto w = Do({.method = "POST", .target = "/api/v1/automations/" + kind, .body = body.dump()});
    EXPECT_EQ(w.status, 200) << w.body;
    return Body(w);
  }

  // The subdomain goes into the name, so a conflict message such as "(pd-acme)" shows which
  // automation it means.
  static json PortalDownload(const std::string& subdomain, const std::string& dst) {
    return {{"name", "pd-" + subdomain},
            {"portal_subdomain", subdomain},
            {"dst_folder", dst},
            {"effective_time", "2024-01-02T03:04:05Z"}};
  }
  static json AllPortals(const std::string& team, const std::string& dst) {
    return {{"name", "ap-" + team},
            {"team_id", team},
            {"dst_folder", dst},
            {"effective_time", "2024-01-02T03:04:05Z"}};
  }

  // Create bodies of the watched-folder kinds; folders must be absolute.
  static json PortalUpload(const std::string& path) {
    return {{"name", "pu"},
            {"portal_subdomain", "acme"},
            {"path", path},
            {"timeout", 15},
            {"sender_email", "s@example.com"}};
  }
  static json TeamUpload(const std::string& path) {
    // The inner braces around one address make an array of one element, as the API expects.
    return {{"name", "tu"},
            {"team_id", "T1"},
            {"path", path},
            {"timeout", 15},
            {"recipient_emails", {"r@example.com"}}};
  }
  static json PortalStream(const std::string& path) {
    return {{"name", "ps"},
            {"portal_subdomain", "acme"},
            {"path", path},
            {"timeout", 5},
            {"sender_email", "s@example.com"}};
  }
  static json TeamStream(const std::string& path) {
    // An empty list has to be written as json::array(), since empty braces would not give an
    // array.
    return {{"name", "ts"},
            {"team_id", "T1"},
            {"path", path},
            {"timeout", 5},
            {"recipient_emails", json::array()}};
  }

  // The answer without the values that a reload or an import makes anew.
  static json Settings(json a) {
    // These three differ between an automation and its reloaded or imported twin although the
    // settings are equal. Leaving them in would make the comparisons fail.
    for (const char* k : {"id", "creation_time", "last_poll"}) a.erase(k);
    return a;
  }

  // The import answers with a code only, not with the new automation, so a test has to find that
  // one in the list.
  json Import(const std::string& data) {
    auto w =
        Do({.method = "POST", .target = "/api/v1/automations/import", .body = json{{"data", data}}.dump()});
    EXPECT_EQ(w.status, 200) << w.body;
    return Body(w);
  }

  // Reads the store directly, past the manager, to show what is really kept.
  std::vector<std::string> StoredIDs() { return service::testing::StoredAutomationIDs(*AutomationStore()); }
};

// Each watched-folder kind through all its operations: the answers' units, an update stored as
// answered, an export that imports as a second automation of the same settings, and the deletes.
TEST_F(AutomationHandlersTest, WatchedKindsAreCreatedChangedExportedAndDeleted) {
  // created and updated hold just the values worth checking, not the whole answer.
  struct Case {
    std::string kind;
    json create;
    json created;  // values of the create's answer
    json update;
    json updated;  // values of the update's answer
  };
  // Some values come back different from what was sent. The subdomain beta is answered with
  // portal_id P2, taken from the look-up, and a tag with an empty name comes back with its id
  // alone. An absent delete_after is answered as null.
  const Case cases[] = {
      {"portal_upload",
       PortalUpload("/w/pu"),
       {{"timeout", 15},
        {"portal_id", "P1"},
        {"enabled", false},
        {"blacklist", json::array()},
        {"message", ""}},
       {{"path", "/w/pu2"},
        {"timeout", 3},
        {"blacklist", {"*.tmp"}},
        {"portal_subdomain", "beta"},
        {"send_loose_files", true},
        {"package_name_suffix", "-x"},
        {"portal_password", "pw"}},
       {{"path", "/w/pu2"},
        {"timeout", 3},
        {"blacklist", {"*.tmp"}},
        {"portal_id", "P2"},
        {"send_loose_files", true},
        {"package_name_suffix", "-x"},
        {"portal_password", "pw"}}},
      {"team_upload",
       TeamUpload("/w/tu"),
       {{"timeout", 15}, {"delete_after", nullptr}, {"unlimited_storage", false}, {"team_id", "T1"}},
       {{"delete_after", 2},
        {"recipient_emails", json::array()},
        {"download_limit", 4},
        {"download_password", "dpw"},
        {"tag", {{"id", "tag1"}, {"name", ""}}},
        {"teamspace_id", "S1"}},
       {{"delete_after", 2},
        {"recipient_emails", json::array()},
        {"download_limit", 4},
        {"download_password", "dpw"},
        {"tag", {{"id", "tag1"}}},
        {"teamspace_id", "S1"}}},
      {"portal_stream",
       PortalStream("/w/ps"),
       {{"timeout", 5}, {"portal_id", "P1"}, {"whitelist", json::array()}},
       {{"timeout", 60}, {"whitelist", {"*.mov"}}, {"name", "renamed"}, {"upload_priority", 7}},
       {{"timeout", 60}, {"whitelist", {"*.mov"}}, {"name", "renamed"}, {"upload_priority", 7}}},
      {"team_stream",
       [] {
         json b = TeamStream("/w/ts");
         b["delete_after"] = 0;  // an expiration of no length, not none
         b["unlimited_storage"] = true;
         return b;
       }(),
       {{"timeout", 5}, {"delete_after", 0}, {"unlimited_storage", true}},
       {{"path", "/w/ts/deeper"}, {"recipient_emails", {"a@example.com"}}, {"message", "m"}},
       {{"path", "/w/ts/deeper"}, {"recipient_emails", {"a@example.com"}}, {"message", "m"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    json made = Create(c.kind, c.create);
    // Reading a missing key adds it to made as null. The comparison of the whole answer below
    // would then fail, so a missing field does not slip through as a null.
    for (const auto& [k, v] : c.created.items()) EXPECT_EQ(made[k], v) << k;
    // Ten seconds, written as text; the create body has no field for it.
    EXPECT_EQ(made["poll_interval"], "T10.000000S");
    const std::string id = made["id"];
    const std::string path = "/api/v1/automations/" + c.kind + "/" + id;
    // A read straight after the create must give exactly the same answer, id and times included.
    EXPECT_EQ(Body(Do({.target = path})), made);

    auto w = Do({.method = "PUT", .target = path, .body = c.update.dump()});
    // Stops the test here on failure, because the following steps compare against this answer.
    ASSERT_EQ(w.status, 200) << w.body;
    json changed = Body(w);
    for (const auto& [k, v] : c.updated.items()) EXPECT_EQ(changed[k], v) << k;

    // What the answer showed is what is stored.
    Close();
    // Closing and reopening drops what was held in memory; false installs the handlers without
    // config mode.
    Open();
    Install(false);
    SignIn();
    // nullptr means no error. From here on the automations are those read from the store.
    ASSERT_EQ(automations_->LoadAutomations(), nullptr);
    EXPECT_EQ(Settings(Body(Do({.target = path}))), Settings(changed));

    // The export string makes a second automation with a new id and the same settings, though it
    // watches the same folder.
    auto exported = Do({.target = path + "/export"});
    // ASSERT, since the import below needs the data string from this answer.
    ASSERT_EQ(exported.status, 200) << exported.body;
    // The parentheses keep the macro from splitting its arguments at the comma inside the braces.
    EXPECT_EQ(Import(Body(exported)["data"]), (json{{"code", 200}}));
    // The list is grouped by kind, with keys such as "team_stream_automations".
    const json listed = Body(Do({.target = "/api/v1/automations"}))[c.kind + "_automations"];
    // The original and the import. With any other number the search for the new id below would
    // mean nothing.
    ASSERT_EQ(listed.size(), 2u);
    std::string importedID;
    for (const auto& a : listed) {
      EXPECT_EQ(Settings(a), Settings(changed));
      // If the import had kept the original's id, importedID would stay empty and the length check
      // would fail.
      if (a["id"] != id) importedID = a["id"];
    }
    // The text form of a UUID: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(importedID.size(), 36u);

    // Removing both leaves the list and the store empty, so the next kind starts from nothing.
    for (const std::string& gone : {id, importedID}) {
      auto d = Do({.method = "DELETE", .target = "/api/v1/automations/" + c.kind + "/" + gone});
      EXPECT_EQ(d.status, 200) << d.body;
    }
    // A deleted automation is answered like an unknown id, with 400.
    EXPECT_EQ(Do({.target = path}).status, 400);
    // Deletes have to reach the store too, not just the manager's list.
    EXPECT_TRUE(StoredIDs().empty());
  }
}

// Puts one wrong value at a time into an otherwise valid request and checks the status, the code
// and the start of the message. Afterwards it makes sure that the refusals left no trace.
TEST_F(AutomationHandlersTest, RefusalsOfTheWatchedKinds) {
  const std::string puID = Create("portal_upload", PortalUpload("/w/pu"))["id"];
  const std::string tuID = Create("team_upload", TeamUpload("/w/tu"))["id"];
  const std::string tsID = Create("team_stream", TeamStream("/w/ts"))["id"];
  // A download into /w/dl/x gives the loop checks something to find when a case watches /w/dl.
  Create("portal_download", PortalDownload("acme", "/w/dl/x"));
  // Kept for comparison after the refused updates.
  const json tuBefore = Body(Do({.target = "/api/v1/automations/team_upload/" + tuID}));
  const json tsBefore = Body(Do({.target = "/api/v1/automations/team_stream/" + tsID}));
  // Takes the body by value, so the caller gets a changed copy.
  auto with = [](json body, const std::string& key, const json& value) {
    body[key] = value;
    return body;
  };
  struct Case {
    std::string name;
    Call call;
    int status;
    int64_t code;
    std::string message;  // a prefix of the answer's message
  };
  auto post = [](const std::string& kind, const json& body) {
    return Call{.method = "POST", .target = "/api/v1/automations/" + kind, .body = body.dump()};
  };
  auto put = [](const std::string& kind, const std::string& id, const json& body) {
    return Call{.method = "PUT", .target = "/api/v1/automations/" + kind + "/" + id, .body = body.dump()};
  };
  // Folders such as /n1 overlap nothing, so only the rule under test can refuse. The stream over
  // /w/dl conflicts whatever its portal, whereas the upload conflicts because it goes to acme, the
  // portal the download reads from. For the huge timeout, 2^60 minutes are about 6.9e19 seconds,
  // beyond a 64-bit count. The update with timeout 4 also carries a name, to show that the name is
  // not applied either.
  const Case cases[] = {
      {"upload timeout below 1", post("portal_upload", with(PortalUpload("/n1"), "timeout", -5)), 400,
       0x40040, "Timeout must be greater than 0"},
      {"stream timeout below 5", post("team_stream", with(TeamStream("/n2"), "timeout", 4)), 400, 0x40040,
       "Timeout must be greater than or equal to 5"},
      {"timeout beyond a duration", post("team_upload", with(TeamUpload("/n3"), "timeout", int64_t{1} << 60)),
       400, 0x40040, "Timeout is too large"},
      {"unknown portal", post("portal_stream", with(PortalStream("/n4"), "portal_subdomain", "nope")), 404,
       0x50404, "failed to validate portal subdomain: "},
      {"folder inside a watched one", post("team_upload", TeamUpload("/w/pu/sub")), 400, 0x4003E,
       "An existing portal upload automation (pu) already uses the path /w/pu"},
      {"stream over a download", post("portal_stream", PortalStream("/w/dl")), 400, 0x4003E,
       "a portal download automation (pd-acme) already uses this path: /w/dl/x"},
      {"upload to the portal it downloads from", post("portal_upload", PortalUpload("/w/dl")), 400, 0x4003E,
       "a portal download automation (pd-acme) to this portal (acme) already uses this path: /w/dl/x"},
      {"no team of the user's", post("team_stream", with(TeamStream("/n5"), "team_id", "T9")), 400, 0x40045,
       "teamID not found in any of the current user's teams"},
      {"no body",
       {.method = "POST", .target = "/api/v1/automations/team_upload"},
       400,
       0x10001,
       "AutomationData is nil"},
      {"update of another kind", put("portal_upload", tuID, json::object()), 400, 0x4003C,
       "automation is not of type PortalUploadAutomationype: *automations.TeamUploadAutomation"},
      {"get of another kind",
       {.target = "/api/v1/automations/portal_stream/" + tuID},
       400,
       0x40044,
       "automation is not of type PortalStreamAutomation: *automations.TeamUploadAutomation"},
      {"export of another kind",
       {.target = "/api/v1/automations/team_stream/" + puID + "/export"},
       400,
       0x40044,
       "automation is not of type TeamStreamAutomation: *automations.PortalUploadAutomation"},
      {"delete of another kind",
       {.method = "DELETE", .target = "/api/v1/automations/team_upload/" + tsID},
       400,
       0x40044,
       "automation is not of type TeamUploadAutomation: *automations.TeamStreamAutomation"},
      {"delete of an unknown id",
       {.method = "DELETE", .target = "/api/v1/automations/portal_stream/x"},
       400,
       0x4003F,
       "automation not found"},
      // An expiration is a length of time: none is below zero.
      {"negative expiration", post("team_upload", with(TeamUpload("/n6"), "delete_after", -1)), 400, 0x1000B,
       "delete_after is less than zero"},
      {"negative expiration on update", put("team_stream", tsID, {{"delete_after", -3}}), 400, 0x1000B,
       "delete_after is less than zero"},
      {"team without custom expiry", put("team_upload", tuID, {{"team_id", "T2"}, {"delete_after", 1}}), 400,
       0x40049, "custom Expiry is not enabled for the provided team"},
      {"stream update timeout below 5", put("team_stream", tsID, {{"timeout", 4}, {"name", "x"}}), 400,
       0x40040, "Timeout must be greater than or equal to 5"},
      {"update into another folder", put("team_stream", tsID, {{"path", "/w/tu/in"}}), 400, 0x4003E,
       "An existing send automation (tu) already uses the path /w/tu"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = Do(c.call);
    EXPECT_EQ(w.status, c.status) << w.body;
    json b = Body(w);
    EXPECT_EQ(b["code"], c.code) << w.body;
    // rfind with position 0 looks only at the very start, so this tests for a prefix. The rest of
    // a message may vary, for example the cause of a failed look-up.
    EXPECT_EQ(b["message"].get<std::string>().rfind(c.message, 0), 0u) << w.body;
  }
  // The refused updates of the team kinds changed nothing.
  EXPECT_EQ(Body(Do({.target = "/api/v1/automations/team_upload/" + tuID})), tuBefore);
  // The cases send three refused updates with values for this stream: an expiration, a timeout
  // with a name, and a folder.
  EXPECT_EQ(Body(Do({.target = "/api/v1/automations/team_stream/" + tsID})), tsBefore);
  // Three watched-folder automations and one download from the setup; none of the refused creates
  // added another.
  EXPECT_EQ(automations_->GetAutomations().size(), 4u);

  // A portal that came to want metadata forms cannot be switched on; the automation stays off.
  server_.Route("GET", "/v1/portals/P1",
                JSON(200, R"({"id":"P1","name":"acme","subdomain":"acme","form_data_required":true})"));
  // The route for P1 was just replaced, so the portal has changed since the automation was made.
  // The check must ask the service again at the moment of switching on.
  auto w = Do(put("portal_upload", puID, {{"enabled", true}}));
  EXPECT_EQ(w.status, 400) << w.body;
  EXPECT_EQ(Body(w), (json{{"code", 0x5009},
                           {"message",
                            "Specified portal has required metadata forms, which is not supported by upload "
                            "automations."}}));
  // Read back separately, to show that the refused switch did not stick in memory.
  EXPECT_EQ(Body(Do({.target = "/api/v1/automations/portal_upload/" + puID}))["enabled"], false);
  // A change of subdomain alone checks no forms.
  EXPECT_EQ(Do(put("portal_upload", puID, {{"portal_subdomain", "acme"}})).status, 200);
}

// Two creates at once whose automations conflict: the check and the creation are one step, so
// exactly one of them is made.
TEST_F(AutomationHandlersTest, OfTwoConflictingCreatesAtOnceOneWins) {
  // Guards arrived, which the fake service's handler and the test itself both use.
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  // The first two look-ups of the portal wait for each other, so both requests pass it before
  // either checks for a conflict.
  server_.Route("GET", "/v1/subdomains/portals/gate", [&](const test::Request&) {
    std::unique_lock lk(mu);
    // Further look-ups go straight through, so a request that asks for the portal again later is
    // not held. The second arrival wakes the first and finds its own condition already true.
    if (++arrived <= 2) {
      cv.notify_all();
      // Waiting gives up the mutex, which lets the other request in. The limit of ten seconds
      // keeps a broken run from hanging.
      cv.wait_for(lk, std::chrono::seconds(10), [&] { return arrived >= 2; });
    }
    return JSON(200, R"({"id":"P5","name":"gate","subdomain":"gate"})");
  });
  // The same portal under its id, for look-ups that do not go by subdomain.
  server_.Route("GET", "/v1/portals/P5", JSON(200, R"({"id":"P5","name":"gate","subdomain":"gate"})"));
  // Both requests must ask for the portal "gate", otherwise they would not meet at the look-up.
  auto at = [](json body, const std::string& path) {
    body["portal_subdomain"] = "gate";
    body["path"] = path;
    return body;
  };
  struct Case {
    std::string name;
    std::string kind1;
    json body1;
    std::string kind2;
    json body2;
  };
  // The pairs conflict for different reasons: a watched folder inside another, a download that
  // writes into a streamed folder, and two spellings of /c3/w3. The last one would pass if paths
  // were compared as plain text.
  const Case cases[] = {
      {"overlapping watched folders", "portal_upload", at(PortalUpload(""), "/c1"), "portal_stream",
       at(PortalStream(""), "/c1/sub")},
      {"a download into a stream folder", "portal_download", PortalDownload("gate", "/c2/in"),
       "portal_stream", at(PortalStream(""), "/c2")},
      {"one folder spelled two ways", "portal_upload", at(PortalUpload(""), "/c3//w3"), "portal_stream",
       at(PortalStream(""), "/c3/w3/./")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lk(mu);
      // Reset for each pair; a leftover count would let the requests through without meeting.
      arrived = 0;
    }
    // The winner of an earlier pair stays, so the count is compared with this value and not with a
    // fixed number.
    const size_t before = automations_->GetAutomations().size();
    // launch::async forces a thread of its own. A deferred call would run only at get(), after the
    // second request had already waited alone.
    auto first = std::async(std::launch::async, [&] {
      return Do({.method = "POST", .target = "/api/v1/automations/" + c.kind1, .body = c.body1.dump()});
    });
    auto second = Do({.method = "POST", .target = "/api/v1/automations/" + c.kind2, .body = c.body2.dump()});
    // Waits for the first request, so both answers are complete before they are compared.
    auto one = first.get();
    // Either request may win, so the statuses are compared without regard to order.
    std::multiset<int> statuses{one.status, second.status};
    EXPECT_EQ(statuses, (std::multiset<int>{200, 400})) << one.body << second.body;
    const auto& refused = one.status == 400 ? one : second;
    // The loser must fail because of the conflict, not for some other reason that also gives 400.
    EXPECT_EQ(Body(refused)["code"], 0x4003E) << refused.body;
    EXPECT_EQ(automations_->GetAutomations().size(), before + 1);
  }
}

// Follows the two download kinds from creation through update, reload and listing to deletion.
TEST_F(AutomationHandlersTest, DownloadKindsAreCreatedReadChangedAndDeleted) {
  json pd = Create("portal_download", PortalDownload("acme", "/dl/acme"));
  EXPECT_EQ(pd["portal_id"], "P1");
  EXPECT_EQ(pd["create_package_folder"], true);  // absent: true
  EXPECT_EQ(pd["enabled"], false);
  EXPECT_EQ(pd["download_priority"], 0);
  EXPECT_EQ(pd["poll_interval"], "T10.000000S");
  EXPECT_EQ(pd["id"].get<std::string>().size(), 36u);

  json ap = Create("all_portals_download", AllPortals("T1", "/dl/all"));
  EXPECT_EQ(ap["create_package_folder"], true);
  // Like create_package_folder, this is not in the body and defaults to true.
  EXPECT_EQ(ap["create_portal_subfolder"], true);
  EXPECT_EQ(ap["team_id"], "T1");

  const std::string pdPath = "/api/v1/automations/portal_download/" + pd["id"].get<std::string>();
  const std::string apPath = "/api/v1/automations/all_portals_download/" + ap["id"].get<std::string>();
  // The create's answer and a later read must agree in full.
  EXPECT_EQ(Body(Do({.target = pdPath})), pd);

  // An empty update saves the automation unchanged.
  auto same = Do({.method = "PUT", .target = pdPath, .body = "{}"});
  EXPECT_EQ(same.status, 200) << same.body;
  // The whole answer is compared, so an absent field that was reset to its default would show up
  // here.
  EXPECT_EQ(Body(same), pd);

  // Switches create_package_folder to false, against its default, so the reload below can tell a
  // stored false from a missing value.
  auto changed =
      Do({.method = "PUT",
          .target = pdPath,
          .body = R"({"name":"renamed","portal_subdomain":"beta","enabled":true,"download_priority":3,
                                "create_package_folder":false})"});
  ASSERT_EQ(changed.status, 200) << changed.body;
  // The body named only the subdomain; the new id comes from the look-up of beta.
  EXPECT_EQ(Body(changed)["portal_id"], "P2");
  EXPECT_EQ(Body(changed)["enabled"], true);
  auto apChanged =
      Do({.method = "PUT", .target = apPath, .body = R"({"team_id":"T9","dst_folder":"/dl/9"})"});
  ASSERT_EQ(apChanged.status, 200) << apChanged.body;
  // The update takes T9 although the fake service answers 404 for that team.
  EXPECT_EQ(Body(apChanged)["team_id"], "T9");

  // What the answers showed is what is stored.
  Close();
  Open();
  // The handlers are set up anew, so the values read below come from the store and not from the
  // objects changed above.
  Install(false);
  ASSERT_EQ(automations_->LoadAutomations(), nullptr);
  json reread = Body(Do({.target = pdPath}));
  EXPECT_EQ(reread["name"], "renamed");
  EXPECT_EQ(reread["portal_subdomain"], "beta");
  EXPECT_EQ(reread["create_package_folder"], false);
  EXPECT_EQ(reread["download_priority"], 3);
  EXPECT_EQ(Body(Do({.target = apPath}))["dst_folder"], "/dl/9");

  auto listed = Body(Do({.target = "/api/v1/automations"}));
  EXPECT_EQ(listed["portal_download_automations"].size(), 1u);
  EXPECT_EQ(listed["all_portals_download_automations"].size(), 1u);

  auto deleted = Do({.method = "DELETE", .target = pdPath});
  EXPECT_EQ(deleted.status, 200);
  // Compared as raw text because the closing newline belongs to the answer and would be lost in
  // parsing.
  EXPECT_EQ(deleted.body, "{\"code\":200}\n");
  auto gone = Do({.target = pdPath});
  EXPECT_EQ(gone.status, 400);
  EXPECT_EQ(Body(gone), (json{{"code", kCodeNotFound}, {"message", "automation not found"}}));
  // Exactly the other automation is left in the store: the delete removed one row and no more.
  EXPECT_EQ(StoredIDs(), (std::vector<std::string>{ap["id"]}));
}

// Covers the refusals that the two download kinds share: wrong kind, unknown id, missing body,
// unknown portal and duplicates.
TEST_F(AutomationHandlersTest, RefusalsOfTheSharedPattern) {
  const std::string pdID = Create("portal_download", PortalDownload("acme", "/dl"))["id"];
  // Two automations of different kinds, so each id can serve as the wrong kind for the other's
  // operations.
  const std::string apID = Create("all_portals_download", AllPortals("T1", "/dl2"))["id"];
  struct Case {
    std::string name;
    Call call;
    int status;
    int64_t code;
    std::string message;  // a prefix of the answer's message
  };
  // The duplicates use new folders, /y and /z, so it is the same portal or team that refuses them,
  // not the folder. An update of the wrong kind gives 0x4003C, while get and delete give 0x40044.
  // An unknown portal keeps the service's 404, and an empty subdomain on update ends in 500.
  const Case cases[] = {
      {"update of another kind",
       {.method = "PUT", .target = "/api/v1/automations/portal_download/" + apID, .body = "{}"},
       400,
       0x4003C,
       "automation is not of portal download type: *automations.AllPortalsDownloadAutomation"},
      {"get of another kind",
       {.target = "/api/v1/automations/all_portals_download/" + pdID},
       400,
       0x40044,
       "automation is not of type AllPortalsDownloadAutomation: *automations.PortalDownloadAutomation"},
      {"delete of another kind",
       {.method = "DELETE", .target = "/api/v1/automations/portal_download/" + apID},
       400,
       0x40044,
       "automation is not of type PortalDownloadAutomation: *automations.AllPortalsDownloadAutomation"},
      {"update of an unknown id",
       {.method = "PUT", .target = "/api/v1/automations/portal_download/x", .body = "{}"},
       400,
       kCodeNotFound,
       "automation not found"},
      {"create without a body",
       {.method = "POST", .target = "/api/v1/automations/all_portals_download"},
       400,
       0x10001,
       "AutomationData is nil"},
      {"unknown portal",
       {.method = "POST",
        .target = "/api/v1/automations/portal_download",
        .body = PortalDownload("nope", "/x").dump()},
       404,
       0x50404,
       "failed to validate portal subdomain: "},
      {"second automation of one portal",
       {.method = "POST",
        .target = "/api/v1/automations/portal_download",
        .body = PortalDownload("acme", "/y").dump()},
       400,
       0x4003E,
       "Duplicate portal download automation for portal P1"},
      {"second automation of one team",
       {.method = "POST",
        .target = "/api/v1/automations/all_portals_download",
        .body = AllPortals("T1", "/z").dump()},
       400,
       0x4003E,
       "Duplicate all portals download automation for teamID T1"},
      {"empty subdomain on update",
       {.method = "PUT",
        .target = "/api/v1/automations/portal_download/" + pdID,
        .body = R"({"portal_subdomain":""})"},
       500,
       0x10009,
       "failed to update portal subdomain: Portal subdomain is required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = Do(c.call);
    EXPECT_EQ(w.status, c.status) << w.body;
    json b = Body(w);
    EXPECT_EQ(b["code"], c.code) << w.body;
    // Compares the start only, because a failed look-up adds its own cause after the prefix.
    EXPECT_EQ(b["message"].get<std::string>().rfind(c.message, 0), 0u) << w.body;
  }
  // The two from the setup, neither deleted by the wrong kind's operation nor joined by a
  // duplicate.
  EXPECT_EQ(automations_->GetAutomations().size(), 2u);
}

// Config mode refuses create, update and delete but leaves reading open.
TEST_F(AutomationHandlersTest, ConfigModeClosesOnlyTheChanges) {
  const std::string pdID = Create("portal_download", PortalDownload("acme", "/dl"))["id"];
  // Installs the handlers again with config mode on; the automation made before is still there to
  // be read.
  Install(true);
  // The create and the empty update would succeed without config mode, so nothing but the guard
  // can refuse them. The delete of an unknown id would otherwise give 400.
  const Call closed[] = {
      {.method = "POST",
       .target = "/api/v1/automations/portal_download",
       .body = PortalDownload("beta", "/b").dump()},
      {.method = "PUT", .target = "/api/v1/automations/portal_download/" + pdID, .body = "{}"},
      {.method = "DELETE",
       .target = "/api/v1/automations/all_portals_download/unknown"},  // the guard comes first
  };
  for (const auto& c : closed) {
    auto w = Do(c);
    // 422 marks a refusal by config mode, apart from the 400 of a wrong request.
    EXPECT_EQ(w.status, 422) << c.target;
    EXPECT_EQ(Body(w)["code"], 0x4004E);
  }
  // Reads go through with the same handlers that have just refused the changes.
  EXPECT_EQ(Do({.target = "/api/v1/automations/portal_download/" + pdID}).status, 200);
  EXPECT_EQ(Do({.target = "/api/v1/automations"}).status, 200);
}

TEST_F(AutomationHandlersTest, TheListHasSixArraysInIdOrder) {
  auto empty = Do({.target = "/api/v1/automations"});
  // Raw text, to fix the order of the keys and to show that a kind without automations gives an
  // empty array, not null or a missing key.
  EXPECT_EQ(empty.body,
            R"({"all_portals_download_automations":[],"portal_download_automations":[],)"
            R"("portal_stream_automations":[],"portal_upload_automations":[],"team_stream_automations":[],)"
            R"("team_upload_automations":[]})"
            "\n");
  std::vector<std::string> ids;
  // One automation per team avoids the rule against duplicates; sharing the folder /d is no
  // conflict for this kind.
  for (const char* team : {"T1", "T2", "T3"})
    ids.push_back(Create("all_portals_download", AllPortals(team, "/d"))["id"]);
  // The ids are random, so the order of creation says nothing about their order. Sorting them
  // gives the order the list must have.
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> listed;
  const json all = Body(Do({.target = "/api/v1/automations"}));
  for (const auto& a : all["all_portals_download_automations"]) listed.push_back(a["id"]);
  // Checks order and completeness at once.
  EXPECT_EQ(listed, ids);
}

// An update that is under way when the automation is deleted does not bring it back.
TEST_F(AutomationHandlersTest, AnUpdateAfterADeleteStoresNothing) {
  std::mutex mu;
  std::condition_variable cv;
  // looking tells the test that the update has reached the look-up; deleted tells the look-up that
  // it may answer.
  bool looking = false, deleted = false;
  server_.Route("GET", "/v1/subdomains/portals/slow", [&](const test::Request&) {
    std::unique_lock lk(mu);
    looking = true;
    cv.notify_all();
    // Releases the mutex while waiting, so the test can set deleted.
    cv.wait_for(lk, std::chrono::seconds(10), [&] { return deleted; });
    return JSON(200, R"({"id":"P3","subdomain":"slow"})");
  });
  server_.Route("GET", "/v1/portals/P3", JSON(200, R"({"id":"P3","subdomain":"slow"})"));

  // The three kinds with a portal, since it is the look-up of a new subdomain that holds the
  // update in the middle.
  const std::pair<std::string, json> cases[] = {
      {"portal_download", PortalDownload("acme", "/dl")},
      {"portal_upload", PortalUpload("/up")},
      {"portal_stream", PortalStream("/st")},
  };
  for (const auto& [kind, body] : cases) {
    SCOPED_TRACE(kind);
    {
      std::lock_guard lk(mu);
      // Flags left from the kind before would let the delete come too early and the look-up pass
      // at once.
      looking = deleted = false;
    }
    // Created with the subdomain acme, so the create does not touch the slow route.
    const std::string path =
        "/api/v1/automations/" + kind + "/" + Create(kind, body)["id"].get<std::string>();
    // Runs on its own thread, because the request does not return until the look-up is released.
    auto update = std::async(std::launch::async, [&] {
      return Do({.method = "PUT", .target = path, .body = R"({"portal_subdomain":"slow","name":"late"})"});
    });
    {
      std::unique_lock lk(mu);
      // Without this the delete might come before the update had found the automation, which would
      // test an unknown id instead.
      ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return looking; }));
    }
    // Has to finish while the update still waits. A delete that waited for the update would let
    // the look-up run into its limit, and the update would then save first and answer 200.
    EXPECT_EQ(Do({.method = "DELETE", .target = path}).status, 200);
    {
      std::lock_guard lk(mu);
      deleted = true;
    }
    cv.notify_all();
    auto w = update.get();
    EXPECT_EQ(w.status, 500) << w.body;
    // The message shows that it was the save that failed, not the look-up or the search for the
    // automation at the start.
    EXPECT_EQ(Body(w)["message"], "failed to save updated automation: automation not found");
    // Neither the store nor the manager's list may have the automation again.
    EXPECT_TRUE(StoredIDs().empty());
    EXPECT_TRUE(automations_->GetAutomations().empty());
  }
}

// Goes through the ways an import string can be refused, then imports the same string successfully
// once nothing stands in its way.
TEST_F(AutomationHandlersTest, ImportRefusals) {
  const std::string pdID = Create("portal_download", PortalDownload("acme", "/dl"))["id"];
  // Taken while the automation exists and used again after its deletion, so the string must carry
  // the settings itself.
  const std::string data =
      Body(Do({.target = "/api/v1/automations/portal_download/" + pdID + "/export"}))["data"];
  struct Case {
    std::string name;
    // No value sends no body at all, which is a different refusal from an empty data text.
    std::optional<std::string> body;
    int status;
    int64_t code;
  };
  // Unreadable text and an unknown source have separate codes. The duplicate keeps the code
  // 0x4003E that a create would give, but with status 500 instead of 400.
  const Case cases[] = {
      {"no body", std::nullopt, 400, 0x10001},
      {"empty text", json{{"data", ""}}.dump(), 400, 0x4005E},
      {"not base64", json{{"data", "%%%"}}.dump(), 400, 0x4005E},
      {"an unknown source", json{{"data", "eyJzb3VyY2UiOiJ4In0="}}.dump(), 400, 0x4005F},  // {"source":"x"}
      // The manager's rule of one portal download automation per portal holds for imports too.
      {"a second download of one portal", json{{"data", data}}.dump(), 500, 0x4003E},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = Do({.method = "POST", .target = "/api/v1/automations/import", .body = c.body});
    EXPECT_EQ(w.status, c.status) << w.body;
    EXPECT_EQ(Body(w)["code"], c.code) << w.body;
  }
  // Still the one from the start; no refused import was added.
  EXPECT_EQ(automations_->GetAutomations().size(), 1u);

  // Imports work while a provisioning file is in force.
  ASSERT_EQ(Do({.method = "DELETE", .target = "/api/v1/automations/portal_download/" + pdID}).status, 200);
  // The original was deleted just before, otherwise the rule of one download per portal would
  // refuse the import again.
  Install(true);
  // Config mode is on here, and the operation that closes creates, updates and deletes leaves
  // imports open.
  EXPECT_EQ(Import(data), (json{{"code", 200}}));
  // The imported automation has taken the place of the deleted one.
  EXPECT_EQ(automations_->GetAutomations().size(), 1u);
}
}  // namespace
}  // namespace vusk::restapi::handlers
