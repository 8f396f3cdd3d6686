// The checks of each request body, as the binders run them, and the definitions of the API document.

#include <set>

#include "pkg/models/definitions.h"
#include "pkg/models/models.h"
#include "test/records.h"

namespace vusk::models::testing {
namespace {

using test::Bind;
using test::First;
using test::Read;

// One row of the table below. Each Bind<T> has the same signature, so a plain function pointer
// lets bodies of different record types share one array. Failures are given as field:code, with a
// dot between the parts of a nested field; 602 marks a missing value, 601 a malformed e-mail
// address.
struct Case {
  const char* name;
  std::string (*bind)(std::string_view);
  const char* body;
  std::string want;  // the shape of the failure; empty: accepted
};

// Shared by the team upload and the team stream automation, which require the same keys. The empty
// recipient list counts as given; the stream case with null in its place is refused.
constexpr char kTeamUpload[] = R"({"name":"n","path":"p","recipient_emails":[],"team_id":"t","timeout":5})";
// Shared by the portal upload and the portal stream automation. The sender "e" passes, so the
// sender's address is required here but not checked for its form.
constexpr char kPortalUpload[] =
    R"({"name":"n","path":"p","portal_subdomain":"s","sender_email":"e","timeout":5})";

// Runs each body through the binding of its record and compares the whole failure text, so an
// additional failure breaks a case just as a missing one does.
TEST(Requests, ChecksPerBody) {
  // What counts as missing depends on the field. A timeout of 0 does in a create body, but an
  // update body accepts it. A blank password of one space is enough to log in, and an empty
  // effective_time counts as given. {} is a valid single rate limit, yet as the entry en0 in the
  // map it is reported as en0:602.
  const Case cases[] = {
      {"download: url alone", Bind<DownloadRequest>, R"({"url":"https://x/l?secret=s"})", "[dst_folder:602]"},
      {"download: neither", Bind<DownloadRequest>, "{}", "[dst_folder:602 url:602]"},
      {"download: both", Bind<DownloadRequest>, R"({"url":"u","dst_folder":"d"})", ""},
      {"add files: no paths", Bind<AddUploadRequest>, "{}", "[paths:602]"},
      {"team upload: only a team", Bind<CreateTeamUploadRequest>, R"({"team_id":"t"})", ""},
      {"team upload: empty tag", Bind<CreateTeamUploadRequest>, R"({"team_id":"t","tag":{}})", ""},
      {"portal upload: neither paths nor subdomain", Bind<CreatePortalUploadRequest>, "{}",
       "[paths:602 subdomain:602]"},
      {"link: no keys", Bind<CreateLinkRequest>, "{}", ""},
      {"link: bare word e-mail", Bind<CreateLinkRequest>, R"({"email":"jo"})", "[email:601]"},
      {"item ids: null", Bind<ItemIDs>, "null", ""},
      {"item ids: empty", Bind<ItemIDs>, "[]", ""},
      {"delete download", Bind<DeleteDownloadRequest>, R"({"item_ids":["a"],"remove_files":true})", ""},
      {"log-in: empty", Bind<LoginCredentialRequest>, "{}", "[email:602 password:602]"},
      {"log-in: e-mail only", Bind<LoginCredentialRequest>, R"({"email":"jo@example.com"})",
       "[password:602]"},
      {"log-in: e-mail null", Bind<LoginCredentialRequest>, R"({"email":null,"password":"p"})",
       "[email:602]"},
      {"log-in: any e-mail text, a blank password", Bind<LoginCredentialRequest>,
       R"({"email":"x","password":" "})", ""},
      {"provider log-in", Bind<LoginProviderRequest>, R"({"email":"e"})", "[token:602]"},
      {"user-token log-in", Bind<LoginWithUserTokenRequest>, "{}", "[token:602]"},
      {"password reset", Bind<ResetPasswordRequest>, "{}", "[email:602]"},
      {"sign-up", Bind<SignupCredentialRequest>, R"({"email":"e"})", "[name:602 password:602]"},
      {"sign-up with Auth0", Bind<SignupAuth0Request>, R"({"email":"e"})", "[name:602 token:602]"},
      {"sign-up with Google", Bind<SignupGoogleRequest>, R"({"email":"e","name":"n","token":"t"})", ""},
      {"disk test: empty", Bind<DiskReadWriteTestRequest>, "{}", "[path:602 worker_count:602]"},
      {"write modes: null entry", Bind<DiskWriteModesStatus>, R"({"disk_write_modes":{"disk1":null}})",
       "[disk_write_modes.disk1:602]"},
      {"rate limits: empty entry", Bind<RateLimitsRequest>, R"({"en0":{}})", "en0:602"},
      {"rate limits: empty body", Bind<RateLimitsRequest>, "{}", ""},
      {"one rate limit", Bind<RateLimitRequest>, "{}", ""},
      {"enabled status", Bind<EnabledStatus>, "{}", ""},
      {"FIFO mode", Bind<FifoModeStatus>, R"({"active_upload_count":0})", ""},
      {"import", Bind<ImportAutomationRequest>, "{}", ""},
      {"team upload automation: no name, timeout 0", Bind<CreateTeamUploadAutomationRequest>,
       R"({"path":"p","recipient_emails":[],"team_id":"t","timeout":0})", "[name:602 timeout:602]"},
      {"team upload automation: empty", Bind<CreateTeamUploadAutomationRequest>, "{}",
       "[name:602 path:602 recipient_emails:602 team_id:602 timeout:602]"},
      {"team upload automation", Bind<CreateTeamUploadAutomationRequest>, kTeamUpload, ""},
      {"team stream automation: null recipients", Bind<CreateTeamStreamAutomationRequest>,
       R"({"name":"n","path":"p","recipient_emails":null,"team_id":"t","timeout":5,"tag":{}})",
       "[recipient_emails:602]"},
      {"team stream automation", Bind<CreateTeamStreamAutomationRequest>, kTeamUpload, ""},
      {"portal upload automation: empty", Bind<CreatePortalUploadAutomationRequest>, "{}",
       "[name:602 path:602 portal_subdomain:602 sender_email:602 timeout:602]"},
      {"portal upload automation", Bind<CreatePortalUploadAutomationRequest>, kPortalUpload, ""},
      {"portal stream automation", Bind<CreatePortalStreamAutomationRequest>, kPortalUpload, ""},
      {"portal download automation: empty", Bind<CreatePortalDownloadAutomationRequest>, "{}",
       "[dst_folder:602 effective_time:602 name:602 portal_subdomain:602]"},
      {"portal download automation", Bind<CreatePortalDownloadAutomationRequest>,
       R"({"dst_folder":"d","effective_time":"","name":"n","portal_subdomain":"s"})", ""},
      {"all portals download automation: empty", Bind<CreateAllPortalsDownloadAutomationRequest>, "{}",
       "[dst_folder:602 effective_time:602 name:602 team_id:602]"},
      {"update bodies accept {}", Bind<UpdateTeamUploadAutomationRequest>, "{}", ""},
      {"team stream update", Bind<UpdateTeamStreamAutomationRequest>, R"({"tag":{},"name":""})", ""},
      {"portal upload update", Bind<UpdatePortalUploadAutomationRequest>, R"({"timeout":0,"name":""})", ""},
      {"portal stream update", Bind<UpdatePortalStreamAutomationRequest>, R"({"whitelist":[]})", ""},
      {"portal download update", Bind<UpdatePortalDownloadAutomationRequest>, R"({"effective_time":null})",
       ""},
      {"all portals download update", Bind<UpdateAllPortalsDownloadAutomationRequest>,
       R"({"effective_time":""})", ""},
  };
  // The checks go on after a mismatch, and the case name in the message tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(c.bind(c.body), c.want) << c.name;

  // The client sees the first failure.
  EXPECT_EQ(First(Read<LoginCredentialRequest>("{}").Validate()), "email in body is required");
  // Both path and worker_count are missing here, and the message is about path, the first of the
  // two.
  EXPECT_EQ(First(Read<DiskReadWriteTestRequest>("{}").Validate()), "path in body is required");
}

// An update changes only what the client sent, so its record must tell a key that was given with
// an empty value from one that was not given.
TEST(Requests, UpdateBodiesKeepSetAndUnsetApart) {
  auto set =
      Read<UpdatePortalDownloadAutomationRequest>(R"({"effective_time":"","name":"","enabled":false})");
  // Has to stop the test when the time is unset, because the next check dereferences it.
  ASSERT_TRUE(set.EffectiveTime.has_value());
  // An empty string is a set time and reads as the start of the Unix epoch. It is not the same as
  // null, which leaves the time unset.
  EXPECT_EQ(set.EffectiveTime->FormatMillis(), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(set.Name, std::optional<std::string>(""));
  EXPECT_EQ(set.Enabled, std::optional<bool>(false));
  // Null and a missing key end up alike: effective_time is null and name is absent, and both are
  // unset.
  auto unset = Read<UpdatePortalDownloadAutomationRequest>(R"({"effective_time":null})");
  EXPECT_FALSE(unset.EffectiveTime.has_value());
  EXPECT_FALSE(unset.Name.has_value());

  // In a create body the two folder switches stay unset when they are missing, so code that uses
  // them can still apply a default of its own.
  auto create = Read<CreateAllPortalsDownloadAutomationRequest>("{}");
  EXPECT_FALSE(create.Enabled);
  EXPECT_FALSE(create.CreatePackageFolder.has_value());
  EXPECT_FALSE(create.CreatePortalSubfolder.has_value());
  // An empty list is a set value, distinct from no list at all, so an update can tell clearing the
  // blacklist from leaving it alone.
  auto blank = Read<UpdateTeamUploadAutomationRequest>(R"({"blacklist":[]})");
  ASSERT_TRUE(blank.Blacklist.has_value());
  EXPECT_TRUE(blank.Blacklist->empty());
}

// Checks the list of definitions as a whole: its size, its order, and that each schema parses and
// refers only to names in the list.
TEST(Definitions, EveryModelOnceInNameOrder) {
  auto defs = Definitions();
  // Adding or removing a named model changes this count, so it must be updated along with the
  // list. Inline records don't count towards it.
  ASSERT_EQ(defs.size(), 110u);
  std::set<std::string_view> names;
  for (size_t i = 0; i < defs.size(); ++i) {
    if (i > 0) {
      // Strictly less, so this proves the order and also that no name occurs twice.
      EXPECT_LT(defs[i - 1].name, defs[i].name);
    }
    names.insert(defs[i].name);
  }
  EXPECT_EQ(names.count("PaginatedTransfersRespPagination"), 0u);  // inline records are described in place
  EXPECT_EQ(names.count("DiskJobCountStatus"), 1u);
  for (const Definition& d : defs) {
    // A model can be described differently for a request and for an answer, so both texts are
    // checked.
    for (jsonmodel::Side side : {jsonmodel::Side::kRequest, jsonmodel::Side::kAnswer}) {
      std::string schema = d.describe(side);
      auto [any, err] = jsonmodel::Any::Parse(schema);
      EXPECT_EQ(err, nullptr) << d.name << ": " << schema;
      EXPECT_EQ(schema.front(), '{') << d.name;
      // Every reference names a definition.
      for (size_t at = schema.find("#/definitions/"); at != std::string::npos;
           at = schema.find("#/definitions/", at + 1)) {
        // 14 is the length of "#/definitions/". The name runs from there to the closing quote, so
        // "#/definitions/Contact" gives Contact, which must be among the collected names.
        size_t start = at + 14;
        std::string ref = schema.substr(start, schema.find('"', start) - start);
        EXPECT_EQ(names.count(ref), 1u) << d.name << " refers to " << ref;
      }
    }
  }
}

// Fixes the exact schema text for one model of each kind: composed, checked, map, list, and one
// with an inline record.
TEST(Definitions, Descriptions) {
  auto find = [](std::string_view name) {
    for (const Definition& d : Definitions()) {
      if (d.name == name) return d.describe(jsonmodel::Side::kAnswer);
    }
    // An unknown name gives a text that matches no schema, so the comparison fails and shows it.
    // It must be a std::string, because the lambda's return type is deduced and has to agree with
    // that of describe.
    return std::string("missing");
  };
  // A composed record becomes an allOf: a reference to the shared part, then an object with only
  // its own fields. A new field of TransferStatus therefore doesn't change this text.
  EXPECT_EQ(find("UploadStatus"),
            R"({"allOf":[{"$ref":"#/definitions/TransferStatus"},{"type":"object",)"
            R"("required":["owner_id","package_id","package_name","upload_id","upload_type"],"properties":{)"
            R"("owner_id":{"type":"string","readOnly":true,"x-omitempty":false},)"
            R"("package_id":{"type":"string","readOnly":true,"x-omitempty":false},)"
            R"("package_name":{"type":"string","readOnly":true,"x-omitempty":false},)"
            R"("upload_id":{"type":"string","readOnly":true,"x-omitempty":false},)"
            R"("upload_type":{"type":"string","readOnly":true,"x-omitempty":false}}}]})");
  EXPECT_EQ(
      find("PortalMetadataFormField"),
      R"({"type":"object","required":["name","options","type","visibility"],"properties":{)"
      R"("default_value":{"type":"string","maxLength":255},"description":{"type":"string","maxLength":255},)"
      R"("label":{"type":"string","maxLength":255},"name":{"type":"string","maxLength":255,"x-nullable":true},)"
      R"("options":{"type":"array","items":{"type":"string","maxLength":255},"x-nullable":true,)"
      R"("x-omitempty":false},)"
      R"("position":{"type":"integer","format":"int64"},)"
      R"("type":{"type":"string","enum":["checkbox","radio","dropdown","date","short_text","long_text","number",)"
      R"("url","email","package_name","package_description","sender_email"],"x-nullable":true},)"
      R"("visibility":{"type":"string","enum":["required","optional","readonly","hidden"],"x-nullable":true}}})");
  // A map has no fixed keys, so its schema describes only the values, under additionalProperties.
  // The value record is inline and is spelled out here without a reference.
  EXPECT_EQ(find("MetadataFormSubmission"),
            R"({"type":"object","additionalProperties":{"type":"object","required":["value"],)"
            R"("properties":{"value":{"type":"string","x-nullable":true}}}})");
  // Pagination is spelled out in place, while the entries of transfers are a reference. Only
  // transfers is required, as pagination may be left out.
  EXPECT_EQ(
      find("PaginatedTransfersResp"),
      R"({"type":"object","required":["transfers"],)"
      R"("properties":{"pagination":{"type":"object","required":["limit","offset","total"],"properties":{)"
      R"("limit":{"type":"integer","format":"int64","readOnly":true,"x-omitempty":false},)"
      R"("offset":{"type":"integer","format":"int64","readOnly":true,"x-omitempty":false},)"
      R"("total":{"type":"integer","format":"int64","readOnly":true,"x-omitempty":false}}},)"
      R"("transfers":{"type":"array","items":{"$ref":"#/definitions/PaginatedTransferStatus"},"x-nullable":true,)"
      R"("x-omitempty":false}}})");
  // A search backwards from position 0 can match only at the start, so this compares the beginning
  // of the text. It also shows that no required list comes before the properties, since every
  // field of this body is optional.
  EXPECT_EQ(find("CreateLinkRequest")
                .rfind(R"({"type":"object","properties":{"access_limit":{"type":"integer","format":"int64",)"
                       R"("x-nullable":true},"access_limit_enabled":{"type":"boolean","x-nullable":true},)",
                       0),
            0u);
  EXPECT_NE(find("CreateLinkRequest").find(R"("email":{"type":"string","format":"email","x-nullable":true})"),
            std::string::npos);
  // A body requires only what the agent checks for: an upload needs its team, not its recipients.
  for (const Definition& d : Definitions()) {
    if (d.name != "CreateTeamUploadRequest") continue;
    // The other checks use the answer side; this one needs the request side, where only the
    // checked fields are required and x-omitempty, which concerns writing, must not appear.
    const std::string body = d.describe(jsonmodel::Side::kRequest);
    EXPECT_EQ(body.rfind(R"({"type":"object","required":["team_id"],)", 0), 0u) << body;
    EXPECT_EQ(body.find("x-omitempty"), std::string::npos) << body;
  }
  // The list is read-only as a whole, so the mark stands on the array and not on its entries. The
  // map of rate limits after it is a request body and has no such mark.
  EXPECT_EQ(find("Contacts"), R"({"type":"array","items":{"$ref":"#/definitions/Contact"},"readOnly":true})");
  EXPECT_EQ(find("RateLimitsRequest"),
            R"({"type":"object","additionalProperties":{"$ref":"#/definitions/RateLimitRequest"}})");
}

}  // namespace
}  // namespace vusk::models::testing
