// The export string: every kind imports back to the same fields, and broken strings are refused
// with the code that says why.

#include "engine/automations/encode.h"

#include <gtest/gtest.h>

#include "engine/automations/kinds.h"
#include "pkg/storage/testing.h"

namespace vusk::automations {
namespace {

using namespace std::chrono_literals;

// The JSON inside an export string.
std::string Inner(const std::string& data) {
  // This is the decoded envelope encoded once more, not the raw text inside the string. Keys that
  // the tables do not know would not show up in it, so it suits looking for single fields, while
  // exact texts are compared through Base64Of.
  auto [e, err] = DecodeAutomation(data);
  EXPECT_EQ(err, nullptr);
  return jsonmodel::Encode(e).value;
}

// Declared ahead because the tests use it before its definition at the end.
std::string Base64Of(const std::string& json);

// Each block exports one kind, decodes the string and turns the section back into a record with
// RecordFrom. The records differ in which fields they fill, so that both set and empty values make
// the trip.
TEST(ExportString, EveryKindImportsBackToTheSameFields) {
  // Twelve hundredths of a second at an offset of one hour: 22:13:20 in UTC, 23:13:20 on the local
  // clock. The fraction and the offset must both survive in the text.
  const base::Time effective = base::Time::Unix(1700000000, 120000000, 3600);
  const base::Time created = base::Time::Unix(1690000000, 0, 0);
  // Fills every field of the team upload section with values that would expose a lossy trip: a
  // limit of 2 to the 40th, which does not fit 32 bits, a negative priority, and a tag whose name
  // is empty. The designated initializers here have to follow the order in which the record
  // declares its members.
  const TeamUploadAutomationRecord tu{.id = "tu",
                                      .name = "team drop",
                                      .message = "m",
                                      .directory = "/data/watch",
                                      .teamID = "team1",
                                      .teamspaceID = "space1",
                                      .recipientEmails = {"a@example.com"},
                                      .linkAccessLimit = int64_t{1} << 40,
                                      .linkPassword = "link pw",
                                      .packageExpiration = 48h,
                                      .unlimitedStorage = true,
                                      .packageNameSuffix = "s",
                                      .deleteFilesAfterUpload = true,
                                      .sendLooseFiles = true,
                                      .enabled = true,
                                      .priority = -3,
                                      .tag = models::TagPartial{.ID = "t1", .Name = ""},
                                      .blacklist = {"*.tmp"},
                                      .timeout = 5min,
                                      .creationTime = created};
  // Leaves out the message, recipients, expiration and tag, so the block below can check how
  // absent values are written and read.
  const TeamStreamAutomationRecord ts{.id = "ts",
                                      .name = "team stream",
                                      .directory = "/data/stream",
                                      .teamID = "team1",
                                      .teamspaceID = "space2",
                                      .timeout = 30s,
                                      .whitelist = {"*.mov"},
                                      .creationTime = created};
  const PortalUploadAutomationRecord pu{.id = "pu",
                                        .name = "portal drop",
                                        .directory = "/data/pu",
                                        .portalSubdomain = "acme",
                                        .portalID = "pid",
                                        .portalPassword = "pw",
                                        .senderEmail = "s@example.com",
                                        .priority = 4,
                                        .timeout = 2min};
  const PortalStreamAutomationRecord ps{.id = "ps",
                                        .name = "portal stream",
                                        .directory = "/data/ps",
                                        .portalSubdomain = "acme",
                                        .portalPassword = "pw",
                                        .enabled = true,
                                        .timeout = 6s};
  // Empty dependencies are enough because the automations are just built and exported here; none
  // of them is started.
  const WatchedFolderDeps watched{};
  const DownloadAutomationDeps downloads{};

  {
    TeamUploadAutomation a(tu, watched);
    auto [data, err] = EncodeAutomation(a);
    ASSERT_EQ(err, nullptr);
    auto [e, decErr] = DecodeAutomation(data);
    ASSERT_EQ(decErr, nullptr);
    EXPECT_EQ(e.Source, "team_upload_automation");
    // Exactly one section may be set on export, so the five others are tested together.
    EXPECT_FALSE(e.PortalDownload || e.AllPortalsDownload || e.PortalUpload || e.PortalStream ||
                 e.TeamStream);
    // ASSERT rather than EXPECT, since the next line dereferences the optional.
    ASSERT_TRUE(e.TeamUpload);
    auto back = RecordFrom(*e.TeamUpload);
    // The export carries neither id nor creation time, so the record that comes back lacks them.
    // They are put back to make the rebuilt automation complete; the comparison of the two strings
    // does not depend on them.
    back.id = tu.id;
    back.creationTime = tu.creationTime;
    TeamUploadAutomation again(back, watched);
    // Equal strings cover the fields that have no check of their own below, such as the priority
    // and the blacklist.
    EXPECT_EQ(EncodeAutomation(again).value, data);
    EXPECT_EQ(back.teamspaceID, "space1");
    EXPECT_EQ(back.packageExpiration, std::optional<base::Duration>(48h));
    EXPECT_EQ(back.linkAccessLimit, int64_t{1} << 40);
    ASSERT_TRUE(back.tag);
    EXPECT_EQ(back.tag->ID, "t1");
    // The tag's empty name is left out of the JSON altogether, unlike the empty fields of a
    // section, which keep their keys.
    EXPECT_NE(Inner(data).find("\"tag\":{\"id\":\"t1\"}"), std::string::npos) << Inner(data);
    // Five minutes are 300 seconds, or 300000000000 nanoseconds.
    EXPECT_NE(Inner(data).find("\"timeout\":300000000000"), std::string::npos);
  }
  {
    TeamStreamAutomation a(ts, watched);
    auto data = EncodeAutomation(a).value;
    const std::string json = Inner(data);
    // An absent optional keeps its key with the value null. A check on the decoded record alone
    // could not tell that from a missing key.
    EXPECT_NE(json.find("\"package_expiration\":null"), std::string::npos) << json;
    EXPECT_NE(json.find("\"tag\":null"), std::string::npos) << json;
    // The decoded envelope is a temporary that lasts until the end of this statement, long enough
    // for RecordFrom to read the section; back then holds a record of its own.
    auto back = RecordFrom(*DecodeAutomation(data).value.TeamStream);
    EXPECT_EQ(back.teamspaceID, "space2");
    EXPECT_EQ(back.whitelist, ts.whitelist);
    EXPECT_EQ(back.timeout, 30s);
    // Null must come back as no value. A zero duration here would mean that the difference between
    // unset and zero had been lost.
    EXPECT_FALSE(back.packageExpiration);
    EXPECT_FALSE(back.tag);
  }
  {
    PortalUploadAutomation a(pu, watched);
    // The whole trip in one expression. A failed export or decode is not caught by a check of its
    // own here; it would show up as a dereference of an unset section.
    auto back = RecordFrom(*DecodeAutomation(EncodeAutomation(a).value).value.PortalUpload);
    EXPECT_EQ(back.portalPassword, "pw");
    EXPECT_EQ(back.portalSubdomain, "acme");
    EXPECT_EQ(back.senderEmail, "s@example.com");
    EXPECT_EQ(back.timeout, 2min);
    EXPECT_EQ(back.priority, 4);
  }
  {
    PortalStreamAutomation a(ps, watched);
    auto back = RecordFrom(*DecodeAutomation(EncodeAutomation(a).value).value.PortalStream);
    EXPECT_EQ(back.directory, "/data/ps");
    // Six seconds here and two minutes above pass through the same nanosecond count and must come
    // back as equal durations, whatever unit they were written in.
    EXPECT_EQ(back.timeout, 6s);
    EXPECT_TRUE(back.enabled);
  }
  {
    PortalDownloadAutomation a({.id = "pd",
                                .name = "in",
                                .portalSubdomain = "acme",
                                .portalID = "pid",
                                .destination = "/data/in",
                                .effectiveTime = effective,
                                .priority = 2},
                               downloads);
    auto data = EncodeAutomation(a).value;
    // The text keeps the local clock and the offset instead of turning the time into UTC. The
    // fraction is cut after its last digit that is not zero, so 120000000 nanoseconds become .12.
    EXPECT_NE(Inner(data).find("\"effective_time\":\"2023-11-14T23:13:20.12+01:00\""), std::string::npos)
        << Inner(data);
    auto back = RecordFrom(*DecodeAutomation(data).value.PortalDownload);
    EXPECT_TRUE(back.effectiveTime.Equal(effective));
    EXPECT_EQ(back.destination, "/data/in");
  }
  {
    AllPortalsDownloadAutomation a({.id = "ap",
                                    .name = "all",
                                    .teamID = "team1",
                                    .destination = "/data/all",
                                    .effectiveTime = effective.UTC(),
                                    .createPortalSubfolder = false},
                                   downloads);
    auto data = EncodeAutomation(a).value;
    // The same instant as in the block before, first moved to UTC: the hour is 22 instead of 23
    // and the offset is written as Z.
    EXPECT_NE(Inner(data).find("\"effective_time\":\"2023-11-14T22:13:20.12Z\""), std::string::npos);
    auto back = RecordFrom(*DecodeAutomation(data).value.AllPortalsDownload);
    EXPECT_EQ(back.teamID, "team1");
    EXPECT_FALSE(back.createPortalSubfolder);
  }
}

// One automation of every kind with each field set apart from its export default, stored, loaded
// back and exported: the load keeps the kinds' order and every export is this text byte for byte;
// importing the export builds an automation that exports the same text again.
TEST(AutomationKinds, EveryKindStoresAndExportsTheSame) {
  // A quarter of a second at offset zero, which the expected texts below show as 20.25Z.
  const base::Time effective = base::Time::Unix(1700000000, 250000000, 0);
  const base::Time created = base::Time::Unix(1690000000, 0, 0);
  const models::TagPartial tag{.ID = "t1", .Name = "Tag"};
  // The store works with a plain pointer to this database's manager. Locals are destroyed in
  // reverse order, so db has to be declared before the store in order to outlive it.
  storage::testing::TestDatabase db;
  auto [store, openErr] =
      Storage::NewStorage(base::Background(), {.storageManager = db.manager.get(), .logger = db.logger});
  ASSERT_EQ(openErr, nullptr);
  // The ids run from 1 to 6 in the order of the kinds table below. The loop derives the expected
  // id from the position, so a record added or moved here needs the same change there.
  ASSERT_EQ(store->SavePortalDownloadAutomation(PortalDownloadAutomationRecord{.id = "1",
                                                                               .name = "pd",
                                                                               .portalSubdomain = "acme",
                                                                               .portalID = "pid",
                                                                               .destination = "/in",
                                                                               .effectiveTime = effective,
                                                                               .createPackageFolder = true,
                                                                               .enabled = true,
                                                                               .priority = 3,
                                                                               .creationTime = created}),
            nullptr);
  // The negative priority checks that the sign survives storage as well as the export.
  ASSERT_EQ(store->SaveAllPortalsDownloadAutomation(
                AllPortalsDownloadAutomationRecord{.id = "2",
                                                   .name = "ap",
                                                   .teamID = "team",
                                                   .destination = "/all",
                                                   .effectiveTime = effective,
                                                   .createPackageFolder = true,
                                                   .createPortalSubfolder = true,
                                                   .enabled = true,
                                                   .priority = -4,
                                                   .creationTime = created}),
            nullptr);
  ASSERT_EQ(store->SavePortalUploadAutomation(PortalUploadAutomationRecord{.id = "3",
                                                                           .name = "pu",
                                                                           .message = "m",
                                                                           .directory = "/pu",
                                                                           .portalSubdomain = "acme",
                                                                           .portalID = "pid",
                                                                           .portalPassword = "pw",
                                                                           .senderEmail = "s@x",
                                                                           .packageNameSuffix = "sfx",
                                                                           .deleteFilesAfterUpload = true,
                                                                           .sendLooseFiles = true,
                                                                           .enabled = true,
                                                                           .priority = 5,
                                                                           .blacklist = {"*.tmp"},
                                                                           .timeout = 2min,
                                                                           .creationTime = created}),
            nullptr);
  // Has both optional values set: 48 hours must appear as 172800000000000 nanoseconds, and the tag
  // with both its id and its name.
  ASSERT_EQ(store->SaveTeamUploadAutomation(TeamUploadAutomationRecord{.id = "4",
                                                                       .name = "tu",
                                                                       .message = "m",
                                                                       .directory = "/tu",
                                                                       .teamID = "team",
                                                                       .teamspaceID = "space",
                                                                       .recipientEmails = {"r@x"},
                                                                       .linkAccessLimit = 7,
                                                                       .linkPassword = "lp",
                                                                       .packageExpiration = 48h,
                                                                       .unlimitedStorage = true,
                                                                       .packageNameSuffix = "sfx",
                                                                       .deleteFilesAfterUpload = true,
                                                                       .sendLooseFiles = true,
                                                                       .enabled = true,
                                                                       .priority = 6,
                                                                       .tag = tag,
                                                                       .blacklist = {"*.bak"},
                                                                       .timeout = 3min,
                                                                       .creationTime = created}),
            nullptr);
  // The whitelist and the timeout of nine seconds are what set this section apart from the portal
  // upload above; the portal fields are the same.
  ASSERT_EQ(store->SavePortalStreamAutomation(PortalStreamAutomationRecord{.id = "5",
                                                                           .name = "ps",
                                                                           .message = "m",
                                                                           .directory = "/ps",
                                                                           .portalSubdomain = "acme",
                                                                           .portalID = "pid",
                                                                           .portalPassword = "pw",
                                                                           .senderEmail = "s@x",
                                                                           .enabled = true,
                                                                           .priority = 7,
                                                                           .timeout = 9s,
                                                                           .whitelist = {"*.mov"},
                                                                           .creationTime = created}),
            nullptr);
  // The counterpart to the team upload: expiration and tag are unset and the whitelist is empty.
  // The expected text shows the difference between the two forms, null for the unset optionals and
  // [] for the empty list.
  ASSERT_EQ(store->SaveTeamStreamAutomation(TeamStreamAutomationRecord{.id = "6",
                                                                       .name = "ts",
                                                                       .message = "m",
                                                                       .directory = "/ts",
                                                                       .teamID = "team",
                                                                       .teamspaceID = "space",
                                                                       .recipientEmails = {"r@x"},
                                                                       .linkAccessLimit = 8,
                                                                       .linkPassword = "lp",
                                                                       .packageExpiration = std::nullopt,
                                                                       .unlimitedStorage = true,
                                                                       .enabled = true,
                                                                       .priority = 8,
                                                                       .tag = std::nullopt,
                                                                       .timeout = 10s,
                                                                       .whitelist = {},
                                                                       .creationTime = created}),
            nullptr);

  // Pairs a type name with the JSON expected for it. The JSON is kept readable here and is turned
  // into base64 only when it is compared.
  struct Kind {
    std::string type, json;
  };
  // Listed in the order in which the load must return the automations. That is not the order of
  // the keys inside the envelope, where portal_stream stands before team_upload. The texts are raw
  // strings without spaces because the comparison is exact; any change to a key, its place or the
  // form of a value shows up here.
  const Kind
      kinds
          [] =
              {
                  {"PortalDownloadAutomation",
                   R"({"source":"portal_download_automation","portal_download":{"name":"pd","portal_subdomain":"acme","portal_id":"pid","destination":"/in","effective_time":"2023-11-14T22:13:20.25Z","create_package_folder":true,"enabled":true,"download_priority":3},"all_portals_download":null,"portal_upload":null,"portal_stream":null,"team_upload":null,"team_stream":null})"},
                  {"AllPortalsDownloadAutomation",
                   R"({"source":"all_portals_download_automation","portal_download":null,"all_portals_download":{"name":"ap","team_id":"team","destination":"/all","effective_time":"2023-11-14T22:13:20.25Z","create_package_folder":true,"create_portal_subfolder":true,"enabled":true,"download_priority":-4},"portal_upload":null,"portal_stream":null,"team_upload":null,"team_stream":null})"},
                  {"PortalUploadAutomation",
                   R"({"source":"portal_upload_automation","portal_download":null,"all_portals_download":null,"portal_upload":{"name":"pu","enabled":true,"directory":"/pu","package_name_suffix":"sfx","delete_files_after_upload":true,"send_loose_files":true,"upload_priority":5,"blacklist":["*.tmp"],"timeout":120000000000,"portal_subdomain":"acme","portal_password":"pw","portal_id":"pid","sender_email":"s@x","message":"m"},"portal_stream":null,"team_upload":null,"team_stream":null})"},
                  {"TeamUploadAutomation", R"({"source":"team_upload_automation","portal_download":null,"all_portals_download":null,"portal_upload":null,"portal_stream":null,"team_upload":{"name":"tu","enabled":true,"directory":"/tu","package_name_suffix":"sfx","delete_files_after_upload":true,"send_loose_files":true,"upload_priority":6,"blacklist":["*.bak"],"timeout":180000000000,"team_id":"team","teamspace_id":"space","message":"m","recipient_emails":["r@x"],"package_expiration":172800000000000,"unlimited_storage":true,"link_access_limit":7,"link_password":"lp","tag":{"id":"t1","name":"Tag"}},"team_stream":null})"},
                  {"PortalStreamAutomation",
                   R"({"source":"portal_stream_automation","portal_download":null,"all_portals_download":null,"portal_upload":null,"portal_stream":{"name":"ps","enabled":true,"directory":"/ps","upload_priority":7,"whitelist":["*.mov"],"timeout":9000000000,"portal_subdomain":"acme","portal_password":"pw","portal_id":"pid","sender_email":"s@x","message":"m"},"team_upload":null,"team_stream":null})"},
                  {"TeamStreamAutomation",
                   R"({"source":"team_stream_automation","portal_download":null,"all_portals_download":null,"portal_upload":null,"portal_stream":null,"team_upload":null,"team_stream":{"name":"ts","enabled":true,"directory":"/ts","upload_priority":8,"whitelist":[],"timeout":10000000000,"team_id":"team","teamspace_id":"space","message":"m","recipient_emails":["r@x"],"package_expiration":null,"unlimited_storage":true,"link_access_limit":8,"link_password":"lp","tag":null}})"},
              };
  auto [loaded, loadErr] = store->LoadAllAutomations();
  ASSERT_EQ(loadErr, nullptr);
  // The sizes must agree before the loop, which uses one index for both lists.
  ASSERT_EQ(loaded.size(), std::size(kinds));
  for (size_t i = 0; i < loaded.size(); ++i) {
    Automation& a = *loaded[i];
    // Type and id are checked before the export, so a wrong load order is told apart from a wrong
    // export.
    EXPECT_EQ(a.TypeName(), kinds[i].type);
    EXPECT_EQ(a.ID(), std::to_string(i + 1));
    auto [data, err] = EncodeAutomation(a);
    ASSERT_EQ(err, nullptr) << kinds[i].type;
    // The expected string comes from the encoder written in this file, so a mistake in the
    // production encoder cannot cancel itself out. On failure the readable JSON is printed, since
    // two base64 strings say little.
    EXPECT_EQ(data, Base64Of(kinds[i].json)) << kinds[i].type << ": " << Inner(data);

    // The import of that text builds the same automation again.
    auto [e, decErr] = DecodeAutomation(data);
    ASSERT_EQ(decErr, nullptr) << kinds[i].type;
    // Stays null until a section is found. An export sets a single section, so one of the
    // conditions below holds; if several did, the last one would win.
    AutomationPtr imported;
    if (e.PortalDownload)
      imported =
          std::make_shared<PortalDownloadAutomation>(RecordFrom(*e.PortalDownload), DownloadAutomationDeps{});
    if (e.AllPortalsDownload)
      imported = std::make_shared<AllPortalsDownloadAutomation>(RecordFrom(*e.AllPortalsDownload),
                                                                DownloadAutomationDeps{});
    if (e.PortalUpload)
      imported = std::make_shared<PortalUploadAutomation>(RecordFrom(*e.PortalUpload), WatchedFolderDeps{});
    if (e.TeamUpload)
      imported = std::make_shared<TeamUploadAutomation>(RecordFrom(*e.TeamUpload), WatchedFolderDeps{});
    if (e.PortalStream)
      imported = std::make_shared<PortalStreamAutomation>(RecordFrom(*e.PortalStream), WatchedFolderDeps{});
    if (e.TeamStream)
      imported = std::make_shared<TeamStreamAutomation>(RecordFrom(*e.TeamStream), WatchedFolderDeps{});
    // Catches an envelope without a section before the pointer is used.
    ASSERT_NE(imported, nullptr) << kinds[i].type;
    EXPECT_EQ(imported->TypeName(), kinds[i].type);
    // The imported automation was built without the stored id and creation time, and the text must
    // still be identical, because neither is exported.
    EXPECT_EQ(EncodeAutomation(*imported).value, data) << kinds[i].type;
  }
}

TEST(ExportString, LineBreaksAreSkippedAndKeysMatchInAnyCase) {
  PortalStreamAutomation a({.id = "ps", .name = "portal stream", .directory = "/data/ps", .timeout = 6s}, {});
  std::string data = EncodeAutomation(a).value;
  std::string split;
  // Cuts the text into pieces of ten symbols, ending them in turn with CR LF (i = 0, 20, ...) and
  // LF (i = 10, 30, ...). Ten is not a multiple of four, so the first break falls inside a group
  // of four symbols and the second between two groups. The last piece gets a break as well, which
  // covers one at the end of the text.
  for (size_t i = 0; i < data.size(); i += 10) split += data.substr(i, 10) + (i % 20 ? "\n" : "\r\n");
  auto [e, err] = DecodeAutomation(split);
  // The message after << is evaluated only when the check fails, so a null err is not dereferenced
  // on success.
  ASSERT_EQ(err, nullptr) << err->Message();
  EXPECT_EQ(e.PortalStream->Name, "portal stream");

  // The keys differ in case from the tables, and "extra" is not in them at all; both are accepted.
  // The value of source is written in its exact form, since the decoder compares it with case.
  // Fields missing from the section do not fail the decode either.
  auto [upper, upperErr] = DecodeAutomation(
      Base64Of(R"({"SOURCE":"portal_stream_automation","Portal_Stream":{"NAME":"x"},"extra":1})"));
  ASSERT_EQ(upperErr, nullptr);
  EXPECT_EQ(upper.PortalStream->Name, "x");
}

TEST(ExportString, BrokenStringsAreRefused) {
  // One broken input with the error code and the start of the message it must give. The name
  // appears in the output when a check fails.
  struct Case {
    std::string name, data;
    int64_t code;
    std::string prefix;
  };
  // The first group fails while the text is read and the second after it. "###" and the cut "e30"
  // are incomplete groups of four, while "e=30" has its padding in the second place. The JSON
  // cases break the syntax, a type or a time. In the second group the JSON is valid, but source
  // matches no kind or its section is missing: with "team_upload":null the team_stream beside it
  // does not help.
  const Case cases[] = {
      {"not base64", "###", 0x4005e, "failed to decode base64 data: "},
      {"padding inside", "e=30", 0x4005e, "failed to decode base64 data: "},
      {"missing padding", Base64Of("{}").substr(0, 3), 0x4005e, "failed to decode base64 data: "},
      {"not json", Base64Of("not json"), 0x4005e, "failed to unmarshal json data: "},
      {"text after the object", Base64Of(R"({"source":"x"} {})"), 0x4005e, "failed to unmarshal json data: "},
      {"wrong type", Base64Of(R"({"source":"team_upload_automation","team_upload":{"enabled":"yes"}})"),
       0x4005e, "failed to unmarshal json data: "},
      {"bad time",
       Base64Of(R"({"source":"portal_download_automation","portal_download":{"effective_time":"soon"}})"),
       0x4005e, "failed to unmarshal json data: "},
      {"unknown source", Base64Of(R"({"source":"other","team_upload":{}})"), 0x4005f,
       "invalid encoded automation data"},
      {"source in capitals", Base64Of(R"({"source":"TEAM_UPLOAD_AUTOMATION","team_upload":{}})"), 0x4005f,
       "invalid encoded automation data"},
      {"section null", Base64Of(R"({"source":"team_upload_automation","team_upload":null,"team_stream":{}})"),
       0x4005f, "invalid encoded automation data"},
      {"section absent", Base64Of(R"({"source":"portal_upload_automation"})"), 0x4005f,
       "invalid encoded automation data"},
  };
  for (const auto& c : cases) {
    auto [e, err] = DecodeAutomation(c.data);
    // ASSERT leaves the test at the first input that is accepted by mistake, because the lines
    // below need an error to look into.
    ASSERT_NE(err, nullptr) << c.name;
    EXPECT_EQ(err->Code(), c.code) << c.name;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // The rest of the message holds details such as the byte offset, which are not fixed here.
    EXPECT_EQ(err->Message().rfind(c.prefix, 0), 0u) << c.name << ": " << err->Message();
  }
}

// Standard padded base64 of a text, written out here independently of the code under test.
std::string Base64Of(const std::string& json) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // bits + 6 is the number of bits in val not yet written, so -6 means none are waiting.
  int val = 0, bits = -6;
  // Taking the bytes as unsigned char keeps non-ASCII text from entering val as negative numbers.
  for (unsigned char c : json) {
    // Keeping 20 bits stops val from overflowing on long texts. At most 4 old bits are still
    // waiting when the next 8 arrive, so nothing needed is lost.
    val = ((val << 8) | c) & 0xFFFFF;
    bits += 8;
    // Writes a symbol for each six bits available. After the first byte of "{}" bits is 2, one
    // symbol goes out and two bits wait at bits = -4.
    while (bits >= 0) {
      out.push_back(kAlphabet[(val >> bits) & 0x3F]);
      bits -= 6;
    }
  }
  // Two or four bits are left when the length is not a multiple of three. They are filled up with
  // zeros to a last symbol: after "{}" bits is -2, and 0x7B7D00 shifted right by 6 ends in 52,
  // which is '0'. The loop after this pads to a multiple of four.
  if (bits > -6) out.push_back(kAlphabet[((val << 8) >> (bits + 8)) & 0x3F]);
  while (out.size() % 4) out.push_back('=');
  return out;
}

}  // namespace
}  // namespace vusk::automations
