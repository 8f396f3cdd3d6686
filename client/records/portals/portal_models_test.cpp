// Golden bodies of the portal and form records on the portal upload road (the portal a sender
// reads, the answers posted with a portal package, a new portal), and the checks of a form field's
// kind and visibility.

#include <gtest/gtest.h>

#include "client/records/admin/metadata_form_field_template.h"
#include "client/records/files/package_metadata_field_data.h"
#include "client/records/portals/create_team_portal.h"
#include "client/records/portals/metadata_form_field.h"
#include "client/records/portals/metadata_form_field_data.h"
#include "client/records/portals/metadata_form_submission.h"
#include "client/records/portals/portal_form_field.h"
#include "client/records/portals/portal_with_fields.h"
#include "client/records/portals/update_portal.h"
#include "test/records.h"

namespace vusk::client::records::testing {
namespace {

using test::Check;
using test::Messages;
using test::Strings;

using test::kZeroTime;

std::string Repeat(size_t n, const char* piece) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(PortalGolden, PortalWithFields) {
  // A GetPortal answer: the form's fields keep their order (a null entry included), the lists of
  // the portal's parts are read whole, keys the record does not name are dropped.
  const char* answer =
      R"({"id":"p1","team_id":"t1","name":"Deliveries","subdomain":"drop","message":"Send <b>here</b>",)"
      R"("active":true,"access_level":"private","custom_expiry_days":0,"has_access_code":true,)"
      R"("form_id":"f1","form_data_required":true,"recipients":["ops@example.com"],)"
      R"("access_list":[{"email":"a&b@example.com","membership_id":"m1","name":"Ann"}],)"
      R"("cloud_connections":[{"id":"c1","target_action":"copy","sync_metadata":false,"connections":2,)"
      R"("created_at":"2024-05-01T10:00:00.5+02:00","provider":"s3"}],)"
      R"("custom_webhooks":[{"id":"w1","active":false,"events":[]}],)"
      R"("custom_fields":[{"name":"title","label":"Title","description":"What it is","default_value":"",)"
      R"("options":[],"position":1,"type":"short_text","visibility":"required"},null,)"
      R"({"name":"kind","options":["raw","edit"],"position":2,"type":"dropdown","visibility":"optional"}],)"
      R"("package_contents":{"combine_file_name_sequences":false,"enabled":true,"file_formats":["csv"]},)"
      R"("tag":{"id":"g1","name":"Q3"},"teamspace":{"id":"s1"},"team_name":"Studio",)"
      R"("created_at":"2024-05-01T10:00:00Z","updated_at":""})";
  PortalWithFields p;
  ASSERT_EQ(jsonmodel::Decode(answer, p), nullptr);
  // What the service layer copies into the local portal information.
  EXPECT_EQ(p.Name, "Deliveries");
  EXPECT_EQ(p.Subdomain, "drop");
  EXPECT_EQ(p.Message, "Send <b>here</b>");
  EXPECT_EQ(p.FormDataRequired, true);
  ASSERT_TRUE(p.CustomFields.has_value());
  ASSERT_EQ(p.CustomFields->size(), 3u);
  EXPECT_FALSE((*p.CustomFields)[1].has_value());
  const PortalFormField& title = *(*p.CustomFields)[0];
  EXPECT_EQ(title.Label, "Title");
  EXPECT_EQ(title.Type, "short_text");
  ASSERT_TRUE(title.Options.has_value());
  EXPECT_TRUE(title.Options->empty());
  EXPECT_EQ((*(*p.CustomFields)[2]->Options)[1], "edit");
  EXPECT_EQ((*p.CloudConnections)[0]->SyncMetadata, false);
  EXPECT_EQ((*p.CustomWebhooks)[0]->Active, false);
  EXPECT_EQ(p.Validate(), nullptr);

  EXPECT_EQ(
      jsonmodel::Encode(p).value,
      R"({"access_level":"private","access_list":[{"email":"a\u0026b@example.com","membership_id":"m1",)"
      R"("name":"Ann"}],"active":true,"cloud_connections":[{"connections":2,)"
      R"("created_at":"2024-05-01T10:00:00.500+02:00","id":"c1","provider":"s3","target_action":"copy",)"
      R"("updated_at":"0001-01-01T00:00:00.000Z"}],"created_at":"2024-05-01T10:00:00.000Z",)"
      R"("custom_expiry_days":0,"custom_fields":[{"description":"What it is","label":"Title","name":"title",)"
      R"("options":[],"position":1,"type":"short_text","visibility":"required"},null,)"
      R"({"name":"kind","options":["raw","edit"],"position":2,"type":"dropdown","visibility":"optional"}],)"
      R"("custom_webhooks":[{"active":false,"events":[],"id":"w1"}],"form_data_required":true,"form_id":"f1",)"
      R"("has_access_code":true,"id":"p1","message":"Send <b>here</b>","name":"Deliveries",)"
      R"("package_contents":{"combine_file_name_sequences":false,"enabled":true,"file_formats":["csv"]},)"
      R"("recipients":["ops@example.com"],"subdomain":"drop","tag":{"id":"g1","name":"Q3"},"team_id":"t1",)"
      R"("teamspace":{"id":"s1"},"updated_at":"1970-01-01T00:00:00.000Z"})");

  // Inside a request the backend's own keys fail, those of the list entries under their index (a
  // present events list even when empty).
  EXPECT_EQ(p.ContextValidate(), nullptr);
  EXPECT_EQ(
      Messages(p.ContextValidate(jsonmodel::CheckContext{.request = true})),
      (Strings{"cloud_connections.0.connections in body is readOnly",
               "cloud_connections.0.created_at in body is readOnly",
               "cloud_connections.0.provider in body is readOnly", "created_at in body is readOnly",
               "custom_webhooks.0.active in body is readOnly", "custom_webhooks.0.events in body is readOnly",
               "form_data_required in body is readOnly", "form_id in body is readOnly",
               "id in body is readOnly", "team_id in body is readOnly", "updated_at in body is readOnly"}));

  // Nothing set: the lists and the two required keys are null, the dates the zero time.
  PortalWithFields empty;
  EXPECT_EQ(jsonmodel::Encode(empty).value,
            std::string(R"({"access_list":null,"cloud_connections":null,"created_at":")") + kZeroTime +
                R"(","custom_fields":null,"custom_webhooks":null,"name":null,"recipients":null,)"
                R"("subdomain":null,"updated_at":")" +
                kZeroTime + R"("})");
  EXPECT_EQ(Messages(empty.Validate()),
            (Strings{"name in body is required", "subdomain in body is required"}));

  // The entries' own rules, named by list and index; only the first bad recipient counts.
  EXPECT_EQ(Check<PortalWithFields>(
                R"({"name":"","subdomain":"ab","custom_expiry_days":65536,"access_level":"Private",)"
                R"("access_list":[{"email":"ann"}],"cloud_connections":[{"id":"c1"}],)"
                R"("custom_fields":[null,{"name":"n","type":"date","visibility":"hidden","options":[")" +
                Repeat(256, "x") +
                R"("]}],"custom_webhooks":[{}],"package_contents":{},)"
                R"("recipients":["ops@example.com","","bad"]})"),
            (Strings{"access_level in body should be one of [regular private]",
                     "access_list.0.email in body must be of type email: \"ann\"",
                     "cloud_connections.0.target_action in body is required",
                     "custom_expiry_days in body should be less than or equal to 65535",
                     "custom_fields.1.options.0 in body should be at most 255 chars long",
                     "custom_webhooks.0.id in body is required",
                     "package_contents.combine_file_name_sequences in body is required",
                     "package_contents.enabled in body is required",
                     "package_contents.file_formats in body is required",
                     "recipients.1 in body must be of type email: \"\"",
                     "subdomain in body should be at least 3 chars long"}));
}

TEST(PortalGolden, MinimalCreateTeamPortal) {
  // Only name and subdomain: the always-written keys, in key order.
  CreateTeamPortal create;
  create.Name = "Deliveries";
  create.Subdomain = "drop";
  EXPECT_EQ(create.Validate(), nullptr);
  const std::string want =
      std::string(R"({"access_list":null,"cloud_connections":null,"created_at":")") + kZeroTime +
      R"(","custom_webhooks":null,"name":"Deliveries","recipients":null,"subdomain":"drop",)"
      R"("updated_at":")" +
      kZeroTime + "\"}\n";
  EXPECT_EQ(jsonmodel::EncodeBody(create).value, want);

  // The update body states the same keys.
  UpdatePortal update;
  update.Name = "Deliveries";
  update.Subdomain = "drop";
  EXPECT_EQ(jsonmodel::EncodeBody(update).value, want);

  // The access list is plain text, never tested; a read-only id still goes out, and fails only
  // the request check.
  create.AccessList = std::vector<std::string>{"not an address"};
  create.ID = "p1";
  create.TeamspaceID = "s1";
  EXPECT_EQ(create.Validate(), nullptr);
  EXPECT_EQ(
      jsonmodel::Encode(create).value,
      std::string(R"({"access_list":["not an address"],"cloud_connections":null,"created_at":")") +
          kZeroTime +
          R"(","custom_webhooks":null,"id":"p1","name":"Deliveries","recipients":null,"subdomain":"drop",)"
          R"("teamspace_id":"s1","updated_at":")" +
          kZeroTime + R"("})");
  EXPECT_EQ(create.ContextValidate(), nullptr);
  EXPECT_EQ(Messages(create.ContextValidate(jsonmodel::CheckContext{.request = true})),
            Strings{"id in body is readOnly"});
}

TEST(PortalGolden, MetadataFormSubmission) {
  // A sender's answers with one left without a value: written as null, passed over by the check.
  MetadataFormSubmission answers;
  answers["title"].Value = "Q3 & <final>";
  answers["notes"];
  EXPECT_EQ(jsonmodel::EncodeBody(answers).value,
            R"({"notes":{"value":null},"title":{"value":"Q3 & <final>"}})"
            "\n");
  EXPECT_EQ(jsonmodel::ValidateEntries(answers), nullptr);
  EXPECT_EQ(jsonmodel::ContextValidateEntries(answers, jsonmodel::CheckContext{.request = true}), nullptr);

  // The empty set is the empty object, and reads back as one.
  EXPECT_EQ(jsonmodel::EncodeBody(MetadataFormSubmission{}).value, "{}\n");
  EXPECT_EQ(jsonmodel::ValidateEntries(MetadataFormSubmission{}), nullptr);
  MetadataFormSubmission read{{"old", {}}};
  ASSERT_EQ(jsonmodel::Decode("{}", read), nullptr);
  EXPECT_TRUE(read.empty());
  ASSERT_EQ(jsonmodel::Decode(R"({"a":null,"b":{"value":null},"c":{"value":""}})", read), nullptr);
  EXPECT_FALSE(read["a"].Value.has_value());
  EXPECT_FALSE(read["b"].Value.has_value());
  EXPECT_EQ(read["c"].Value, "");
  EXPECT_EQ(jsonmodel::ValidateEntries(read), nullptr);

  // Characters are counted, not bytes; a too long answer fails by itself under its key, and an
  // answer under the empty key keeps the plain name.
  answers["notes"].Value = Repeat(65535, "\xE2\x82\xAC");
  EXPECT_EQ(jsonmodel::ValidateEntries(answers), nullptr);
  answers["notes"].Value->append("x");
  errors::ErrorPtr err = jsonmodel::ValidateEntries(answers);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), errors::kCompositeFailCode);
  EXPECT_EQ(Messages(err), Strings{"notes.value in body should be at most 65535 chars long"});
  EXPECT_EQ(Messages(jsonmodel::ValidateEntries(MetadataFormSubmission{{"", {Repeat(65536, "a")}}})),
            Strings{"value in body should be at most 65535 chars long"});
}

// The schema check's messages for one form field body read as each of the five field records.
using FieldCheck = std::vector<std::string> (*)(std::string_view);
constexpr FieldCheck kFieldRecords[] = {Check<MetadataFormField>, Check<MetadataFormFieldTemplate>,
                                        Check<PortalFormField>, Check<MetadataFormFieldData>,
                                        Check<PackageMetadataFieldData>};

TEST(PortalModels, FormFieldEnumerations) {
  const std::string kinds =
      "[checkbox radio dropdown date short_text long_text number url email package_name package_description "
      "sender_email]";
  const std::string visibilities = "[required optional readonly hidden]";
  struct Case {
    const char* type;  // JSON text of the key, or null for no key
    const char* visibility;
    Strings want;
  };
  const Case cases[] = {
      {R"("sender_email")", R"("hidden")", {}},
      {R"("Checkbox")", R"("required")", {"type in body should be one of " + kinds}},
      {R"("")", R"("optional")", {"type in body should be one of " + kinds}},
      {R"("checkbox ")",
       R"("Readonly")",
       {"type in body should be one of " + kinds, "visibility in body should be one of " + visibilities}},
      {nullptr, R"("")", {"type in body is required", "visibility in body should be one of " + visibilities}},
      {"null", nullptr, {"type in body is required", "visibility in body is required"}},
  };
  for (const Case& c : cases) {
    std::string body = R"({"name":"n","value":"v")";
    if (c.type != nullptr) body += std::string(R"(,"type":)") + c.type;
    if (c.visibility != nullptr) body += std::string(R"(,"visibility":)") + c.visibility;
    body += "}";
    for (size_t r = 0; r < std::size(kFieldRecords); ++r) {
      EXPECT_EQ(kFieldRecords[r](body), c.want) << body << " as field record " << r;
    }
  }

  // The failure carries the value and the allowed list.
  PortalFormField f;
  f.Name = "n";
  f.Type = "Date";
  f.Visibility = "hidden";
  auto failure = base::As<jsonmodel::ValidationFailure>(jsonmodel::FirstFailure(f.Validate()));
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->Name(), "type");
  EXPECT_EQ(failure->Value(), "Date");
  EXPECT_EQ(failure->Allowed().size(), 12u);
  EXPECT_EQ(failure->Allowed().back(), "sender_email");
  EXPECT_EQ(jsonmodel::FirstFailure(f.Validate())->Code(), errors::kEnumFailCode);
}

}  // namespace
}  // namespace vusk::client::records::testing
