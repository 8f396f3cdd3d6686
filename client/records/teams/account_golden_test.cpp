// Golden bodies of the account and team records on the main road: the sign-up, the user's team
// memberships with their policy rules, the team with its subscription state, tags and the
// password rules, byte for byte.

#include <gtest/gtest.h>

#include "client/records/admin/validation_config.h"
#include "client/records/files/team_package.h"
#include "client/records/teams/tag.h"
#include "client/records/teams/team_with_subscription.h"
#include "client/records/teams/user.h"
#include "client/records/teams/user_sign_up.h"
#include "client/records/teams/user_team_membership.h"
#include "test/records.h"

namespace vusk::client::records::testing {
namespace {

using test::Messages;
using test::Strings;

using test::kZeroTime;

// Follows one sign-up from request to answer: two request bodies are built and encoded, then the
// created user is decoded and written back. The expected texts are exact, so key order, nulls and
// the closing newline all count.
TEST(AccountGolden, UserSignUp) {
  // The e-mail and password sign-up, as the service fills it from a request with no plan or team.
  UserSignUp body;
  body.ClientType = "desktop";
  body.Email = "jo@example.com";
  body.Name = "Jo & Ann";
  body.Password = "pw";
  body.ProviderType = "legacy";
  EXPECT_EQ(body.Validate(), nullptr);
  // EncodeBody ends the text with a newline, which Encode does not add. The keys come out sorted
  // whatever the order of assignment, the ampersand stays as it is, and plan_quantities appears as
  // null although nobody set it, while an unset plan or token is left out.
  EXPECT_EQ(jsonmodel::EncodeBody(body).value,
            R"({"client_type":"desktop","email":"jo@example.com","name":"Jo & Ann","password":"pw",)"
            R"("plan_quantities":null,"provider_type":"legacy"})"
            "\n");

  // A token sign-up with every request field; name and e-mail are written even when empty.
  UserSignUp token;
  // Assigning an empty string is not the same as leaving the member alone: here the key is written
  // as "", whereas the default User further down writes its e-mail as null.
  token.Email = "";
  token.Name = "";
  token.Plan = "pro";
  token.ProviderType = "google";
  token.TeamName = "Studio";
  token.TeamSubdomain = "studio";
  token.TimeZone = "Europe/Oslo";
  token.Token = "id-token";
  // ClientType and Password were not set on this second body, so client_type and password are
  // missing from the text.
  EXPECT_EQ(jsonmodel::EncodeBody(token).value,
            R"({"email":"","name":"","plan":"pro","plan_quantities":null,"provider_type":"google",)"
            R"("team_name":"Studio","team_subdomain":"studio","time_zone":"Europe/Oslo","token":"id-token"})"
            "\n");

  // The created user of the answer: what the session takes, and what it writes back.
  const char* answer =
      R"({"id":"u1","email":"jo@example.com","name":"Jo","level":"user","provider_type":"legacy",)"
      R"("created_at":"2024-05-01T10:00:00.123456+02:00","clients":{"desktop":true,"web":false},"x":1})";
  User user;
  ASSERT_EQ(jsonmodel::Decode(answer, user), nullptr);
  EXPECT_EQ(user.ID, "u1");
  EXPECT_EQ(user.Email, "jo@example.com");
  // The answer has no such key, and the member stays unset instead of turning into false.
  EXPECT_FALSE(user.EmailConfirmed.has_value());
  EXPECT_EQ(user.Validate(), nullptr);
  // Four things change on the way back: the unknown key x is gone, the client marked false is
  // dropped while desktop stays, the keys are sorted, and the time keeps its +02:00 offset but
  // goes from .123456 to .123.
  EXPECT_EQ(jsonmodel::Encode(user).value,
            R"({"clients":{"desktop":true},"created_at":"2024-05-01T10:00:00.123+02:00",)"
            R"("email":"jo@example.com","id":"u1","level":"user","name":"Jo","provider_type":"legacy"})");
  // A default time is still written, as kZeroTime, because being unset does not make a time
  // disappear. The e-mail appears as null, and the other members are left out.
  EXPECT_EQ(jsonmodel::Encode(User{}).value,
            std::string(R"({"created_at":")") + kZeroTime + R"(","email":null})");
}

TEST(AccountGolden, UserTeamMembershipWithPolicyRules) {
  // The user's teams: the rules and config entries keep their order, duplicates included.
  const char* answer =
      R"([{"id":"t1","name":"Studio","subdomain":"studio","subscription_state":"active","approved":true,)"
      R"("custom_expiry_enabled":true,"custom_expiry_default":0,"link_access_limit_enabled":false,)"
      R"("link_access_limit":10,"enforce_download_password":false,"mfa_required":false,)"
      R"("tag_management_restricted":true,"total_team_members":3,"from_email":"","primary_color":"#112233",)"
      R"("config":[{"key":"package_max_recipients","value":"50"},{"key":"package_max_recipients","value":"x"}],)"
      R"("policy":{"key":"member","name":"Member","rules":[{"key":"create_uploads","value":"true"},)"
      R"({"key":"manage_tags","value":"false"},{"key":"create_uploads","value":"TRUE"}]},)"
      R"("customer_support":{"chat_enabled":false,"help_links":[{"name":"Help","url":"https://h/a?b&c"}]},)"
      R"("billing":{"x":1}},)"
      R"(null,{"id":"t2"}])";
  // The element type is optional so that the null in the middle of the answer keeps its place:
  // three entries in, three out, with index 1 empty. Without it, t2 could not stay at index 2.
  std::vector<std::optional<UserTeamMembership>> teams;
  ASSERT_EQ(jsonmodel::Decode(answer, teams), nullptr);
  ASSERT_EQ(teams.size(), 3u);
  EXPECT_FALSE(teams[1].has_value());
  const UserTeamMembership& m = *teams[0];
  // The zero was sent and must survive as a value of its own; for t2, which sent nothing, the key
  // is absent again when written.
  EXPECT_EQ(m.CustomExpiryDefault, 0);
  EXPECT_EQ(m.EnforceDownloadPassword, false);
  ASSERT_TRUE(m.Policy.has_value());
  ASSERT_TRUE(m.Policy->Rules.has_value());
  ASSERT_EQ(m.Policy->Rules->size(), 3u);
  EXPECT_EQ((*m.Policy->Rules)[0]->Key, "create_uploads");
  EXPECT_EQ((*m.Policy->Rules)[2]->Value, "TRUE");
  ASSERT_TRUE(m.Config.has_value());
  EXPECT_EQ((*m.Config)[1]->Value, "x");
  EXPECT_FALSE(teams[2]->Policy.has_value());
  EXPECT_FALSE(teams[2]->CustomExpiryEnabled.has_value());

  // The empty from_email and the billing object do not come back, but flags sent as false and the
  // expiry default of 0 do. For t2 the text is just its id and config as null, since config is
  // written even when unset.
  EXPECT_EQ(
      jsonmodel::Encode(teams).value,
      R"([{"approved":true,"config":[{"key":"package_max_recipients","value":"50"},)"
      R"({"key":"package_max_recipients","value":"x"}],"custom_expiry_default":0,"custom_expiry_enabled":true,)"
      R"("customer_support":{"chat_enabled":false,"help_links":[{"name":"Help","url":"https://h/a?b&c"}]},)"
      R"("enforce_download_password":false,"id":"t1","link_access_limit":10,"link_access_limit_enabled":false,)"
      R"("mfa_required":false,"name":"Studio","policy":{"key":"member","name":"Member",)"
      R"("rules":[{"key":"create_uploads","value":"true"},{"key":"manage_tags","value":"false"},)"
      R"({"key":"create_uploads","value":"TRUE"}]},"primary_color":"#112233","subdomain":"studio",)"
      R"("subscription_state":"active","tag_management_restricted":true,"total_team_members":3},)"
      R"(null,{"config":null,"id":"t2"}])");

  // The backend's own keys pass the schema and fail only as parts of a request.
  EXPECT_EQ(m.Validate(), nullptr);
  // Without a request context the read-only marks are not applied, so the same record that fails
  // below passes here.
  EXPECT_EQ(m.ContextValidate(), nullptr);
  // Both config entries have a key, yet config.0.key is the sole one named: the walk through a
  // list stops at its first failing item. The flag mfa_required is reported although its value is
  // false, because what counts is that it was sent.
  EXPECT_EQ(Messages(m.ContextValidate(jsonmodel::CheckContext{.request = true})),
            (Strings{"config.0.key in body is readOnly", "mfa_required in body is readOnly",
                     "subscription_state in body is readOnly", "total_team_members in body is readOnly"}));
}

TEST(AccountGolden, TeamWithSubscription) {
  const char* answer =
      R"({"id":"t1","name":"Studio","subdomain":"studio","subscription_state":"trialing",)"
      R"("custom_expiry_default":0,"custom_expiry_enabled":true,"enforce_download_password":true,)"
      R"("link_access_limit":0,"link_access_limit_enabled":false,"from_email":"team@example.com",)"
      R"("package_contents":{"combine_file_name_sequences":false,"enabled":true,"file_formats":["csv"]},)"
      R"("config":[{"key":"package_max_recipients","value":"50"}],)"
      R"("customer_support":{"customer_help_links_enabled":true,"help_links":null},)"
      R"("mfa_required":false,"sso_enabled":false,"new_member_automatic_private_portal":true,)"
      R"("disable_download_to_cloud":false,"logo_url":"https://x/l.png?a=1&b=2","background_url":""})";
  // Decoded from a fuller answer than the membership above, so that zero, false and empty values
  // can be compared side by side in one record.
  TeamWithSubscription team;
  ASSERT_EQ(jsonmodel::Decode(answer, team), nullptr);
  // What a team upload and the team stream automation read.
  EXPECT_EQ(team.ID, "t1");
  EXPECT_EQ(team.Name, "Studio");
  EXPECT_EQ(team.Subdomain, "studio");
  EXPECT_EQ(team.EnforceDownloadPassword, true);
  EXPECT_EQ(team.CustomExpiryEnabled, true);
  EXPECT_EQ(team.Validate(), nullptr);
  // Two zeros are treated differently: custom_expiry_default keeps its 0, while link_access_limit
  // of 0 vanishes, as does the empty background_url. The flags sent as false all return, and
  // help_links stays null inside customer_support.
  EXPECT_EQ(
      jsonmodel::Encode(team).value,
      R"({"config":[{"key":"package_max_recipients","value":"50"}],"custom_expiry_default":0,)"
      R"("custom_expiry_enabled":true,"customer_support":{"customer_help_links_enabled":true,"help_links":null},)"
      R"("disable_download_to_cloud":false,"enforce_download_password":true,"from_email":"team@example.com",)"
      R"("id":"t1","link_access_limit_enabled":false,"logo_url":"https://x/l.png?a=1&b=2","mfa_required":false,)"
      R"("name":"Studio","new_member_automatic_private_portal":true,)"
      R"("package_contents":{"combine_file_name_sequences":false,"enabled":true,"file_formats":["csv"]},)"
      R"("sso_enabled":false,"subdomain":"studio","subscription_state":"trialing"})");
  EXPECT_EQ(team.MarshalBinary().value.find("l.png?a=1\\u0026b=2") != std::string::npos, true);
  // Shows which keys are written for a record nobody filled: config and name, both as null.
  EXPECT_EQ(jsonmodel::Encode(TeamWithSubscription{}).value, R"({"config":null,"name":null})");
}

TEST(AccountGolden, TagInAPackageBody) {
  // The team's tags as listed, then a team package body naming one of them.
  const char* answer =
      R"([{"id":"g1","name":"Raw","active":true,"team_id":"t1","created_at":"2024-05-01T10:00:00Z",)"
      R"("updated_at":"2024-05-02 08:00:00"},{"id":"g2"},null])";
  // Again a list of optionals, because the answer ends in null and that entry has to be written
  // back as null.
  std::vector<std::optional<Tag>> tags;
  ASSERT_EQ(jsonmodel::Decode(answer, tags), nullptr);
  ASSERT_EQ(tags.size(), 3u);
  EXPECT_EQ(tags[0]->Active, true);
  EXPECT_FALSE(tags[1]->Active.has_value());
  EXPECT_FALSE(tags[1]->Name.has_value());
  // The second time of g1 arrives with a space and no zone, and leaves as
  // 2024-05-02T08:00:00.000Z, so a time without a zone is taken as UTC. Tag g2 had no times at
  // all, and both are written as kZeroTime.
  EXPECT_EQ(
      jsonmodel::Encode(tags).value,
      std::string(R"([{"active":true,"created_at":"2024-05-01T10:00:00.000Z","id":"g1","name":"Raw",)") +
          R"("team_id":"t1","updated_at":"2024-05-02T08:00:00.000Z"},{"created_at":")" + kZeroTime +
          R"(","id":"g2","name":null,"updated_at":")" + kZeroTime + R"("},null])");
  EXPECT_EQ(tags[0]->Validate(), nullptr);
  // Decoding g2 succeeded although its name is missing; a required member is noticed by Validate,
  // not by Decode.
  EXPECT_EQ(Messages(tags[1]->Validate()), Strings{"name in body is required"});

  TeamPackage body;
  body.Description = "Day 1";
  body.Name = "Shoot";
  // Only the ID is copied from the listed tag, so the body names it as {"id":"g1"} and the empty
  // Name is left out.
  body.Tag = TagPartial{.ID = tags[0]->ID};
  // Setting three members still yields a longer body: five unset times go out as kZeroTime, and
  // the two lists progress_channels and recipients go out as null.
  EXPECT_EQ(
      jsonmodel::EncodeBody(body).value,
      std::string(R"({"created_at":")") + kZeroTime + R"(","description":"Day 1","expiry":")" + kZeroTime +
          R"(","extra_storage_updated_at":")" + kZeroTime +
          R"(","name":"Shoot","progress_channels":null,"recipients":null,"tag":{"id":"g1"},"updated_at":")" +
          kZeroTime + R"(","usage_updated_at":")" + kZeroTime + "\"}\n");
  // Cuts the tag part out of the encoded body, from its key to the first closing brace. That works
  // because a tag holds no nested object and the names used here contain no brace. For an empty
  // tag the brace is at offset 7 from the key's opening quote, so 7 + 1 = 8 characters are taken.
  // Each call overwrites Tag in the shared body.
  auto tag_of = [&](const std::optional<TagPartial>& tag) {
    body.Tag = tag;
    std::string text = jsonmodel::Encode(body).value;
    size_t at = text.find(R"("tag":)");
    return at == std::string::npos ? std::string() : text.substr(at, text.find('}', at) - at + 1);
  };
  EXPECT_EQ(tag_of(TagPartial{.Name = "New <tag>"}), R"("tag":{"name":"New <tag>"})");
  // A tag that is present but empty is written as {}, while nullopt on the next line removes the
  // key, which the helper reports as an empty string.
  EXPECT_EQ(tag_of(TagPartial{}), R"("tag":{})");
  EXPECT_EQ(tag_of(std::nullopt), "");

  // A tag as the body that creates it.
  Tag create;
  // With nothing but a name set, the body still carries both times, and it has no id, active or
  // team_id.
  create.Name = "Raw";
  EXPECT_EQ(jsonmodel::EncodeBody(create).value, std::string(R"({"created_at":")") + kZeroTime +
                                                     R"(","name":"Raw","updated_at":")" + kZeroTime +
                                                     "\"}\n");
}

TEST(AccountGolden, ValidationRulesWithUserPassword) {
  const char* answer = R"({"version":"2","banned_passwords":["password","123456"],)"
                       R"("rules":{"user.password":{"min_length":8,"max_length":128,"min_digits":1}}})";
  ValidationConfig config;
  ASSERT_EQ(jsonmodel::Decode(answer, config), nullptr);
  ASSERT_TRUE(config.Rules.has_value());
  // The rule's entries land in a sorted map, so max_length comes first here and in the encoded
  // text, although the answer began with min_length.
  EXPECT_EQ(config.Rules->UserPassword,
            (std::map<std::string, int64_t>{{"max_length", 128}, {"min_digits", 1}, {"min_length", 8}}));
  EXPECT_EQ(jsonmodel::Encode(config).value,
            R"({"banned_passwords":["password","123456"],)"
            R"("rules":{"user.password":{"max_length":128,"min_digits":1,"min_length":8}},"version":"2"})");
  EXPECT_EQ(config.Validate(), nullptr);
  // The marks sit on banned_passwords and version; rules is not reported, although it was sent
  // too.
  EXPECT_EQ(Messages(config.ContextValidate(jsonmodel::CheckContext{.request = true})),
            (Strings{"banned_passwords in body is readOnly", "version in body is readOnly"}));

  // The key is matched as a whole, its dot included, in any letter case.
  ValidationRules rules;
  // The nested form, an object user holding password, is not read as a path to the rule, so its x
  // entry does not reach the map.
  ASSERT_EQ(jsonmodel::Decode(R"({"USER.PASSWORD":{"min_length":6},"user":{"password":{"x":1}}})", rules),
            nullptr);
  EXPECT_EQ(rules.UserPassword, (std::map<std::string, int64_t>{{"min_length", 6}}));

  // Values that are not whole numbers fail the whole answer and leave the record as it was.
  for (const char* bad : {R"({"rules":{"user.password":{"min_length":8.5}}})",
                          R"({"rules":{"user.password":{"min_length":"8"}}})",
                          R"({"rules":{"user.password":{"min_length":1e3}}})"}) {
    // The third body is refused for its form: 1e3 equals 1000, but an exponent does not count as a
    // whole number here. The config is the one filled above, so the "2" checked next comes from
    // that first answer.
    EXPECT_NE(jsonmodel::Decode(bad, config), nullptr) << bad;
    EXPECT_EQ(config.Version, "2") << bad;
  }

  EXPECT_EQ(jsonmodel::Encode(ValidationConfig{}).value, R"({"banned_passwords":null})");
  EXPECT_EQ(jsonmodel::Encode(ValidationRules{}).value, "{}");
  ValidationConfig empty_rules;
  // Creates a present but empty Rules, which is written as {}; the default config above has none
  // and leaves the key out.
  empty_rules.Rules.emplace();
  EXPECT_EQ(jsonmodel::Encode(empty_rules).value, R"({"banned_passwords":null,"rules":{}})");
}

}  // namespace
}  // namespace vusk::client::records::testing
