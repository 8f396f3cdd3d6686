/*
 * Runs Provision on YAML text against a scripted HTTP server and checks what it leaves in memory
 * and in the stores. The fixture answers the sign-in, portal and team requests, and its helpers
 * read the session token and automation ids from both places, so a test can compare the two. Tests
 * first provision, then often restart, which drops the state in memory and loads the stored one,
 * and provision again to see which automations keep their ids. The failure cases set up earlier
 * state first and expect it back unchanged after Provision returns an error. A last test calls the
 * schedule conversion directly.
 */
#include "service/provision.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <tuple>

#include "engine/automations/all_portals_download.h"
#include "engine/automations/kinds.h"
#include "engine/automations/portal_download.h"
#include "engine/automations/portal_upload.h"
#include "engine/automations/storage.h"
#include "engine/automations/stream.h"
#include "engine/automations/team_upload.h"
#include "engine/session/storage.h"
#include "service/automations_test_helpers.h"
#include "service/test_fixture.h"

namespace vusk::service {
namespace {

using nlohmann::json;
using testing::JSON;
using testing::TokenExpiringAt;

// The server's sign-in reply carries this token, while the failure cases store the earlier one
// beforehand. The two differ in expiry, so comparing tokens tells which session is in place.
std::string ProvisionedToken() { return TokenExpiringAt(2000000000); }
std::string EarlierToken() { return TokenExpiringAt(1900000000); }

// A parse error is recorded with EXPECT, because gtest's ASSERT macros cannot be used in a
// function that returns a value. The test then goes on with whatever config came back.
yml::Config Parse(const std::string& text) {
  auto [cfg, err] = yml::ParseConfigText(text, "test.yml");
  EXPECT_EQ(err, nullptr) << base::Message(err);
  return cfg;
}

// Holds exactly one automation of each of the six kinds, which Only() and the count of 6 rely on.
// The four rate limits differ from each other (1000, 2000, 300, 400), so a mixed-up direction or
// interface shows. Some entries leave out "enabled" to exercise its default, and the team upload's
// tag has both an id and a name to show that the id wins.
const char* const kFullFile = R"(
auth:
  email: a@example.com
  password: pw
settings:
  global_upload_rate_limit:
    enabled: true
    rate_limit_bps: 1000
    schedule_enabled: true
    schedule:
      mon: {enabled: true, start: "09:00", end: "17:00"}
  global_download_rate_limit: {enabled: true, rate_limit_bps: 2000}
  interface_upload_rate_limits:
    "aa:bb": {enabled: true, rate_limit_bps: 300}
  interface_download_rate_limits:
    "aa:bb": {enabled: false, rate_limit_bps: 400}
  fifo_mode: {enabled: true, active_download_count: 2, active_upload_count: 3}
  disk_write_mode:
    calibration_mode: 1
    manual_write_modes: {disk1: 1}
portal_download_automations:
  - name: pd
    portal_subdomain: acme
    destination_folder: /dl/acme
    create_package_folder: true
    effective_time: "2024-01-02T03:04:05Z"
all_portals_download_automations:
  - name: ap
    team_id: T1
    destination_folder: /dl/all
    effective_time: "2024-01-02T03:04:05Z"
    enabled: false
    priority: 4
portal_upload_automations:
  - name: pu
    portal_subdomain: acme
    path: /w/up
    sender_email: s@example.com
    timeout: 2
    blacklist: ["*.tmp"]
    priority: 3
team_upload_automations:
  - name: tu
    team_id: T1
    teamspace_id: S1
    path: /w/tu
    timeout: 1
    recipient_emails: [r@example.com]
    delete_after: 2
    download_password: dpw
    send_loose_files: true
    tag: {id: tag1, name: ignored}
portal_stream_automations:
  - name: ps
    portal_subdomain: acme
    path: /w/ps
    sender_email: s@example.com
    timeout: 1
    whitelist: ["*.mov"]
    enabled: false
team_stream_automations:
  - name: ts
    team_id: T1
    path: /w/ts
    timeout: 3
    recipient_emails: []
    download_limit: 5
    unlimited_storage: true
    tag: {name: night}
)";

// Keeps the state between Provision calls within one test, and adds helpers that look at the
// running objects and at the stores separately. A change that reaches only one of the two is
// thereby noticed.
class ProvisionTest : public testing::ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    // Stored automations are loaded before any Provision call, here and after each reopening,
    // because provisioning matches the file against the automations already present.
    ASSERT_EQ(automations_->LoadAutomations(), nullptr);
    const std::string login =
        json{{"token", ProvisionedToken()}, {"user", {{"id", "u1"}, {"email", "a@example.com"}}}}.dump();
    server_.Route("POST", "/v1/auth", JSON(200, login));
    // The file names a portal by subdomain, while automations hold its id. These routes turn
    // "acme" into "P1", both when looked up by subdomain and when fetched by id.
    const std::string portal = R"({"id":"P1","subdomain":"acme"})";
    server_.Route("GET", "/v1/subdomains/portals/acme", JSON(200, portal));
    server_.Route("GET", "/v1/portals/P1", JSON(200, portal));
    // T1 is the only team the server lists. A file entry with team T9 therefore makes the team
    // stream creation fail, which one of the failure cases uses.
    const json team = {{"id", "T1"},
                       {"custom_expiry_enabled", true},
                       {"policy",
                        {{"rules", json::array({{{"key", "create_uploads"}, {"value", "true"}},
                                                {{"key", "manage_tags"}, {"value", "true"}}})}}}};
    server_.Route("GET", "/v1/user/teams/T1", JSON(200, team.dump()));
    server_.Route("GET", "/v1/user/teams", JSON(200, json::array({team}).dump()));
  }

  // A restart: the stored session and automations come back as the entry point loads them.
  void Restart() {
    // Closing and opening drops the objects in memory, so whatever is seen afterwards came from
    // disk. Pointers to automations taken before this belong to the earlier run.
    Close();
    Open();
    // Having no stored session is accepted, since a test may provision a file without an auth
    // section. Any other error fails. An ASSERT here ends only this helper, not the calling test.
    if (auto err = account_->LoadSession(); err != errors::ErrDatabaseNotFound) {
      ASSERT_EQ(err, nullptr);
    }
    ASSERT_EQ(automations_->LoadAutomations(), nullptr);
  }

  // Reads the row kept under the server's base URL, not the session in use. A load error gives an
  // empty string, which equals neither test token.
  std::string StoredToken() {
    auto [stored, err] = SessionStore()->LoadSession(server_.BaseURL());
    return err ? "" : stored->Token();
  }
  // Empty when there is no session or when it is not a user session, since the cast then gives
  // null. An API key session left behind by a failed provisioning would thus not pass for the
  // earlier sign-in.
  std::string CurrentToken() {
    auto s = std::dynamic_pointer_cast<const session::UserSession>(account_->GetSession());
    return s ? s->Token() : "";
  }
  // Keeps the order of GetAutomations, which matters to callers: they compare the list with the
  // stored ids element by element.
  std::vector<std::string> IDs() {
    std::vector<std::string> ids;
    for (const auto& a : automations_->GetAutomations()) ids.push_back(a->ID());
    return ids;
  }
  std::vector<std::string> StoredIDs() { return testing::StoredAutomationIDs(*AutomationStore()); }
  // Finds the single automation of type K by trying a cast on each one. None gives null, so
  // callers check before dereferencing where absence is possible.
  template <class K>
  std::shared_ptr<K> Only() {
    std::shared_ptr<K> found;
    for (const auto& a : automations_->GetAutomations()) {
      if (auto k = std::dynamic_pointer_cast<K>(a)) {
        // The first match finds this still null. A second match records a failure, and the later
        // automation is the one returned.
        EXPECT_EQ(found, nullptr) << "two of one kind";
        found = k;
      }
    }
    return found;
  }
};

// Goes through three stages on one database: the first provisioning, a restart with edits that
// must not count as changes, and then single edits that must each replace one automation.
TEST_F(ProvisionTest, AFullFileIsAppliedAndAgainChangesNothing) {
  // Made through the local API earlier and absent from the file: deleted.
  ASSERT_EQ(automations_
                ->Create<automations::AllPortalsDownloadKind>({.id = "old",
                                                               .name = "old",
                                                               .teamID = "T0",
                                                               .destination = "/old",
                                                               .effectiveTime = base::Time::Now(),
                                                               .createPackageFolder = true,
                                                               .createPortalSubfolder = true,
                                                               .enabled = false,
                                                               .priority = 0})
                .err,
            nullptr);
  const yml::Config cfg = Parse(kFullFile);
  ASSERT_EQ(automations_->Provision(Ctx(), cfg), nullptr);

  EXPECT_EQ(CurrentToken(), ProvisionedToken());
  EXPECT_EQ(StoredToken(), ProvisionedToken());

  auto [up, upFound] = settings_->UploadRateLimit("");
  ASSERT_TRUE(upFound);
  EXPECT_EQ(up->BitsPerSec(), 1000);
  EXPECT_TRUE(up->Enabled());
  EXPECT_TRUE(up->ScheduleEnabled());
  ASSERT_NE(up->Schedule(), nullptr);
  // The file gives Monday only, and the conversion leaves the other six days absent. Tuesday being
  // present below shows that absent days are filled from the schedule already held, not cleared.
  EXPECT_EQ(up->Schedule()->Mon,
            (settings::RateLimitScheduleDay{.Enabled = true, .Start = "09:00", .End = "17:00"}));
  EXPECT_TRUE(up->Schedule()->Tue.has_value()) << "the other days keep the stored schedule";
  EXPECT_EQ(settings_->DownloadRateLimit("").first->BitsPerSec(), 2000);
  EXPECT_EQ(settings_->UploadRateLimit("aa:bb").first->BitsPerSec(), 300);
  EXPECT_FALSE(settings_->DownloadRateLimit("aa:bb").first->Enabled());
  auto fifo = settings_->FIFOModeStatus();
  EXPECT_TRUE(fifo.Enabled);
  EXPECT_EQ(fifo.ActiveDownloadCount, 2u);
  EXPECT_EQ(fifo.ActiveUploadCount, 3u);
  EXPECT_EQ(settings_->DiskWriteCalibrationMode(), 1u);
  EXPECT_EQ(settings_->ManualDiskWriteMode("disk1"), (std::pair<settings::DiskWriteMode, bool>{1, true}));

  auto pd = Only<automations::PortalDownloadAutomation>();
  ASSERT_NE(pd, nullptr);
  EXPECT_EQ(pd->Name(), "pd");
  // The file said "acme"; P1 is the id the server gave for that subdomain.
  EXPECT_EQ(pd->PortalID(), "P1");
  EXPECT_EQ(pd->Destination(), "/dl/acme");
  EXPECT_TRUE(pd->Enabled());  // absent: enabled
  EXPECT_EQ(pd->EffectiveTime().FormatRFC3339(), "2024-01-02T03:04:05Z");
  auto ap = Only<automations::AllPortalsDownloadAutomation>();
  ASSERT_NE(ap, nullptr);
  EXPECT_EQ(ap->TeamID(), "T1");
  EXPECT_FALSE(ap->Enabled());
  EXPECT_EQ(ap->DownloadPriority(), 4);

  using namespace std::chrono_literals;
  auto pu = Only<automations::PortalUploadAutomation>();
  ASSERT_NE(pu, nullptr);
  const auto puRec = pu->Record();
  // The file has no password for this upload, and the record holds that as an empty string.
  // Setting one later counts as a change.
  EXPECT_EQ(std::tie(puRec.name, puRec.directory, puRec.portalID, puRec.senderEmail, puRec.portalPassword),
            std::make_tuple("pu", "/w/up", "P1", "s@example.com", ""));
  EXPECT_TRUE(puRec.enabled);  // absent: enabled
  EXPECT_EQ(puRec.priority, 3);
  EXPECT_EQ(puRec.blacklist, std::vector<std::string>{"*.tmp"});
  EXPECT_EQ(puRec.timeout, 2min);
  auto tu = Only<automations::TeamUploadAutomation>();
  ASSERT_NE(tu, nullptr);
  const auto tuRec = tu->Record();
  EXPECT_EQ(std::tie(tuRec.teamID, tuRec.teamspaceID, tuRec.linkPassword),
            std::make_tuple("T1", "S1", "dpw"));
  EXPECT_EQ(tuRec.recipientEmails, std::vector<std::string>{"r@example.com"});
  // The file's delete_after is in days: 2 becomes 48 hours. The timeouts are in minutes, so 1
  // becomes 1min.
  EXPECT_EQ(tuRec.packageExpiration, 48h);
  EXPECT_TRUE(tuRec.sendLooseFiles);
  EXPECT_FALSE(tuRec.deleteFilesAfterUpload);
  EXPECT_EQ(tuRec.timeout, 1min);
  ASSERT_TRUE(tuRec.tag.has_value());
  EXPECT_EQ(std::tie(tuRec.tag->ID, tuRec.tag->Name), std::make_tuple("tag1", "")) << "the id alone";
  auto ps = Only<automations::PortalStreamAutomation>();
  ASSERT_NE(ps, nullptr);
  EXPECT_EQ(ps->Timeout(), 1min) << "a stream's timeout is in minutes in the file too";
  EXPECT_EQ(ps->Whitelist(), std::vector<std::string>{"*.mov"});
  EXPECT_FALSE(ps->Enabled());
  auto ts = Only<automations::TeamStreamAutomation>();
  ASSERT_NE(ts, nullptr);
  EXPECT_EQ(ts->Timeout(), 3min);
  EXPECT_EQ(ts->LinkAccessLimit(), 5);
  EXPECT_TRUE(ts->UnlimitedStorage());
  // Without delete_after the expiration stays absent instead of becoming zero.
  EXPECT_EQ(ts->PackageExpiration(), std::nullopt);
  const auto tag = ts->Tag();
  ASSERT_TRUE(tag.has_value());
  EXPECT_EQ(std::tie(tag->ID, tag->Name), std::make_tuple("", "night"));

  const auto ids = IDs();
  // One for each entry of the file. The automation "old" is no longer among them, and the next
  // check shows it has left the store too.
  EXPECT_EQ(ids.size(), 6u);
  EXPECT_EQ(StoredIDs(), ids);

  // The next start with the same file keeps every automation as it is, ids included; a changed
  // priority, teamspace, storage flag or tag alone does not count as a change.
  Restart();
  // Edits go into a copy, because the unedited cfg is the baseline for the single edits further
  // down.
  yml::Config again = cfg;
  again.AllPortalsDownloadAutomations[0].Priority = 9;
  again.PortalUploadAutomations[0].Priority = 9;
  again.TeamUploadAutomations[0].TeamspaceID = "S2";
  again.TeamUploadAutomations[0].Tag = yml::TagPartial{.ID = "other", .Name = std::nullopt};
  again.TeamStreamAutomations[0].UnlimitedStorage = false;
  ASSERT_EQ(automations_->Provision(Ctx(), again), nullptr);
  EXPECT_EQ(IDs(), ids);
  // The kept automation also keeps its old values: the file now says 9, but 4 remains. An edit to
  // such a key alone has no effect on an automation that already matches.
  EXPECT_EQ(Only<automations::AllPortalsDownloadAutomation>()->DownloadPriority(), 4);
  EXPECT_EQ(Only<automations::TeamUploadAutomation>()->TeamspaceID(), "S1");

  // Each key that takes part in matching, changed, makes the automation anew.
  struct Change {
    std::string name;
    std::function<void(yml::Config&)> change;
  };
  // The edits cover different ways a key can differ: a value set where there was none, a list
  // emptied, an optional removed, and a number or flag changed. Each touches one automation, so
  // exactly one id may change.
  const Change changes[] = {
      {"a portal upload's password",
       [](yml::Config& c) { c.PortalUploadAutomations[0].PortalPassword = "x"; }},
      {"a portal upload's list", [](yml::Config& c) { c.PortalUploadAutomations[0].Blacklist.clear(); }},
      {"a team upload's expiration", [](yml::Config& c) { c.TeamUploadAutomations[0].DeleteAfter.reset(); }},
      {"a team upload's recipients",
       [](yml::Config& c) { c.TeamUploadAutomations[0].RecipientEmails.clear(); }},
      {"a portal stream's timeout", [](yml::Config& c) { c.PortalStreamAutomations[0].Timeout = 2; }},
      {"a team stream's download limit",
       [](yml::Config& c) { c.TeamStreamAutomations[0].DownloadLimit.reset(); }},
      {"a team stream's enabled", [](yml::Config& c) { c.TeamStreamAutomations[0].Enabled = false; }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    yml::Config changed = cfg;
    c.change(changed);
    // Read afresh on each pass, because returning to cfg at the end of the previous pass made the
    // edited automation anew and so gave it another id.
    const auto before = IDs();
    ASSERT_EQ(automations_->Provision(Ctx(), changed), nullptr);
    const auto after = IDs();
    ASSERT_EQ(after.size(), 6u);
    std::vector<std::string> kept;
    // set_intersection needs both lists in ascending order, so this relies on GetAutomations
    // giving the ids sorted. With 6 before and 6 after, 5 in common means one was replaced and the
    // others were left alone.
    std::set_intersection(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(kept));
    EXPECT_EQ(kept.size(), 5u) << "one automation made anew";
    // Restores the baseline, so that the next edit is again the only difference between the file
    // and the stored automations.
    ASSERT_EQ(automations_->Provision(Ctx(), cfg), nullptr);  // and back
  }
}

// An offset of +00:00 names the same instant as "Z", but the text is not in the form that can
// match. Such an automation is replaced at each provisioning, even with an unchanged file.
TEST_F(ProvisionTest, AnEffectiveTimeWithANumericOffsetNeverMatches) {
  const yml::Config cfg = Parse(R"(
portal_download_automations:
  - {name: pd, portal_subdomain: acme, destination_folder: /dl, effective_time: "2024-01-02T03:04:05+00:00"}
)");
  ASSERT_EQ(automations_->Provision(Ctx(), cfg), nullptr);
  const auto first = IDs();
  ASSERT_EQ(first.size(), 1u);
  Restart();
  ASSERT_EQ(automations_->Provision(Ctx(), cfg), nullptr);
  ASSERT_EQ(IDs().size(), 1u);
  EXPECT_NE(IDs(), first) << "deleted and made anew";

  EXPECT_TRUE(
      effectiveTimeMatches("2024-01-02T03:04:05Z", *base::Time::ParseRFC3339("2024-01-02T03:04:05Z")));
  // 04:04:05+01:00 is the same instant as 03:04:05Z, yet it does not match: the stored time has to
  // be in UTC as well, not merely equal as an instant.
  EXPECT_FALSE(
      effectiveTimeMatches("2024-01-02T03:04:05Z", *base::Time::ParseRFC3339("2024-01-02T04:04:05+01:00")));
  // Unreadable text gives false, even against a default-constructed time, so a failed parse is not
  // taken for an empty time.
  EXPECT_FALSE(effectiveTimeMatches("not a time", base::Time()));
}

// A failed provisioning leaves the sign-in, its stored row, the limits and the automations as
// they were before it began.
TEST_F(ProvisionTest, AFailingStepLeavesEverythingAsBefore) {
  // Ends inside the settings mapping, so a case can append another setting indented by two spaces,
  // as the FIFO case does. Automation lists start at the left margin and close the mapping.
  const std::string limitsAndSignIn = R"(
auth: {email: a@example.com, password: pw}
settings:
  global_upload_rate_limit: {enabled: true, rate_limit_bps: 1000}
  global_download_rate_limit: {enabled: true, rate_limit_bps: 2000, schedule: {sun: {enabled: true, start: "01:00", end: "02:00"}}}
  interface_upload_rate_limits:
    "aa:bb": {enabled: true, rate_limit_bps: 300}
    "cc:dd": {enabled: true, rate_limit_bps: 500}
)";
  // Ends inside the portal upload list, so a case can append further entries of that kind
  // directly. Anything added after it has to respect that position.
  const std::string keepUpload = R"(
portal_upload_automations:
  - {name: keepup, portal_subdomain: acme, path: /keepup, sender_email: s@example.com, timeout: 5}
)";
  // Put together from two parts, because one case writes its own all-portals list and then needs
  // only the upload part. Using the whole text there would give that key twice.
  const std::string keep = R"(
all_portals_download_automations:
  - {name: keep, team_id: T1, destination_folder: /keep, effective_time: "2024-01-02T03:04:05Z"}
)" + keepUpload;
  // The message is compared in full, including the line break that ends the automation errors.
  struct Case {
    std::string name;
    std::string file;
    std::string message;
  };
  // The failures come at different points: in the credentials, in the settings, and during
  // creation. In the duplicate case "keep" matches the existing automation and is not created, so
  // "new" and the first T2 entry are made, and the second T2 entry is the third creation and
  // fails. The two already made must then be gone.
  const Case cases[] = {
      {"a FIFO count of 0",
       limitsAndSignIn + "  fifo_mode: {enabled: true, active_download_count: 0, active_upload_count: 1}\n" +
           keep,
       "invalid fifo settings, active_download_count must be greater than 0"},
      {"the third created automation fails", limitsAndSignIn + R"(
portal_download_automations:
  - {name: new, portal_subdomain: acme, destination_folder: /a, effective_time: "2024-01-02T03:04:05Z"}
all_portals_download_automations:
  - {name: keep, team_id: T1, destination_folder: /keep, effective_time: "2024-01-02T03:04:05Z"}
  - {name: t2, team_id: T2, destination_folder: /b, effective_time: "2024-01-02T03:04:05Z"}
  - {name: t2 again, team_id: T2, destination_folder: /c, effective_time: "2024-01-02T03:04:05Z"}
)" + keepUpload,
       "failed to create all portals download automation: Duplicate all portals download automation for "
       "teamID T2\n"},
      {"a watched-folder automation fails after others were made", limitsAndSignIn + keep + R"(
  - {name: new up, portal_subdomain: acme, path: /new, sender_email: s@example.com, timeout: 5}
team_upload_automations:
  - {name: tu, team_id: T1, path: /tu, timeout: 1, recipient_emails: []}
portal_stream_automations:
  - {name: ps, portal_subdomain: acme, path: /ps, sender_email: s@example.com, timeout: 1}
team_stream_automations:
  - {name: ts, team_id: T9, path: /ts, timeout: 1, recipient_emails: []}
)",
       "failed to create team stream automation: teamID not found in any of the current user's teams\n"},
      {"an API key, then a failure", R"(
auth: {api_key: k1}
settings:
  fifo_mode: {enabled: true, active_download_count: 1, active_upload_count: 0}
)" + keep,
       "invalid fifo settings, active_upload_count must be greater than 0"},
      {"both an e-mail and an API key", "auth: {email: a@example.com, api_key: k1}\n" + keep,
       "both User Auth and API key Auth credentials provided. Please provide only one auth mechanism"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The database is closed before its files are deleted and opened again afterwards. SetUp does
    // not run again between cases, so its loading of automations is repeated here.
    Close();  // each case on a fresh state database
    for (const auto& e : std::filesystem::directory_iterator(dir_.Path()))
      std::filesystem::remove_all(e.path());
    Open();
    ASSERT_EQ(automations_->LoadAutomations(), nullptr);

    // What was there before: a stored and installed session, limits of the global id and of one
    // interface (the other has none of its own), and one automation the file describes.
    auto earlier = session::NewUserSession(server_.BaseURL(), "u0", "", EarlierToken(), true,
                                           base::Time::Now(), base::Time::Now());
    // Saving writes only the row; the load that follows installs it as the current session. Both
    // have to hold the earlier token for the later checks to mean something.
    ASSERT_EQ(SessionStore()->SaveSession(earlier), nullptr);
    ASSERT_EQ(account_->LoadSession(), nullptr);
    // The file gives this interface 300, so finding 222 afterwards shows that the old limit is
    // back. Nothing is set for "cc:dd", which covers an interface the file mentions for the first
    // time.
    ASSERT_EQ(settings_->SetUploadRateLimit("aa:bb", 222, true, false, {}), nullptr);
    // The values equal those of the file's "keep" entry, including the folder flags and "enabled",
    // which the entry leaves out. It therefore matches and must keep its id rather than be
    // replaced.
    ASSERT_EQ(automations_
                  ->Create<automations::AllPortalsDownloadKind>(
                      {.id = "keep",
                       .name = "keep",
                       .teamID = "T1",
                       .destination = "/keep",
                       .effectiveTime = *base::Time::ParseRFC3339("2024-01-02T03:04:05Z"),
                       .createPackageFolder = false,
                       .createPortalSubfolder = false,
                       .enabled = true,
                       .priority = 0})
                  .err,
              nullptr);
    // Matches the file's "keepup" entry in the same way; its timeout of 5 is given here as five
    // minutes.
    ASSERT_EQ(automations_
                  ->Create<automations::PortalUploadKind>({.id = "keepup",
                                                           .name = "keepup",
                                                           .directory = "/keepup",
                                                           .portalSubdomain = "acme",
                                                           .senderEmail = "s@example.com",
                                                           .enabled = true,
                                                           .timeout = std::chrono::minutes(5)})
                  .err,
              nullptr);
    // Taken after the setup and before Provision, so these are the values that a failed run has to
    // leave in place.
    const auto upBefore = settings_->UploadRateLimit("").first;
    const auto downBefore = settings_->DownloadRateLimit("").first;
    const auto ifaceBefore = settings_->UploadRateLimit("aa:bb").first;
    const auto fifoBefore = settings_->FIFOModeStatus();

    auto err = automations_->Provision(Ctx(), Parse(c.file));
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Message(), c.message);

    // A successful sign-in would have brought the provisioned token, so the earlier one here means
    // that the session was put back or never replaced.
    EXPECT_EQ(CurrentToken(), EarlierToken());
    EXPECT_EQ(StoredToken(), EarlierToken());
    EXPECT_EQ(settings_->UploadRateLimit("").first, upBefore);
    EXPECT_EQ(settings_->DownloadRateLimit("").first, downBefore);
    EXPECT_EQ(settings_->UploadRateLimit("aa:bb").first, ifaceBefore);
    // No limit of its own before: one that limits nothing now.
    if (auto [cc, found] = settings_->UploadRateLimit("cc:dd"); found) {
      EXPECT_FALSE(cc->Enabled());
      EXPECT_EQ(cc->BitsPerSec(), 0);
    }
    EXPECT_EQ(settings_->FIFOModeStatus().ActiveUploadCount, fifoBefore.ActiveUploadCount);
    // Checks both directions at once: nothing new is left over, and the two existing automations
    // still have their own ids, so they were not deleted and made again.
    EXPECT_EQ(IDs(), (std::vector<std::string>{"keep", "keepup"}));
    EXPECT_EQ(StoredIDs(), (std::vector<std::string>{"keep", "keepup"}));

    // The limits as stored, too.
    Restart();
    EXPECT_EQ(settings_->UploadRateLimit("").first->BitsPerSec(), upBefore->BitsPerSec());
    // Compares the schedules by value, since this one was read from the reopened database. The
    // Sunday hours from the file, 01:00 to 02:00, must not have been stored.
    EXPECT_EQ(*settings_->DownloadRateLimit("").first->Schedule(), *downBefore->Schedule());
    EXPECT_EQ(settings_->UploadRateLimit("aa:bb").first->BitsPerSec(), 222);
  }
}

// Needs no fixture, as the conversion uses neither the service nor a store. A null schedule gives
// the same result as one with no days.
TEST(ProvisionSchedule, OnlyTheGivenDaysAreCopied) {
  EXPECT_EQ(convertScheduleFromYamlToSettings(nullptr), settings::RateLimitSchedule{});
  yml::RateLimitSchedule file;
  // The two day types declare Start and End in opposite order, and both are text. Copying by
  // position would compile and swap them, so the two times differ here to reveal it.
  file.Wed = yml::RateLimitScheduleDay{.Enabled = true, .End = "18:00", .Start = "08:00"};
  settings::RateLimitSchedule want;
  want.Wed = settings::RateLimitScheduleDay{.Enabled = true, .Start = "08:00", .End = "18:00"};
  EXPECT_EQ(convertScheduleFromYamlToSettings(&file), want);
}

}  // namespace
}  // namespace vusk::service
