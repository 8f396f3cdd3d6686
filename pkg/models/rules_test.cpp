// The model rules of the local API, one table per kind of rule, on the records that carry them.

#include "pkg/models/models.h"
#include "test/records.h"

namespace vusk::models::testing {
namespace {

using test::Bind;
using test::First;
using test::Json;
using test::kRequest;
using test::Names;
using test::Read;

// One row: what `run` gives for `body` (which most rows read as a request body).
struct RuleCase {
  // Streamed into the failed expectation. All rows of a test share one EXPECT_EQ, so this text is
  // what tells a failing row from its neighbours.
  const char* name;
  // A plain function pointer, so a row can name Bind<T> or Msg<T> directly or give a lambda, but
  // that lambda may not capture anything. A lambda written with `auto` takes its parameter type
  // from this signature.
  std::string (*run)(std::string_view body);
  // Owned text, because several rows build it by concatenation. Rows whose `run` makes its own
  // record leave it empty and ignore the argument.
  std::string body;
  // Compared as a whole, so brackets, spaces and the order of failures count. In rows that list
  // failures, the empty text means that no rule failed.
  std::string want;
};

// Runs the rows in order. EXPECT_EQ does not end the loop, so one run reports every row that
// differs instead of stopping at the first.
void RunAll(std::initializer_list<RuleCase> cases) {
  for (const RuleCase& c : cases) EXPECT_EQ(c.run(c.body), c.want) << c.name;
}

// The message a client is answered for a body that fails Validate.
template <class T>
std::string Msg(std::string_view body) {
  // Gives the wording where Bind gives key and code. The body `{}` for a CreateTeamUploadRequest
  // yields "[team_id:602]" through Bind and "team_id in body is required" through this helper.
  return First(Read<T>(body).Validate());
}

// A value of T changed by `set`.
template <class T, class F>
T Make(F set) {
  // Value-initialised, so whatever `set` leaves alone is at its default and cannot add a failure
  // or a key by accident.
  T v{};
  set(v);
  return v;
}

// The code passed in must not be 0 where a read-only failure is wanted: a zero held by value
// counts as not set.
models::Error ErrorWithCode(int32_t code) {
  models::Error e;
  e.Code = code;
  return e;
}

// `n` counts copies, not bytes: 255 copies of a two-byte text are 510 bytes. Zero or a negative
// `n` gives the empty text.
std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// What counts as present depends on how a value is held. Held by value, zero and absent are the
// same, so a worker_count of 0 fails just as a missing one does. A nullable value or a list fails
// when absent or null, yet passes when set to something empty.
TEST(Rules, Required) {
  // In RateLimitsRequest an entry fails when the whole of it is zero: `{}` and null fail, while an
  // empty schedule, a true flag or a rate of 8 is enough to pass. DiskWriteModesStatus differs:
  // there `{}` passes and null fails. The map rows also fix how names are joined: under the empty
  // key the message starts with a bare space in the first kind and keeps just the map's own name
  // in the second.
  RunAll({
      {"text missing", Bind<CreateTeamUploadRequest>, ("{}"), "[team_id:602]"},
      {"text empty", Bind<CreateTeamUploadRequest>, (R"({"team_id":""})"), "[team_id:602]"},
      {"text of a blank", Bind<CreateTeamUploadRequest>, (R"({"team_id":" "})"), ""},
      {"message", Msg<CreateTeamUploadRequest>, ("{}"), "team_id in body is required"},
      {"nullable text absent", Bind<MetadataFormSubmissionAnon>, ("{}"), "[value:602]"},
      {"nullable text null", Bind<MetadataFormSubmissionAnon>, (R"({"value":null})"), "[value:602]"},
      {"nullable text present empty", Bind<MetadataFormSubmissionAnon>, (R"({"value":""})"), ""},
      {"number 0", Bind<DiskReadWriteTestRequest>, (R"({"path":"p","worker_count":0})"),
       "[worker_count:602]"},
      {"number absent", Bind<DiskReadWriteTestRequest>, (R"({"path":"p"})"), "[worker_count:602]"},
      {"negative number", Bind<CreatePortalStreamAutomationRequest>,
       (R"({"name":"n","path":"p","portal_subdomain":"s","sender_email":"e","timeout":-1})"), ""},
      {"list absent", Bind<AddUploadRequest>, ("{}"), "[paths:602]"},
      {"list null", Bind<AddUploadRequest>, (R"({"paths":null})"), "[paths:602]"},
      {"list empty", Bind<AddUploadRequest>, (R"({"paths":[]})"), ""},
      {"date-time absent", Bind<CreatePortalDownloadAutomationRequest>,
       (R"({"dst_folder":"d","name":"n",)"
        R"("portal_subdomain":"s"})"),
       "[effective_time:602]"},
      {"date-time null", Bind<CreatePortalDownloadAutomationRequest>,
       (R"({"dst_folder":"d","name":"n",)"
        R"("portal_subdomain":"s","effective_time":null})"),
       "[effective_time:602]"},
      {"date-time zero", Bind<CreatePortalDownloadAutomationRequest>,
       (R"({"dst_folder":"d","name":"n","portal_subdomain":"s",)"
        R"("effective_time":"0001-01-01T00:00:00Z"})"),
       "[effective_time:602]"},
      {"date-time empty text is the epoch",
       [](auto) -> std::string {
         // Read inside the row because both the outcome of Validate and the parsed time are
         // needed. The empty text becomes 1970-01-01, which is not the zero time of year 1, so the
         // required rule is met.
         auto r = Read<CreatePortalDownloadAutomationRequest>(
             R"({"dst_folder":"d","name":"n","portal_subdomain":"s","effective_time":""})");
         // Names comes first and adds nothing when no rule fails. A failure would therefore show
         // up in front of the time and break the match.
         return Names(r.Validate()) + r.EffectiveTime.FormatMillis();
       },
       "", "1970-01-01T00:00:00.000Z"},
      {"map entry by value all zero", Bind<RateLimitsRequest>, (R"({"en0":{}})"), "en0:602"},
      {"map entry by value null", Bind<RateLimitsRequest>, (R"({"en0":null})"), "en0:602"},
      {"map entry by value, empty schedule", Bind<RateLimitsRequest>, (R"({"en0":{"schedule":{}}})"), ""},
      {"map entry by value, only enabled", Bind<RateLimitsRequest>, (R"({"en0":{"enabled":true}})"), ""},
      {"map entry by value, only a rate", Bind<RateLimitsRequest>, (R"({"en0":{"rate_limit_bps":8}})"), ""},
      {"map entry message",
       [](auto) -> std::string { return Read<RateLimitsRequest>(R"({"en0":{}})").Validate()->Message(); }, "",
       "en0 in body is required"},
      {"map entry under the empty key",
       [](auto) -> std::string { return Read<RateLimitsRequest>(R"({"":{}})").Validate()->Message(); }, "",
       " in body is required"},
      {"two failing entries give one failure", Bind<RateLimitsRequest>, (R"({"a":{},"b":null})"), "a:602"},
      {"map of nothing", Bind<RateLimitsRequest>, ("null"), ""},
      {"map entry by reference null", Bind<DiskWriteModesStatus>, (R"({"disk_write_modes":{"disk1":null}})"),
       "[disk_write_modes.disk1:602]"},
      {"map entry by reference, message", Msg<DiskWriteModesStatus>,
       (R"({"disk_write_modes":{"disk1":null}})"), "disk_write_modes.disk1 in body is required"},
      {"map entry by reference under the empty key", Msg<DiskWriteModesStatus>,
       (R"({"disk_write_modes":{"":null}})"), "disk_write_modes in body is required"},
      {"map entry by reference, any object", Bind<DiskWriteModesStatus>,
       (R"({"calibration_mode":5,"disk_write_modes":{"d":{},"e":{"write_mode_manual":7}}})"), ""},
      {"metadata entries without a value are passed over", Bind<CreatePortalUploadRequest>,
       (R"({"paths":[],"subdomain":"s","metadata":{"a":{},"b":{"value":null},"c":null,"d":{"value":""}}})"),
       ""},
  });
}

// Formats follow the same split as presence. A nullable e-mail that is set to "" is tested and
// fails, while an empty e-mail held by value counts as not set and is passed over.
TEST(Rules, Formats) {
  // The first two rows show one failure in both forms: the message quotes the refused value, the
  // short form carries code 601. The sender_email row holds a text that is no address and still
  // passes, so that key has no e-mail format.
  RunAll({
      {"nullable e-mail, empty", Msg<CreateLinkRequest>, (R"({"email":""})"),
       R"(email in body must be of type email: "")"},
      {"nullable e-mail, a word", Bind<CreateLinkRequest>, (R"({"email":"word"})"), "[email:601]"},
      {"nullable e-mail, null", Bind<CreateLinkRequest>, (R"({"email":null})"), ""},
      {"e-mail with a display name", Bind<CreateLinkRequest>, (R"({"email":"Jo Doe <jo@example.com>"})"), ""},
      {"e-mail held by value, empty", [](auto) -> std::string { return Names(LinkInfo{}.Validate()); }, "",
       ""},
      {"e-mail held by value, a word",
       [](auto) -> std::string {
         // Counterpart of the row before: the by-value e-mail is skipped for being empty, not for
         // being held by value, so a non-empty wrong text still fails.
         return Names(Make<LinkInfo>([](auto& l) { l.Email = "word"; }).Validate());
       },
       "", "[email:601]"},
      {"expiry as the empty text", Bind<CreateLinkRequest>, (R"({"expiry":""})"), ""},
      {"date-time beyond year 9999",
       [](auto) -> std::string {
         PackageFile f;
         // Set in code, so the row depends on Validate alone and not on what the date-time reader
         // accepts. Year 10000 is the first that needs a fifth digit.
         f.LastModified = base::Time::Date(10000, 1, 1, 0, 0, 0, 0, 0);
         return First(f.Validate());
       },
       "", R"(last_modified in body must be of type date-time: "10000-01-01T00:00:00.000Z")"},
      {"zero date-time is not tested", [](auto) -> std::string { return Names(TeamCredit{}.Validate()); }, "",
       ""},
      {"date-time in a list entry",
       [](auto) -> std::string {
         TeamCreditsResponse r;
         // The outer braces fill the optional list, the inner ones its two entries. Entry 0 keeps
         // its zero times, which are not tested, so the index 1 in the result can come from the
         // changed entry alone.
         r.Credits = {{TeamCredit{}, TeamCredit{}}};
         (*r.Credits)[1]->Expires = base::Time::Date(10000, 1, 1, 0, 0, 0, 0, 0);
         // The doubled brackets are part of the result: failures found inside a nested value form
         // a group of their own within the record's list.
         return Names(r.Validate());
       },
       "", "[[credits.1.expires:601]]"},
      {"sender e-mails are plain texts", Bind<CreatePortalUploadAutomationRequest>,
       (R"({"name":"n","path":"p","portal_subdomain":"s","sender_email":"x","timeout":1})"), ""},
  });
}

// The limit of 255 counts characters. Rows on both sides of it, 255 and 256, pin the exact
// boundary.
TEST(Rules, LengthsInCharacters) {
  // Two bytes that make one UTF-8 character. With 255 of them the label is 510 bytes long and must
  // pass, which a count of bytes would refuse.
  const std::string two_byte = "\xc3\xa9";
  // Supplies the three required keys with valid values, so a row fails for its label or options
  // and nothing else. `extra` has to bring its own leading comma; the closing brace is added here.
  auto field = [](std::string_view extra) {
    return std::string(R"({"name":"n","type":"email","visibility":"hidden")") + std::string(extra) + "}";
  };
  // Of the three options the second has 300 characters and the third 400, but the result names
  // options.1 alone: the walk over the list ends at its first failure. An empty name passes
  // because it is set and there is an upper limit but no lower one.
  RunAll({
      {"255 characters of two bytes", Bind<PortalMetadataFormField>,
       (field(R"(,"label":")" + Repeat(two_byte, 255) + "\"")), ""},
      {"256 characters", Msg<PortalMetadataFormField>,
       (field(R"(,"label":")" + Repeat(two_byte, 256) + "\"")),
       "label in body should be at most 255 chars long"},
      {"name too", Bind<PortalMetadataFormField>,
       (R"({"name":")" + Repeat("a", 256) + R"(","type":"email","visibility":"hidden"})"), "[name:603]"},
      {"first long option only", Bind<PortalMetadataFormField>,
       (field(R"(,"options":[")" + Repeat("a", 10) + R"(",")" + Repeat("b", 300) + R"(",")" +
              Repeat("c", 400) + R"("])")),
       "[options.1:603]"},
      {"no options", Bind<PortalMetadataFormField>, (field(R"(,"options":null)")), ""},
      {"empty name passes", Bind<PortalMetadataFormField>,
       (R"({"name":"","type":"email","visibility":"hidden"})"), ""},
  });
}

// Values are compared exactly, without folding case or trimming: "Email" and " email" both fail.
// An absent value fails as required and is not also tested against the list, so a key gives 602 or
// 606 but not both.
TEST(Rules, Enumerations) {
  // Each argument is a whole `,"key":"value"` piece with its leading comma. Passing "" leaves the
  // key out altogether, which is how the absent row differs from the row with an empty text.
  auto field = [](std::string_view type, std::string_view visibility) {
    return std::string(R"({"name":"n")") + std::string(type) + std::string(visibility) + "}";
  };
  // In the first message row the type "url" is a listed value, so the message has to come from
  // visibility, where "Required" differs from "required" by its capital. With an empty body all
  // three failures are reported together, since one failing key does not stop the others.
  RunAll({
      {"listed value", Bind<PortalMetadataFormField>,
       (field(R"(,"type":"email")", R"(,"visibility":"readonly")")), ""},
      {"capital first letter", Bind<PortalMetadataFormField>,
       (field(R"(,"type":"Email")", R"(,"visibility":"hidden")")), "[type:606]"},
      {"leading space", Bind<PortalMetadataFormField>,
       (field(R"(,"type":" email")", R"(,"visibility":"hidden")")), "[type:606]"},
      {"empty text is tested", Bind<PortalMetadataFormField>,
       (field(R"(,"type":"")", R"(,"visibility":"hidden")")), "[type:606]"},
      {"absent: only required", Bind<PortalMetadataFormField>, (field("", R"(,"visibility":"hidden")")),
       "[type:602]"},
      {"message lists the values", Msg<PortalMetadataFormField>,
       (field(R"(,"type":"url")", R"(,"visibility":"Required")")),
       "visibility in body should be one of [required optional readonly hidden]"},
      {"type message", Msg<PortalMetadataFormField>, (field(R"(,"type":"x")", R"(,"visibility":"hidden")")),
       "type in body should be one of [checkbox radio dropdown date short_text long_text number url email "
       "package_name package_description sender_email]"},
      {"three missing, in field order", Bind<PortalMetadataFormField>, ("{}"),
       "[name:602 type:602 visibility:602]"},
  });
}

// A form field whose type is `type`.
PortalMetadataFormField FormField(const char* type) {
  PortalMetadataFormField f;
  // Name and visibility are valid, so `type` decides the outcome: FormField("url") passes and
  // FormField("x") fails with 606.
  f.Name = "n";
  f.Type = type;
  f.Visibility = "hidden";
  return f;
}

// Names of nested failures are dotted paths made of keys and zero-based indexes. A list stops at
// its first failing entry, whereas a record goes on to its next field, so several lists can each
// contribute one failure.
TEST(Rules, NestedNames) {
  RunAll({
      {"first failing entry of a list",
       [](auto) -> std::string {
         PortalInfo p;
         // Entries 1 and 2 are both wrong. Only metadata.1 may appear, which shows that the walk
         // ends there.
         p.Metadata = {{FormField("url"), FormField("x"), FormField("x")}};
         return Names(p.Validate());
       },
       "", "[[metadata.1.type:606]]"},
      {"a list type names entries by index",
       [](auto) -> std::string {
         PortalInfo p;
         // The unset entry is passed over but keeps its place in the count. "url" at 1 passes, so
         // the failure is at index 2 and not at 1.
         p.Metadata = {{std::nullopt, FormField("url"), FormField("x")}};
         // The list is itself the top-level value and has no key, so the path opens with the
         // index: p stands at 1, giving 1.metadata.2.type.
         PortalInfos list{std::nullopt, p};
         // Validated once and shown in both forms, so that the names and the message are known to
         // describe the same failure.
         errors::ErrorPtr err = list.Validate();
         return Names(err) + " " + First(err);
       },
       "",
       "[[1.metadata.2.type:606]] 1.metadata.2.type in body should be one of [checkbox radio dropdown date "
       "short_text long_text number url email package_name package_description sender_email]"},
      {"six lists, first failing entry of each",
       [](auto) -> std::string {
         AutomationsResp r;
         auto late = base::Time::Date(10000, 1, 1, 0, 0, 0, 0, 0);
         // Five entries, of which 1 and 4 get a time past year 9999 and 2 is unset. The list
         // reports entry 1 and stops, so entry 4 stays out of the result.
         r.TeamUploadAutomations.emplace(5, TeamUploadAutomationResp{});
         (*r.TeamUploadAutomations)[1]->CreationTime = late;
         (*r.TeamUploadAutomations)[4]->CreationTime = late;
         (*r.TeamUploadAutomations)[2].reset();
         r.PortalDownloadAutomations = {{PortalDownloadAutomationResp{}}};
         // A second failing list, filled after the team uploads yet reported before them. The
         // order of failures comes from the record's fields and not from the order of assignment,
         // and the message is that of the first failure.
         r.PortalDownloadAutomations->back()->LastPoll = late;
         errors::ErrorPtr err = r.Validate();
         return Names(err) + " " + First(err);
       },
       "",
       "[[portal_download_automations.0.last_poll:601] [team_upload_automations.1.creation_time:601]] "
       R"(portal_download_automations.0.last_poll in body must be of type date-time: "10000-01-01T00:00:00.000Z")"},
      {"a present read-only list fails before its entries are visited",
       [](auto) -> std::string {
         TransferStatus s;
         // The item carries an error code that would fail by itself, as the next row shows. Here
         // the answer is about `items`, so a list refused as a whole hides what its entries hold.
         s.Items = {{Make<TransferItem>([](auto& i) { i.Error = ErrorWithCode(1); })}};
         // kRequest marks the record as part of a request. Without it the read-only rule does not
         // apply.
         return First(s.ContextValidate(kRequest));
       },
       "", "items in body is readOnly"},
      {"the error of an item",
       [](auto) -> std::string {
         TransferItem item;
         // The error has no failure of its own as a field; the walk goes into it and finds the
         // non-zero code, hence the path error.code.
         item.Error = ErrorWithCode(1);
         return First(item.ContextValidate(kRequest));
       },
       "", "error.code in body is readOnly"},
      {"inline record",
       [](auto) -> std::string {
         // The limit of 50 is not zero and so counts as set. The check enters the nested record
         // and puts its key in front: pagination.limit.
         return Names(
             Read<PaginatedTransfersResp>(R"({"pagination":{"limit":50}})").ContextValidate(kRequest));
       },
       "", "[[pagination.limit:619]]"},
      {"composed record: the part's failures whole, then its own",
       [](auto) -> std::string {
         UploadStatus u;
         // The part is a member here, but its keys belong to the outer record in JSON. The failure
         // is therefore called chunk_size, with no prefix, though it keeps its own brackets and
         // stands before upload_id.
         u.TransferStatus.ChunkSize = 1;
         u.UploadID = "u";
         return Names(u.ContextValidate(kRequest));
       },
       "", "[[chunk_size:619] upload_id:619]"},
      {"branding by value",
       [](auto) -> std::string {
         // A record held by value has no unset state, so its fields are visited one by one and the
         // non-empty logo_url is what fails.
         return Names(Read<PortalInfo>(R"({"branding":{"logo_url":"x"}})").ContextValidate(kRequest));
       },
       "", "[[branding.logo_url:619]]"},
      {"user of a sign-in answer",
       [](auto) -> std::string {
         // Two treatments in one record: the teams list is refused whole, so neither its null
         // entry nor the id inside it is named, while the user is entered and its name reported
         // under user.name.
         return Names(
             Read<UserInfo>(R"({"teams":[null,{"id":"t"}],"user":{"name":"n"}})").ContextValidate(kRequest));
       },
       "", "[teams:619 [user.name:619]]"},
  });
}

// Read-only rules look at whether a value is set and at whether the record is in a request. A
// by-value field counts as set when it is not zero; a nullable value or a list counts as set once
// present, even if it is 0 or empty.
TEST(Rules, ReadOnlyOnlyInRequests) {
  RunAll({
      {"not a request",
       [](auto) -> std::string {
         // Same body as the next row, without the request mark. The pair shows that the mark alone
         // turns the rule on.
         return Names(Read<TransferStatus>(R"({"chunk_size":5})").ContextValidate());
       },
       "", ""},
      {"in a request",
       [](auto) -> std::string {
         return First(Read<TransferStatus>(R"({"chunk_size":5})").ContextValidate(kRequest));
       },
       "", "chunk_size in body is readOnly"},
      {"a full answer outside a request",
       [](auto) -> std::string {
         // An answer with read-only values at several depths: in the record, in a list entry and
         // in that entry's error. None of them may fail outside a request, or full answers could
         // not be checked.
         return Names(
             Read<UploadStatus>(R"({"chunk_size":5,"items":[{"id":"i","error":{"code":1}}],"upload_id":"u"})")
                 .ContextValidate());
       },
       "", ""},
      {"teamspace_id is writable",
       [](auto) -> std::string {
         return Names(Read<TeamUploadAutomationResp>(R"({"teamspace_id":"t"})").ContextValidate(kRequest));
       },
       "", ""},
      {"name is not",
       [](auto) -> std::string {
         // Repeats the body of the row above plus a name. Since name is refused here, the empty
         // result above comes from teamspace_id being writable and not from the check being
         // skipped.
         return Names(
             Read<TeamUploadAutomationResp>(R"({"teamspace_id":"t","name":"n"})").ContextValidate(kRequest));
       },
       "", "[name:619]"},
      {"a present empty list",
       [](auto) -> std::string {
         // Present but empty is still set, so `[]` fails in a request. The next row gives null,
         // which leaves the list unset and passes.
         return Names(Read<MulipathStatus>(R"({"interfaces":[]})").ContextValidate(kRequest));
       },
       "", "[interfaces:619]"},
      {"an absent list",
       [](auto) -> std::string {
         return Names(Read<MulipathStatus>(R"({"interfaces":null})").ContextValidate(kRequest));
       },
       "", ""},
      {"a set nullable value",
       [](auto) -> std::string {
         // The 0 fails because the value is nullable and has been set. A plain number held by
         // value would count as not set at 0.
         return Names(Read<TeamUploadAutomationResp>(R"({"delete_after":0})").ContextValidate(kRequest));
       },
       "", "[delete_after:619]"},
      {"a map is exempt",
       [](auto) -> std::string {
         return Names(Read<ValidationRules>(R"({"user.password":{"min":8}})").ContextValidate(kRequest));
       },
       "", ""},
      {"free-form values are exempt",
       [](auto) -> std::string {
         // Neither the object nor the list is empty, yet both pass: values of free form are not
         // subject to the read-only rule.
         return Names(Read<UserTeam>(R"({"config":{"a":"b"},"policy_rules":[1]})").ContextValidate(kRequest));
       },
       "", ""},
      {"a read-only list type, as a whole",
       [](auto) -> std::string {
         // A list type has no key of its own, so the name in front of the message is empty and the
         // text begins with a space. That space is part of the expected value.
         return Read<Contacts>(R"([{"email":"e"}])").ContextValidate(kRequest)->Message();
       },
       "", " in body is readOnly"},
      {"trial expiry is writable",
       [](auto) -> std::string {
         // Here the nested record is reachable in a request and its expiry can be set, although
         // other fields of such answers are refused.
         return Names(Read<TeamSubscription>(R"({"trial":{"expiry":"2024-01-01T00:00:00Z"}})")
                          .ContextValidate(kRequest));
       },
       "", ""},
      {"no request body has a read-only key", Bind<CreateTeamUploadRequest>,
       (R"({"team_id":"t","tag":{"id":"x"},"paths":["a"]})"), ""},
  });
}

// Fixes which keys are written and in what form. Some keys appear even when zero, null standing
// for an unset nullable value or list; others appear only when set. Clients see the difference
// between null, an empty value and no key at all, so changing a field's kind changes the answer.
TEST(Rules, Presence) {
  RunAll({
      {"nullable kept apart from empty",
       [](auto) -> std::string { return Json(Read<CreatePortalUploadRequest>("{}")); }, "",
       R"({"package_description":null,"package_name":null,"paths":null,"subdomain":""})"},
      {"set empty values are written",
       [](auto) -> std::string {
         // All five values in the body are empty or zero, but they do not fare alike. The
         // sender_email is nullable and survives as "", while priority 0 and access_code "" are
         // dropped like values that were not given.
         return Json(Read<CreatePortalUploadRequest>(
             R"({"package_name":"","sender_email":"","paths":[],"priority":0,"access_code":""})"));
       },
       "", R"({"package_description":null,"package_name":"","paths":[],"sender_email":"","subdomain":""})"},
      {"unset stays unset",
       [](auto) -> std::string { return Json(Read<CreateTeamUploadRequest>(R"({"team_id":"t"})")); }, "",
       R"({"paths":null,"recipients":null,"team_id":"t"})"},
      {"list absent and empty",
       [](auto) -> std::string {
         CreateDownloadMalwareFailureResp r;
         // Taken before the list is created. The same record is then written again, so the two
         // halves of the result differ in the list alone: null first, [] after emplace.
         std::string absent = Json(r);
         r.Malware.emplace();
         return absent + Json(r);
       },
       "", R"({"code":0,"malware":null,"message":""}{"code":0,"malware":[],"message":""})"},
      {"zero date-time held by value", [](auto) -> std::string { return Json(LinkInfo{}); }, "",
       R"({"email":"","expiry":"0001-01-01T00:00:00.000Z","id":"","locked":false,"secret":""})"},
      {"date-time in its own offset",
       [](auto) -> std::string {
         // The seventh argument is nanoseconds and the last the offset in seconds. 250999999 ns is
         // written as .250, so milliseconds are cut and not rounded, and -4 * 3600 comes out as
         // -04:00 with the local hour 11 kept.
         return Json(Make<LinkInfo>(
             [](auto& l) { l.Expiry = base::Time::Date(2024, 4, 3, 11, 52, 0, 250999999, -4 * 3600); }));
       },
       "", R"({"email":"","expiry":"2024-04-03T11:52:00.250-04:00","id":"","locked":false,"secret":""})"},
      {"every key of a team", [](auto) -> std::string { return Json(UserTeam{}); }, "",
       R"({"config":null,"custom_expiry_default":0,"custom_expiry_enabled":false,"download_limit_default":0,)"
       R"("download_limit_enabled":false,"enforce_download_password":false,"id":"","max_email_recipients":0,)"
       R"("mfa_required":false,"name":"","policy_rules":null,"subdomain":"","subscription_state":"",)"
       R"("tag_management_restricted":false})"},
      {"free-form value unchanged",
       [](auto) -> std::string {
         // The content is kept, including the inner null and the order of the array, but object
         // keys come out sorted: "b" was read first and is written second.
         return Json(Read<UserTeam>(R"({"config":{"b":[1,{"x":null}],"a":"s"}})").Config);
       },
       "", R"({"a":"s","b":[1,{"x":null}]})"},
      {"limits",
       [](auto) -> std::string {
         // Creates the nested limit without filling it. Being set, it is written, and having
         // nothing set inside, it is written as {}.
         return Json(Make<TeamLimit>([](auto& t) { t.LinkMaxAccessLimit.emplace(); }));
       },
       "", R"({"link_max_access_limit":{}})"},
      {"members", [](auto) -> std::string { return Json(TeamMember{}) + Json(Teamspace{}) + Json(Tag{}); },
       "", R"({}{}{"active":false,"id":"","name":""})"},
      {"credits",
       [](auto) -> std::string {
         // `available` is left out while false and appears once true, whereas the two times are
         // written in both states, even at their zero of year 1.
         TeamCredit c;
         std::string off = Json(c);
         c.Available = true;
         return off + Json(c);
       },
       "",
       R"({"available_from":"0001-01-01T00:00:00.000Z","expires":"0001-01-01T00:00:00.000Z"})"
       R"({"available":true,"available_from":"0001-01-01T00:00:00.000Z","expires":"0001-01-01T00:00:00.000Z"})"},
      {"nullable booleans",
       [](auto) -> std::string {
         // A nullable boolean has three states. Unset is written as null, and setting it to false
         // must give false and not fall back to null.
         TeamSubscriptionTrial t;
         std::string unset = Json(t);
         t.Active = false;
         return unset + Json(t) +
                Json(Make<TeamSubscriptionAddOnsDownloadDataCredits>([](auto& c) { c.Eligible = false; }));
       },
       "",
       R"({"active":null,"expiry":"0001-01-01T00:00:00.000Z"}{"active":false,"expiry":"0001-01-01T00:00:00.000Z"})"
       R"({"eligible":false})"},
      {"subscription of zeros", [](auto) -> std::string { return Json(TeamSubscription{}); }, "", "{}"},
      {"credit lists",
       [](auto) -> std::string {
         // The first record leaves both lists unset and the second creates them empty. Both keys
         // are written either way, as null or as [].
         return Json(TeamCreditsResponse{}) + Json(Make<TeamCreditsResponse>([](auto& r) {
                  r.Addons.emplace();
                  r.Credits.emplace();
                }));
       },
       "", R"({"addons":null,"credits":null}{"addons":[],"credits":[]})"},
      {"credit tier", [](auto) -> std::string { return Json(TeamCreditTier{}); }, "",
       R"({"recommended_quantities":null})"},
      {"sign-in answer", [](auto) -> std::string { return Json(UserInfo{}) + Json(User{}); }, "",
       R"({"teams":null,"token":""}{"email":"","email_confirmed":false,"id":"","name":""})"},
      {"sign-up answer", [](auto) -> std::string { return Json(UserCreatedOK{}); }, "", R"({"token":""})"},
      {"validation rules",
       [](auto) -> std::string {
         // An empty map that is set gives "rules":{}; an unset one drops the key. This differs
         // from the credit lists above, which write null when unset.
         return Json(Make<ValidationConfig>([](auto& c) { c.Rules.emplace(); })) + Json(ValidationConfig{});
       },
       "", R"({"rules":{}}{})"},
      {"dotted key",
       [](auto) -> std::string { return Json(Read<ValidationRules>(R"({"user.password":{"min":8}})")); }, "",
       R"({"user.password":{"min":8}})"},
      {"write modes", [](auto) -> std::string { return Json(DiskWriteModesStatus{}); }, "",
       R"({"calibration_mode":null})"},
      {"test answer", [](auto) -> std::string { return Json(DiskReadWriteTestResponse{}); }, "",
       R"({"chunk_size":0,"parallel_read_speed_bps":0,"parallel_write_speed_bps":0,"path":"",)"
       R"("serial_read_speed_bps":0,"serial_write_speed_bps":0,"worker_count":0})"},
      {"refcount", [](auto) -> std::string { return Json(TransferRefcount{}); }, "", R"({"refcount":0})"},
      {"summary",
       [](auto) -> std::string {
         // The nested summary is left out until it is created, and from then on all its counters
         // are written, zeros included.
         return Json(Make<TransfersSummary>([](auto& s) { s.Downloads.emplace(); }));
       },
       "",
       R"({"downloads":{"complete":0,"error":0,"idle":0,"paused":0,"total":0,"total_speed":0,"transferring":0}})"},
      {"delete request", [](auto) -> std::string { return Json(DeleteDownloadRequest{}); }, "",
       R"({"item_ids":null})"},
      {"create body", [](auto) -> std::string { return Json(CreatePortalStreamAutomationRequest{}); }, "",
       R"({"name":"","path":"","portal_subdomain":"","sender_email":"","timeout":0,"whitelist":null})"},
      {"update body keeps set zeros",
       [](auto) -> std::string {
         // In an update, a given false, "" or [] is a change to make and has to reach the output,
         // while keys the body lacks stay out. Dropping zeros here would lose the wish to turn
         // something off or clear it.
         return Json(
             Read<UpdatePortalStreamAutomationRequest>(R"({"enabled":false,"name":"","whitelist":[]})"));
       },
       "", R"({"enabled":false,"name":"","whitelist":[]})"},
      {"automation answer", [](auto) -> std::string { return Json(PortalDownloadAutomationResp{}); }, "",
       R"({"create_package_folder":false,"creation_time":"0001-01-01T00:00:00.000Z","download_priority":0,)"
       R"("dst_folder":"","effective_time":"0001-01-01T00:00:00.000Z","enabled":false,"id":"",)"
       R"("last_poll":"0001-01-01T00:00:00.000Z","name":"","poll_interval":"","portal_id":"","portal_subdomain":""})"},
      {"team upload answer without tag", [](auto) -> std::string { return Json(TeamUploadAutomationResp{}); },
       "",
       R"({"blacklist":null,"creation_time":"0001-01-01T00:00:00.000Z","delete_after":null,)"
       R"("delete_files_after_upload":false,"download_limit":0,"download_password":"","enabled":false,"id":"",)"
       R"("last_poll":"0001-01-01T00:00:00.000Z","message":"","name":"","package_name_suffix":"","path":"",)"
       R"("poll_interval":"","recipient_emails":null,"send_loose_files":false,"team_id":"","teamspace_id":"",)"
       R"("timeout":0,"unlimited_storage":false,"upload_priority":0})"},
      {"automations",
       [](auto) -> std::string {
         // One entry that holds no record, written as null inside the list. The lists that were
         // not created are null themselves.
         return Json(Make<AutomationsResp>([](auto& r) { r.TeamStreamAutomations.emplace(1); }));
       },
       "",
       R"({"all_portals_download_automations":null,"portal_download_automations":null,)"
       R"("portal_stream_automations":null,"portal_upload_automations":null,"team_stream_automations":[null],)"
       R"("team_upload_automations":null})"},
      {"export and import",
       [](auto) -> std::string {
         return Json(ExportAutomationResponse{}) + Json(Read<ImportAutomationRequest>("{}"));
       },
       "", R"({"data":""}{"data":""})"},
      {"portal", [](auto) -> std::string { return Json(PortalInfo{}); }, "",
       R"({"access_code_required":false,"active":false,"branding":{"background_url":"","logo_url":"",)"
       R"("primary_color":""},"form_data_required":false,"id":"","message":"","metadata":null,"name":"",)"
       R"("subdomain":""})"},
      {"form field", [](auto) -> std::string { return Json(PortalMetadataFormField{}); }, "",
       R"({"name":null,"options":null,"type":null,"visibility":null})"},
      {"version check",
       [](auto) -> std::string {
         return Json(Read<VersionCheckInfo>(R"({"latest_version":{"version":"2.1","notes":"n"}})"));
       },
       "", R"({"latest_version":{"notes":"n","version":"2.1"}})"},
      {"version check unset", [](auto) -> std::string { return Json(VersionCheckInfo{}); }, "",
       R"({"latest_version":null})"},
      {"common answers", [](auto) -> std::string { return Json(models::Error{}) + Json(OK{200}); }, "",
       R"({"code":0,"message":""}{"code":200})"},
      {"a list type",
       [](auto) -> std::string {
         // List types are written as bare arrays with no key around them. An unset contact keeps
         // its place as null, and the empty second value of the other contact is left out.
         return Json(ItemIDs{"a", "b"}) + Json(Contacts{std::nullopt, Contact{"e", ""}});
       },
       "", R"(["a","b"][null,{"email":"e"}])"},
  });
}

// Covers the step before the rules: a body that does not fit the types is "unreadable" and has no
// failures by key. A value that can be read may still fail a rule afterwards.
TEST(Rules, Reading) {
  // Integers must be written without a fraction, so even 5.0 is refused. The range is that of the
  // field: 2147483648 is one too many for priority, while worker_count takes 4294967295 but
  // neither -1 nor 4294967296.
  RunAll({
      {"priority with a fraction", Bind<DownloadRequest>, (R"({"priority":1.5})"), "unreadable"},
      {"priority beyond 32 bits", Bind<DownloadRequest>, (R"({"priority":2147483648})"), "unreadable"},
      {"chunk size with a fraction", Bind<DownloadRequest>, (R"({"chunk_size":5.0})"), "unreadable"},
      {"negative worker count", Bind<DiskReadWriteTestRequest>, (R"({"path":"p","worker_count":-1})"),
       "unreadable"},
      {"worker count beyond 32 bits", Bind<DiskReadWriteTestRequest>,
       (R"({"path":"p","worker_count":4294967296})"), "unreadable"},
      {"largest worker count", Bind<DiskReadWriteTestRequest>, (R"({"path":"p","worker_count":4294967295})"),
       ""},
      {"count with a fraction", Bind<FifoModeStatus>, (R"({"active_upload_count":1.5})"), "unreadable"},
      {"count 0", Bind<FifoModeStatus>, (R"({"active_upload_count":0})"), ""},
      {"text where a number goes", Bind<CreateTeamUploadAutomationRequest>, (R"({"timeout":"5"})"),
       "unreadable"},
      {"a metadata entry that is no object", Bind<CreatePortalUploadRequest>, (R"({"metadata":{"a":"x"}})"),
       "unreadable"},
      {"a write mode entry that is no object", Bind<DiskWriteModesStatus>,
       (R"({"disk_write_modes":{"a":1}})"), "unreadable"},
      {"a date-time in no form", Bind<CreateLinkRequest>, (R"({"expiry":"2024-04-03"})"), "unreadable"},
      {"a rate beyond 32-bit floats", Bind<RateLimitRequest>, (R"({"rate_limit_bps":1e39})"), "unreadable"},
      {"keys match without regard to case, the later wins",
       [](auto) -> std::string {
         // "URL" and "url" go to the same field and are applied in the order of the body, so "a"
         // is replaced by "b" and then by "c".
         return Read<DownloadRequest>(R"({"URL":"a","Dst_Folder":"d","url":"b","url":"c"})").URL;
       },
       "", "c"},
      {"unknown keys are ignored", Bind<LoginWithUserTokenRequest>, (R"({"token":"t","other":[1]})"), ""},
      {"null leaves a nullable value unset",
       [](auto) -> std::string {
         // Explicit null and an absent key end up the same: the token is unset and its key is not
         // written. The next row sends "" instead, which sets it.
         return Json(Read<LoginCredentialRequest>(R"({"email":"e","password":"p","mfa_token":null})"));
       },
       "", R"({"email":"e","password":"p"})"},
      {"an empty text sets it",
       [](auto) -> std::string {
         return Json(Read<LoginCredentialRequest>(R"({"email":"e","password":"p","mfa_token":""})"));
       },
       "", R"({"email":"e","mfa_token":"","password":"p"})"},
      {"absent stays unset, not false",
       [](auto) -> std::string {
         // Looks for the key in the written form, since it is written when set, even to false.
         // That tells an untouched value from one that was read as false.
         return Json(Read<CreateTeamUploadAutomationRequest>("{}")).find("unlimited_storage") ==
                        std::string::npos
                    ? "unset"
                    : "set";
       },
       "", "unset"},
      {"rates round to 32-bit floats",
       [](auto) -> std::string { return Json(Read<RateLimitRequest>(R"({"rate_limit_bps":16777217})")); }, "",
       R"({"enabled":false,"rate_limit_bps":16777216,"schedule_enabled":false})"},
      {"calibration mode null",
       [](auto) -> std::string { return Json(Read<DiskWriteModesStatus>(R"({"calibration_mode":null})")); },
       "", R"({"calibration_mode":null})"},
      {"date-time forms",
       [](auto) -> std::string {
         std::string out;
         // A text without an offset is taken as UTC, and seconds may be left out. An offset may be
         // written with or without its colon, and digits past the millisecond are cut, so .123456
         // becomes .123.
         for (const char* text :
              {"2024-04-03T15:52:00Z", "2024-04-03T15:52:00.5+02:00", "2024-04-03T15:52:00.123456-0500",
               "2024-04-03T15:52Z", "2024-04-03T15:52", "2024-04-03 15:52:00", ""}) {
           auto r = Read<CreateLinkRequest>(std::string(R"({"expiry":")") + text + "\"}");
           // Expiry is dereferenced without a check, which relies on every text in the list
           // setting it. That includes the last one: "" gives the epoch and not an unset value.
           out += r.Expiry->FormatMillis() + " ";
         }
         return out;
       },
       "",
       "2024-04-03T15:52:00.000Z 2024-04-03T15:52:00.500+02:00 2024-04-03T15:52:00.123-05:00 "
       "2024-04-03T15:52:00.000Z 2024-04-03T15:52:00.000Z 2024-04-03T15:52:00.000Z "
       "1970-01-01T00:00:00.000Z "},
      {"lower-case t", Bind<CreateLinkRequest>, (R"({"expiry":"2024-04-03t15:52:00Z"})"), "unreadable"},
  });
}

// The binary form is JSON text. The test fixes three edges of it: a null record, input that cannot
// be read, and input with zero bytes around the JSON.
TEST(Rules, BinaryForms) {
  // Typed, because MarshalBinary has to learn the record's type from its argument and a bare
  // nullptr would not tell it.
  const PackageInfo* none = nullptr;
  auto [bytes, err] = jsonmodel::MarshalBinary(none);
  // A null record is no error; it gives no bytes at all, not the text null.
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(err, nullptr);
  LinkInfo link;
  // A mark to watch through both reads below: it must outlive the one that fails and be gone after
  // the one that succeeds.
  link.ID = "keep";
  EXPECT_NE(link.UnmarshalBinary("not json"), nullptr);
  EXPECT_EQ(link.ID, "keep");
  // The length is given because the text starts with a zero byte, at which a plain C string would
  // end. The JSON has 14 characters, plus one zero byte on each side makes 16. ASSERT stops the
  // test here, as the values below mean nothing after a failed read.
  ASSERT_EQ(link.UnmarshalBinary(std::string("\0{\"secret\":\"s\"}\0", 16)), nullptr);
  // The input has no id, yet the old one is gone: a successful read replaces the whole record and
  // does not merge into it.
  EXPECT_EQ(link.ID, "");
  EXPECT_EQ(link.Secret, "s");
}

}  // namespace
}  // namespace vusk::models::testing
