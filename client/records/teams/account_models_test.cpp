// The particular rules of the account, team and billing records: what they write back and what
// their checks report, with nested failures named by their whole path.

#include <gtest/gtest.h>

#include "client/records/admin/create_s_a_m_l_config_payload.h"
#include "client/records/admin/s_s_o_config.h"
#include "client/records/admin/team_a_p_i_key.h"
#include "client/records/admin/team_cloud_connection.h"
#include "client/records/admin/team_custom_webhook.h"
#include "client/records/billing/billing_history_entry.h"
#include "client/records/billing/billing_plan.h"
#include "client/records/billing/billing_plan_change_request.h"
#include "client/records/billing/card.h"
#include "client/records/billing/team_credit_tier.h"
#include "client/records/billing/team_data.h"
#include "client/records/billing/team_subscription.h"
#include "client/records/billing/team_subscription_offering.h"
#include "client/records/billing/team_usage.h"
#include "client/records/teams/create_teamspace.h"
#include "client/records/teams/tag.h"
#include "client/records/teams/team_create.h"
#include "client/records/teams/team_limit.h"
#include "client/records/teams/team_m_f_a_config.h"
#include "client/records/teams/team_member.h"
#include "client/records/teams/team_member_invite.h"
#include "client/records/teams/team_member_open_join.h"
#include "client/records/teams/team_membership_notifications.h"
#include "client/records/teams/team_with_subscription.h"
#include "client/records/teams/teamspace.h"
#include "client/records/teams/user.h"
#include "client/records/teams/user_email_history.h"
#include "client/records/teams/user_settings.h"
#include "client/records/teams/user_sign_up.h"
#include "client/records/teams/user_team.h"
#include "client/records/teams/user_team_membership.h"
#include "test/records.h"

namespace vusk::client::records::testing {
namespace {

using test::Check;
using test::Messages;
using test::RoundTrip;
using test::Strings;

using test::kZeroTime;

// The count is in pieces, not bytes: Text(53, "\xe2\x82\xac") gives 53 characters in 159 bytes.
// That difference is what the subdomain case with three-byte characters relies on, since it passes
// a limit of 53 characters. A count of 0 gives an empty string.
std::string Text(size_t n, const char* piece = "a") {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// A row holds a pointer to RoundTrip for its own record type; the instances share one signature,
// which lets unlike records sit in one table. The wanted text is a std::string because many rows
// splice in kZeroTime. The word FAIL as wanted text marks input that is refused, such as bad
// base64 or a date without a time.
TEST(AccountModels, WrittenBack) {
  struct Case {
    const char* name;
    std::string (*round_trip)(std::string_view);
    const char* in;
    std::string want;
  };
  // The rows pin down when an empty value is kept. A limit sent with zeros and an empty type comes
  // back as the type alone, and trial settings of zeros come back as {}, but the subscription
  // rates are written even at 0. An absent quantities list becomes null, an empty one stays [].
  // Empty input is accepted for TeamData and gives the record's defaults. A time sent as "" is
  // read as 1970-01-01T00:00:00.000Z, which is a value, not a refusal.
  const Case cases[] = {
      {"limits with only portal_max", RoundTrip<TeamLimit>, R"({"portal_max":{"type":"count","value":5}})",
       R"({"portal_max":{"type":"count","value":5}})"},
      {"limit with an empty type and zero values", RoundTrip<TeamLimit>,
       R"({"package_max_per_period":{"type":"","used":0,"value":0,"time_frame":0}})",
       R"({"package_max_per_period":{"type":""}})"},
      {"credit tier without quantities", RoundTrip<TeamCreditTier>, R"({"name":"1 TB"})",
       R"({"name":"1 TB","recommended_quantities":null})"},
      {"data credit from nothing", RoundTrip<TeamData>, "",
       std::string(R"({"available":false,"available_from":")") + kZeroTime +
           R"(","expires":null,"size":null})"},
      {"subscription from nothing", RoundTrip<TeamSubscription>, "{}",
       std::string(R"({"extra_storage_rate_gb_month":0,"extra_storage_updated_at":")") + kZeroTime +
           R"(","next_payment_attempt_at":")" + kZeroTime +
           R"(","products":null,"usage_rate_gb":0,"usage_updated_at":")" + kZeroTime + "\"}"},
      {"subscription add-ons without credits", RoundTrip<TeamSubscription>,
       R"({"add_ons":{},"trial":{"active":false},"usage_rate_gb":0.25})",
       std::string(R"({"add_ons":{},"extra_storage_rate_gb_month":0,"extra_storage_updated_at":")") +
           kZeroTime + R"(","next_payment_attempt_at":")" + kZeroTime +
           R"(","products":null,"trial":{"active":false,"expiry":")" + kZeroTime +
           R"("},"usage_rate_gb":0.25,"usage_updated_at":")" + kZeroTime + "\"}"},
      {"trial settings of zeros", RoundTrip<BillingPlanTrialSettings>,
       R"({"trial_days":0,"total_trial_data":0})", "{}"},
      {"plan change without quantities", RoundTrip<BillingPlanChangeRequest>, "{}",
       R"({"plan_id":null,"quantities":null})"},
      {"plan change with empty quantities", RoundTrip<BillingPlanChangeRequest>, R"({"quantities":[]})",
       R"({"plan_id":null,"quantities":[]})"},
      {"notifications without keys", RoundTrip<TeamMembershipNotifications>, "{}",
       R"({"package_deleted":null,"package_sent":null,"start_downloading":null,"undownloaded_reminder":null})"},
      {"card with default false", RoundTrip<Card>,
       R"({"name":"Jo","zip":"0150","token":"tok","default":false})",
       R"({"default":false,"name":"Jo","token":"tok","zip":"0150"})"},
      {"raw SAML metadata as base64", RoundTrip<CreateSAMLConfigPayload>, R"({"raw_metadata":"PG1kLz4="})",
       R"({"raw_metadata":"PG1kLz4="})"},
      {"SAML metadata that is not base64", RoundTrip<CreateSAMLConfigPayload>, R"({"raw_metadata":"%%"})",
       "FAIL"},
      {"MFA configuration without a time", RoundTrip<TeamMFAConfig>, "{}", R"({"mfa_required_after":null})"},
      {"settings notifications unset", RoundTrip<UserSettings>, R"({"notifications":null})", "{}"},
      {"invite with null emails", RoundTrip<TeamMemberInvite>, R"({"emails":null,"policy_key":"guest"})",
       std::string(R"({"emails":null,"invited":")") + kZeroTime + R"(","policy_key":"guest"})"},
      {"a date alone", RoundTrip<TeamUsage>, R"({"activity_at":"2024-05-01"})", "FAIL"},
      {"an empty date-time is the epoch", RoundTrip<TeamUsage>, R"({"activity_at":""})",
       R"({"activity_at":"1970-01-01T00:00:00.000Z"})"},
  };
  // To cover another record, add a row; the loop needs no change as long as the record works with
  // RoundTrip.
  for (const Case& c : cases) {
    // The expectation does not stop the test, so a bad row leaves the later ones running, and the
    // printed name tells which row it was.
    EXPECT_EQ(c.round_trip(c.in), c.want) << c.name;
  }
}

// Here the pointer is to Check, which turns a JSON text into the list of messages its record
// reports; an empty list means the record passed. The input is a std::string, unlike in the table
// above, because some rows build long values with Text to land just past a limit, such as 256
// characters against 255 or 51 against 50.
TEST(AccountModels, SchemaChecks) {
  struct Case {
    const char* name;
    Strings (*check)(std::string_view);
    std::string in;
    Strings want;
  };
  // Presence and value are separate rules. TeamData reports available as missing when it is false,
  // yet accepts a size of 0, and a plan change accepts a quantity of 0 but not its absence. An
  // empty e-mail passes for a member and fails for an open join. Enums match letter for letter:
  // Admin and SAML2 fail, and billing entries want recurring-monthly with a hyphen but
  // storage_usage with an underscore. In the BillingPlan row the failure at index 1 ends the walk,
  // so index 3, also unknown, is not reported.
  const Case cases[] = {
      {"user without e-mail", Check<User>, "{}", {"email in body is required"}},
      {"settings whose notifications lack announcements",
       Check<UserSettings>,
       R"({"notifications":{}})",
       {"notifications.announcements in body is required"}},
      {"membership expiry default -1, limit 0, 3-character subdomain",
       Check<UserTeamMembership>,
       R"({"custom_expiry_default":-1,"link_access_limit":0,"subdomain":"abc","total_team_members":0})",
       {}},
      {"membership out of range",
       Check<UserTeamMembership>,
       R"({"custom_expiry_default":65536,"link_access_limit":65536,"subdomain":"ab","total_team_members":70000})",
       {"custom_expiry_default in body should be less than or equal to 65535",
        "link_access_limit in body should be less than or equal to 65535",
        "subdomain in body should be at least 3 chars long",
        "total_team_members in body should be less than or equal to 65535"}},
      {"short team form with a 2-character subdomain", Check<UserTeam>, R"({"subdomain":"ab"})", {}},
      {"team subdomain of 53 three-byte characters",
       Check<TeamWithSubscription>,
       R"({"name":"","subdomain":")" + Text(53, "\xe2\x82\xac") + "\"}",
       {}},
      {"team expiry default -2 and a bad sender",
       Check<TeamWithSubscription>,
       R"({"name":"n","custom_expiry_default":-2,"from_email":"team"})",
       {"custom_expiry_default in body should be greater than or equal to -1",
        R"(from_email in body must be of type email: "team")"}},
      {"team created with a card without token",
       Check<TeamCreate>,
       R"({"name":"n","card_source":{"name":"Jo"}})",
       {"card_source.token in body is required"}},
      {"team with empty package contents",
       Check<TeamWithSubscription>,
       R"({"name":"n","package_contents":{}})",
       {"package_contents.combine_file_name_sequences in body is required",
        "package_contents.enabled in body is required", "package_contents.file_formats in body is required"}},
      {"member notifications without keys",
       Check<TeamMembershipNotifications>,
       "{}",
       {"package_deleted in body is required", "package_sent in body is required",
        "start_downloading in body is required", "undownloaded_reminder in body is required"}},
      {"MFA configuration without a time",
       Check<TeamMFAConfig>,
       "{}",
       {"mfa_required_after in body is required"}},
      {"member policy in capitals",
       Check<TeamMember>,
       R"({"policy_key":"Admin","email":""})",
       {"policy_key in body should be one of [member admin guest cloud_connect_config]"}},
      {"invite with two bad addresses",
       Check<TeamMemberInvite>,
       R"({"emails":["a@b.c","x",""],"policy_key":"member"})",
       {R"(emails.1 in body must be of type email: "x")"}},
      {"invite with no addresses", Check<TeamMemberInvite>, R"({"emails":[],"policy_key":"member"})", {}},
      {"invite without addresses",
       Check<TeamMemberInvite>,
       R"({"policy_key":"member"})",
       {"emails in body is required"}},
      {"open join with an empty e-mail and provider",
       Check<TeamMemberOpenJoin>,
       R"({"email":"","provider_type":""})",
       {R"(email in body must be of type email: "")",
        "provider_type in body should be one of [legacy auth0 google]"}},
      {"API key with an empty state",
       Check<TeamAPIKey>,
       R"({"state":"","name":")" + Text(256) + "\"}",
       {"name in body should be at most 255 chars long", "state in body should be one of [active inactive]"}},
      {"cloud connection without provider",
       Check<TeamCloudConnection>,
       R"({"direction":"cloud_to_vusk"})",
       {"provider in body is required"}},
      {"webhook without its request",
       Check<TeamCustomWebhook>,
       "{}",
       {"events in body is required", "method in body is required", "url in body is required"}},
      {"webhook with a long url",
       Check<TeamCustomWebhook>,
       R"({"events":[],"method":"POST","url":")" + Text(256) + "\"}",
       {"url in body should be at most 255 chars long"}},
      {"single sign-on without method",
       Check<SSOConfig>,
       R"({"config_id":"c","enabled":false,"name":"n","required":false,"restrict_user_management":false})",
       {"method in body is required"}},
      {"single sign-on method in capitals",
       Check<SSOConfig>,
       R"({"config_id":"c","enabled":false,"method":"SAML2","name":"n","required":false,)"
       R"("restrict_user_management":false})",
       {"method in body should be one of [saml2]"}},
      {"teamspace answer with an empty name", Check<Teamspace>, R"({"name":""})", {}},
      {"teamspace body with an empty name",
       Check<CreateTeamspace>,
       R"({"name":""})",
       {"name in body should be at least 1 chars long"}},
      {"tag of 51 characters",
       Check<Tag>,
       R"({"name":")" + Text(51) + "\"}",
       {"name in body should be at most 50 chars long"}},
      {"data credit not available",
       Check<TeamData>,
       R"({"available":false,"expires":"2025-01-01T00:00:00Z","size":0})",
       {"available in body is required"}},
      {"data credit without expiry and size",
       Check<TeamData>,
       R"({"available":true})",
       {"expires in body is required", "size in body is required"}},
      {"usage with a sender that is no address", Check<TeamUsage>, R"({"sender_email":"nobody"})", {}},
      {"plan whose second product is unknown",
       Check<BillingPlan>,
       R"({"products":[{"type":"storage_usage"},{"type":"STORAGE_USAGE"},null,{"type":"x"}],"add_ons":[{}]})",
       {"products.1.type in body should be one of [download_usage storage_usage recurring_download_usage]"}},
      {"offering whose third product is unknown",
       Check<TeamSubscriptionOffering>,
       R"({"products":[{},{"type":""},{"type":"payg"}],"configured_limits":[{"key":"k"}]})",
       {"products.2.type in body should be one of [download_usage storage_usage recurring_download_usage]"}},
      {"plan change whose first item lacks quantity",
       Check<BillingPlanChangeRequest>,
       R"({"plan_id":"","quantities":[{"type":"recurring_download_usage"},{"quantity":1}]})",
       {"quantities.0.quantity in body is required"}},
      {"plan change item of a storage type",
       Check<BillingPlanChangeRequest>,
       R"({"plan_id":"p","quantities":[{"quantity":0,"type":"storage_usage"}]})",
       {"quantities.0.type in body should be one of [recurring_download_usage]"}},
      {"billing entry with underscores and a skipped product",
       Check<BillingHistoryEntry>,
       R"({"type":"recurring_monthly","direction":"Upgrade","products":[null,{"type":"storage-usage"}]})",
       {"direction in body should be one of [upgrade downgrade]",
        "products.1.type in body should be one of [download_usage storage_usage recurring_download_usage]",
        "type in body should be one of [payg recurring-monthly recurring-annually]"}},
  };
  // Related records can disagree on the same member, so each row names its type: the subdomain
  // "ab" passes for UserTeam and fails for UserTeamMembership, and an empty name passes for
  // Teamspace but not for CreateTeamspace.
  for (const Case& c : cases) {
    // The whole list is compared, so an unexpected extra message fails a row just as a missing one
    // does.
    EXPECT_EQ(c.check(c.in), c.want) << c.name;
  }
}

// Three shapes of nesting are checked in turn: a list inside a record, records two levels deep,
// and a list that is itself the top value. In each, the path in the message has to lead from the
// outermost value down to the failing member.
TEST(AccountModels, NestedFailuresNameTheirPath) {
  // The schema: the first failing item of a list is reported whole, under its index.
  UserSignUp signup;
  // The four quantities are chosen to show how the walk goes. Index 0 passes, since a quantity of
  // 0 is present; index 1 is null and is skipped; index 2 lacks a quantity and has a wrong type;
  // index 3 lacks a quantity too but is not reached. Text(54) is one character over the subdomain
  // limit of 53, and "Legacy" fails on its capital letter.
  ASSERT_EQ(jsonmodel::Decode(R"({"email":"jo","name":"Jo","provider_type":"Legacy","team_subdomain":")" +
                                  Text(54) +
                                  R"(","plan_quantities":[{"quantity":0,"type":"recurring_download_usage"},)"
                                  R"(null,{"type":"storage_usage"},{}]})",
                              signup),
            nullptr);
  errors::ErrorPtr err = signup.Validate();
  ASSERT_NE(err, nullptr);
  // Several failures are gathered under one composite error, so its code says no more than that;
  // the particular codes are on the members.
  EXPECT_EQ(err->Code(), errors::kCompositeFailCode);
  // Messages flattens the tree: both failures of item 2 appear as lines of their own, giving five
  // lines.
  EXPECT_EQ(Messages(err),
            (Strings{R"(email in body must be of type email: "jo")",
                     "plan_quantities.2.quantity in body is required",
                     "plan_quantities.2.type in body should be one of [recurring_download_usage]",
                     "provider_type in body should be one of [legacy auth0 google]",
                     "team_subdomain in body should be at most 53 chars long"}));
  // The plain error pointer does not show the members, so it is narrowed to the composite type
  // first. The check for null after it must stay ahead of the first use of the result.
  auto composite = base::As<jsonmodel::CompositeFailure>(err);
  ASSERT_NE(composite, nullptr);
  // Four members against five messages: the e-mail, the failing quantity item, the provider and
  // the subdomain. The item counts once because its two failures are wrapped in a composite of
  // their own.
  ASSERT_EQ(composite->Members().size(), 4u);
  // Index 1 is the list item, as members follow the order of the messages above. It is again a
  // composite, so code that looks for a single failure has to go down another level.
  const errors::ErrorPtr& item = composite->Members()[1];
  EXPECT_EQ(item->Code(), errors::kCompositeFailCode);
  auto items = base::As<jsonmodel::CompositeFailure>(item);
  ASSERT_NE(items, nullptr);
  // The missing quantity comes first and the wrong type second, which is why index 1 is examined
  // below for its enum code.
  ASSERT_EQ(items->Members().size(), 2u);
  EXPECT_EQ(items->Members()[1]->Code(), errors::kEnumFailCode);
  // The leaf keeps its parts apart: the full path, the place, the refused value and the allowed
  // ones. A caller can use these without taking the message text to pieces.
  auto type = base::As<jsonmodel::ValidationFailure>(items->Members()[1]);
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->Name(), "plan_quantities.2.type");
  EXPECT_EQ(type->In(), "body");
  EXPECT_EQ(type->Value(), "storage_usage");
  EXPECT_EQ(type->Allowed(), Strings{"recurring_download_usage"});

  // The read-only test two records deep, only for requests.
  TeamSubscription sub;
  // The answer mixes read-only members with ones that may be sent, at several depths, and includes
  // the empty object confirm_owner_email, which should add no message of its own.
  ASSERT_EQ(
      jsonmodel::Decode(R"({"plan_name":"Pro","default_card":{"id":"c1","name":"Jo"},)"
                        R"("rewards":{"activate_subscription":{"applied_at":"2024-01-01T00:00:00Z"},)"
                        R"("confirm_owner_email":{}},"trial":{"active":false,"total_bytes":5},)"
                        R"("add_ons":{"download_data_credits":{"eligible":true}},"products":[{"rate":1}]})",
                        sub),
      nullptr);
  // The same record goes through three checks: the schema, the context check with its default
  // context, and the context check for a request. The first two must pass, so the failures below
  // come from the request flag alone.
  EXPECT_EQ(sub.Validate(), nullptr);
  EXPECT_EQ(sub.ContextValidate(), nullptr);
  // The path grows with depth, up to rewards.activate_subscription.applied_at. Trial is named for
  // active, even though its value is false, and not for total_bytes; the card is named for its id
  // and not for its name. The add-ons and products add nothing.
  EXPECT_EQ(Messages(sub.ContextValidate(jsonmodel::CheckContext{.request = true})),
            (Strings{"default_card.id in body is readOnly", "plan_name in body is readOnly",
                     "rewards.activate_subscription.applied_at in body is readOnly",
                     "trial.active in body is readOnly"}));
  // FirstFailure goes down through the composites to a single leaf, which is what makes the
  // narrowing to ValidationFailure succeed. Here the leaf is the id inside default_card, the first
  // of the four messages.
  auto first = base::As<jsonmodel::ValidationFailure>(
      jsonmodel::FirstFailure(sub.ContextValidate(jsonmodel::CheckContext{.request = true})));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Name(), "default_card.id");

  // The e-mail history, a list type: the first failing entry by its bare index, absent ones passed.
  UserEmailHistory history;
  // Entry 1 is null and entries 2 and 3 both hold states outside the allowed set, the last one
  // merely by its capital A. This tells skipping an absent entry apart from stopping at the first
  // bad one.
  ASSERT_EQ(jsonmodel::Decode(R"([{"state":"active"},null,{"state":"gone"},{"state":"Active"}])", history),
            nullptr);
  // A list type is checked through the free functions ValidateEntries and ContextValidateEntries,
  // where the records above use their own members.
  err = jsonmodel::ValidateEntries(history);
  EXPECT_EQ(Messages(err), Strings{"2.state in body should be one of [pending active inactive expired]"});
  auto state = base::As<jsonmodel::ValidationFailure>(jsonmodel::FirstFailure(err));
  ASSERT_NE(state, nullptr);
  // With no record around the list there is no key to put in front, so the path begins with the
  // index itself.
  EXPECT_EQ(state->Name(), "2.state");
  EXPECT_EQ(jsonmodel::ContextValidateEntries(history), nullptr);
  // Entries 2 and 3 have a state as well, but the walk ends at entry 0. The schema check above
  // stopped at 2 instead, because "active" is a valid value; it is merely not one that a request
  // may send.
  EXPECT_EQ(Messages(jsonmodel::ContextValidateEntries(history, jsonmodel::CheckContext{.request = true})),
            Strings{"0.state in body is readOnly"});
  // An absent entry is written as null and not dropped, so the indexes of the entries after it
  // would not shift.
  EXPECT_EQ(jsonmodel::Encode(UserEmailHistory{std::nullopt}).value, "[null]");
}

}  // namespace
}  // namespace vusk::client::records::testing
