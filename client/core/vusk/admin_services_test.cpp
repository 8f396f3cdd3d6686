// The administration, listing, form and billing services over the root client: every
// declaration against the backend's operation tables, and golden exchanges of the parameter and
// answer kinds only these services have.

#include <gtest/gtest.h>

#include <functional>
#include <type_traits>

#include "client/admin/domains/domains.h"
#include "client/admin/sso_saml/sso_saml.h"
#include "client/admin/team_api_keys/team_api_keys.h"
#include "client/admin/team_cloud_connections/team_cloud_connections.h"
#include "client/admin/team_custom_webhooks/team_custom_webhooks.h"
#include "client/admin/team_domains/team_domains.h"
#include "client/admin/team_policy/team_policy.h"
#include "client/admin/team_policy_rules/team_policy_rules.h"
#include "client/admin/team_settings/team_settings.h"
#include "client/admin/teams_metadata/teams_metadata.h"
#include "client/admin/teams_sso/teams_sso.h"
#include "client/billing/cards/cards.h"
#include "client/billing/invoices/invoices.h"
#include "client/billing/promotions/promotions.h"
#include "client/billing/subscription_plan/subscription_plan.h"
#include "client/billing/team_billing/team_billing.h"
#include "client/billing/team_usage/team_usage.h"
#include "client/billing/teams_billing_plan/teams_billing_plan.h"
#include "client/core/vusk/vusk_client.h"
#include "client/files/package_contents/package_contents.h"
#include "client/files/package_metadata/package_metadata.h"
#include "client/files/tags/tags.h"
#include "client/files/team_packages_paged/team_packages_paged.h"
#include "client/files/transfer_to_storage/transfer_to_storage.h"
#include "client/portals/metadata_form_templates/metadata_form_templates.h"
#include "client/portals/metadata_forms/metadata_forms.h"
#include "client/portals/team_portal_packages/team_portal_packages.h"
#include "client/portals/team_portals_paged/team_portals_paged.h"
#include "client/teams/mfa/mfa.h"
#include "client/teams/team_invites/team_invites.h"
#include "client/teams/team_membership_settings/team_membership_settings.h"
#include "client/teams/user_settings/user_settings.h"
#include "net/transport/transport.h"
#include "test/http_server.h"

namespace vusk::client {
namespace {

using runtime::AuthHeaderWriter;
using runtime::ParamKind;

// What a row reads off an operation's answer types.
struct Answers {
  // The status the success type declares in its kCode. The table check compares it with the row's
  // own hand-written code, so the two come from different places.
  int code;
  // A view, so it must point at text that outlives the row; Of only ever assigns string literals
  // to it.
  std::string_view payload;  // none, record or list
  // What Error() prints for a default-constructed success answer: for a payload answer that is the
  // fixed prefix plus some rendering of an empty payload.
  std::string success_text;
  std::string default_text;  // of a 599
};

// The fallback for a payload that is not an optional vector: it counts as a record. A bare
// std::vector would land here too, because only the exact optional-of-vector type matches the
// specialisation below.
template <class T>
inline constexpr bool kIsList = false;
// List answers carry an optional vector, so a list that was never sent can be told from an empty
// one. The billing plans exchange further down relies on this: an empty body leaves the payload
// without a value.
template <class T>
inline constexpr bool kIsList<std::optional<std::vector<T>>> = true;

// Reads the facts of one operation from its types alone, with no request made. S is the success
// answer and D the default one; S must be default constructible and D constructible from a status
// code. The result fills the answers column of a table row, next to the values written by hand.
template <class S, class D>
Answers Of() {
  // Stays "none" when S does not derive from PayloadAnswer, as expected of the NoContent answers.
  std::string_view payload = "none";
  // This has to be if constexpr: S::PayloadType is named only in the branch taken, so an answer
  // without a payload compiles although it may have no such member. A plain if would instantiate
  // the name for every S.
  if constexpr (std::is_base_of_v<runtime::PayloadAnswer, S>) {
    payload = kIsList<typename S::PayloadType> ? "list" : "record";
  }
  // The default answer has no status of its own, so it is given one. 599 is used here and again
  // where the table's default text is expanded; the two numbers must stay equal or each default
  // comparison fails.
  return {S::kCode, payload, S().Error(), D(599).Error()};
}

// The table's text with its code filled in, up to the payload.
std::string Expected(std::string_view text, int code) {
  // Works on a copy, since the table's text is only a view of a literal.
  std::string t(text);
  // Replaces the two characters of the first %d. With code 200, "[GET /v1/teams/{teamId}/mfa][%d]
  // getTeamMFAConfigOK  %+v" becomes "[GET /v1/teams/{teamId}/mfa][200] getTeamMFAConfigOK  %+v".
  // A row text without %d would make find return npos, and replace would then throw
  // std::out_of_range.
  t.replace(t.find("%d"), 2, std::to_string(code));
  // Cuts from the payload verb to the end, so the example above ends in "getTeamMFAConfigOK" and
  // its two spaces. Texts of answers without a payload have no %+v and keep their single trailing
  // space, which the comparison counts.
  if (auto v = t.find("%+v"); v != std::string::npos) t.erase(v);
  return t;
}

// Turns a parameter kind into the short word used in the table's params column. The words are part
// of the expected strings, so changing one means changing each row that uses it. A trailing
// question mark tells the optional form from the required one, as in "int" and "int?", while an
// optional text parameter is spelled "text" and a required one "query".
std::string_view KindName(ParamKind k) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point here
  // when a kind is added. A value that matches no case falls through to "?", which no row uses as
  // a kind, so its params comparison fails instead of passing by chance.
  switch (k) {
    case ParamKind::kPath:
      return "path";
    case ParamKind::kHeader:
      return "header";
    case ParamKind::kQuery:
      return "query";
    case ParamKind::kQueryOpt:
      return "text";
    case ParamKind::kQueryInt:
      return "int";
    case ParamKind::kQueryIntOpt:
      return "int?";
    case ParamKind::kQueryBoolOpt:
      return "bool?";
    case ParamKind::kQueryTimeOpt:
      return "time?";
    case ParamKind::kQueryList:
      return "list";
    case ParamKind::kBody:
      return "body";
    case ParamKind::kBodyOpt:
      return "body?";
  }
  return "?";
}

// Checks the declared operations without any network traffic. Each row sets an operation's
// OperationInfo and the facts Of reads from its answer types against values typed out by hand. The
// expected side is deliberately spelled in full: deriving it from the declarations would make the
// comparison prove nothing.
TEST(AdminDeclarations, MatchTheBackendsTables) {
  // One operation. The info and answers members hold what the client declares; the others hold
  // what is expected of it. Rows are initialised by position, so a member added or moved here
  // shifts the meaning of each row's values.
  struct Row {
    // The operation's name with a capital first letter. It labels failures, and the expected id is
    // derived from it.
    std::string_view name;
    // A reference to the declared constant, so the row reads the object the client itself exposes
    // and not a copy of it.
    const runtime::OperationInfo& info;
    std::string_view method;
    std::string_view path;
    // Kind and name of each parameter, joined by single spaces in declaration order. Order counts,
    // because the whole string is compared at once: "path:id query:secret" does not equal
    // "query:secret path:id". An empty string means the operation takes no parameters.
    std::string_view params;
    // Whether the operation is declared to need a credential. It is false for the two invitation
    // calls, the billing plans and the promotion code check; in the golden exchanges those same
    // four take no auth writer and send no user token.
    bool secured;
    // Computed by Of while the table is being built, before the first comparison runs.
    Answers answers;
    // The expected success status, checked against the type's kCode and also used to fill the %d
    // of the success text.
    int code;
    std::string_view payload;
    // Written with the verbs %d and %+v left in; Expected fills the first and cuts at the second.
    // Two spaces stand before %+v, and an answer without a payload ends in one space.
    std::string_view success_text;
    // The expected text of the default answer, always checked as a prefix, since each one ends in
    // a payload verb.
    std::string_view default_text;
  };
  // path, header, query (required text), text, int (required), int?, bool?, time?, list, body, body?
  const Row rows[] = {
      {"CreatePolicy", team_policy::kCreatePolicy, "POST", "/v1/teams/{teamId}/policies",
       "body?:policy path:teamId", true,
       Of<team_policy::CreatePolicyCreated, team_policy::CreatePolicyDefault>(), 201, "record",
       "[POST /v1/teams/{teamId}/policies][%d] createPolicyCreated  %+v",
       "[POST /v1/teams/{teamId}/policies][%d] createPolicy default  %+v"},
      {"DeletePolicy", team_policy::kDeletePolicy, "DELETE", "/v1/teams/{teamId}/policies/{policyKey}",
       "path:policyKey path:teamId", true,
       Of<team_policy::DeletePolicyNoContent, team_policy::DeletePolicyDefault>(), 204, "none",
       "[DELETE /v1/teams/{teamId}/policies/{policyKey}][%d] deletePolicyNoContent ",
       "[DELETE /v1/teams/{teamId}/policies/{policyKey}][%d] deletePolicy default  %+v"},
      {"GetPolicies", team_policy::kGetPolicies, "GET", "/v1/teams/{teamId}/policies", "path:teamId", true,
       Of<team_policy::GetPoliciesOK, team_policy::GetPoliciesDefault>(), 200, "list",
       "[GET /v1/teams/{teamId}/policies][%d] getPoliciesOK  %+v",
       "[GET /v1/teams/{teamId}/policies][%d] getPolicies default  %+v"},
      {"GetPolicy", team_policy::kGetPolicy, "GET", "/v1/teams/{teamId}/policies/{policyKey}",
       "path:policyKey path:teamId", true, Of<team_policy::GetPolicyOK, team_policy::GetPolicyDefault>(), 200,
       "record", "[GET /v1/teams/{teamId}/policies/{policyKey}][%d] getPolicyOK  %+v",
       "[GET /v1/teams/{teamId}/policies/{policyKey}][%d] getPolicy default  %+v"},
      {"UpdatePolicy", team_policy::kUpdatePolicy, "PUT", "/v1/teams/{teamId}/policies/{policyKey}",
       "body?:policy path:policyKey path:teamId", true,
       Of<team_policy::UpdatePolicyOK, team_policy::UpdatePolicyDefault>(), 200, "record",
       "[PUT /v1/teams/{teamId}/policies/{policyKey}][%d] updatePolicyOK  %+v",
       "[PUT /v1/teams/{teamId}/policies/{policyKey}][%d] updatePolicy default  %+v"},
      {"DeletePolicyRule", team_policy_rules::kDeletePolicyRule, "DELETE",
       "/v1/teams/{teamId}/policies/{policyKey}/rules/{ruleKey}", "path:policyKey path:ruleKey path:teamId",
       true, Of<team_policy_rules::DeletePolicyRuleNoContent, team_policy_rules::DeletePolicyRuleDefault>(),
       204, "none",
       "[DELETE /v1/teams/{teamId}/policies/{policyKey}/rules/{ruleKey}][%d] deletePolicyRuleNoContent ",
       "[DELETE /v1/teams/{teamId}/policies/{policyKey}/rules/{ruleKey}][%d] deletePolicyRule default  %+v"},
      {"GetPolicyRule", team_policy_rules::kGetPolicyRule, "GET",
       "/v1/teams/{teamId}/policies/{policyKey}/rules/{ruleKey}", "path:policyKey path:ruleKey path:teamId",
       true, Of<team_policy_rules::GetPolicyRuleOK, team_policy_rules::GetPolicyRuleDefault>(), 200, "record",
       "[GET /v1/teams/{teamId}/policies/{policyKey}/rules/{ruleKey}][%d] getPolicyRuleOK  %+v",
       "[GET /v1/teams/{teamId}/policies/{policyKey}/rules/{ruleKey}][%d] getPolicyRule default  %+v"},
      {"GetPolicyRules", team_policy_rules::kGetPolicyRules, "GET",
       "/v1/teams/{teamId}/policies/{policyKey}/rules", "path:policyKey path:teamId", true,
       Of<team_policy_rules::GetPolicyRulesOK, team_policy_rules::GetPolicyRulesDefault>(), 200, "list",
       "[GET /v1/teams/{teamId}/policies/{policyKey}/rules][%d] getPolicyRulesOK  %+v",
       "[GET /v1/teams/{teamId}/policies/{policyKey}/rules][%d] getPolicyRules default  %+v"},
      {"UpdatePolicyRule", team_policy_rules::kUpdatePolicyRule, "PUT",
       "/v1/teams/{teamId}/policies/{policyKey}/rules/{ruleKey}",
       "path:policyKey body?:rule path:ruleKey path:teamId", true,
       Of<team_policy_rules::UpdatePolicyRuleOK, team_policy_rules::UpdatePolicyRuleDefault>(), 200, "record",
       "[PUT /v1/teams/{teamId}/policies/{policyKey}/rules/{ruleKey}][%d] updatePolicyRuleOK  %+v",
       "[PUT /v1/teams/{teamId}/policies/{policyKey}/rules/{ruleKey}][%d] updatePolicyRule default  %+v"},
      {"GetTeamMembershipSettings", team_membership_settings::kGetTeamMembershipSettings, "GET",
       "/v1/teams/{teamId}/members/{memberId}/settings", "path:memberId path:teamId", true,
       Of<team_membership_settings::GetTeamMembershipSettingsOK,
          team_membership_settings::GetTeamMembershipSettingsDefault>(),
       200, "record",
       "[GET /v1/teams/{teamId}/members/{memberId}/settings][%d] getTeamMembershipSettingsOK  %+v",
       "[GET /v1/teams/{teamId}/members/{memberId}/settings][%d] getTeamMembershipSettings default  %+v"},
      {"UpdateTeamMembershipSettings", team_membership_settings::kUpdateTeamMembershipSettings, "PUT",
       "/v1/teams/{teamId}/members/{memberId}/settings", "path:memberId body?:settings path:teamId", true,
       Of<team_membership_settings::UpdateTeamMembershipSettingsOK,
          team_membership_settings::UpdateTeamMembershipSettingsDefault>(),
       200, "record",
       "[PUT /v1/teams/{teamId}/members/{memberId}/settings][%d] updateTeamMembershipSettingsOK  %+v",
       "[PUT /v1/teams/{teamId}/members/{memberId}/settings][%d] updateTeamMembershipSettings default  %+v"},
      {"GetTeamSettings", team_settings::kGetTeamSettings, "GET", "/v1/teams/{teamId}/settings",
       "path:teamId", true, Of<team_settings::GetTeamSettingsOK, team_settings::GetTeamSettingsDefault>(),
       200, "record", "[GET /v1/teams/{teamId}/settings][%d] getTeamSettingsOK  %+v",
       "[GET /v1/teams/{teamId}/settings][%d] getTeamSettings default  %+v"},
      {"UpdateTeamSettings", team_settings::kUpdateTeamSettings, "PUT", "/v1/teams/{teamId}/settings",
       "body?:settings path:teamId", true,
       Of<team_settings::UpdateTeamSettingsOK, team_settings::UpdateTeamSettingsDefault>(), 200, "record",
       "[PUT /v1/teams/{teamId}/settings][%d] updateTeamSettingsOK  %+v",
       "[PUT /v1/teams/{teamId}/settings][%d] updateTeamSettings default  %+v"},
      {"GetCurrentUserSettings", user_settings::kGetCurrentUserSettings, "GET", "/v1/user/settings", "", true,
       Of<user_settings::GetCurrentUserSettingsOK, user_settings::GetCurrentUserSettingsDefault>(), 200,
       "record", "[GET /v1/user/settings][%d] getCurrentUserSettingsOK  %+v",
       "[GET /v1/user/settings][%d] getCurrentUserSettings default  %+v"},
      {"GetUserSettings", user_settings::kGetUserSettings, "GET", "/v1/users/{userId}/settings",
       "path:userId", true, Of<user_settings::GetUserSettingsOK, user_settings::GetUserSettingsDefault>(),
       200, "record", "[GET /v1/users/{userId}/settings][%d] getUserSettingsOK  %+v",
       "[GET /v1/users/{userId}/settings][%d] getUserSettings default  %+v"},
      {"UpdateCurrentUserSettings", user_settings::kUpdateCurrentUserSettings, "PUT", "/v1/user/settings",
       "body?:settings", true,
       Of<user_settings::UpdateCurrentUserSettingsOK, user_settings::UpdateCurrentUserSettingsDefault>(), 200,
       "record", "[PUT /v1/user/settings][%d] updateCurrentUserSettingsOK  %+v",
       "[PUT /v1/user/settings][%d] updateCurrentUserSettings default  %+v"},
      {"UpdateUserSettings", user_settings::kUpdateUserSettings, "PUT", "/v1/users/{userId}/settings",
       "body?:settings path:userId", true,
       Of<user_settings::UpdateUserSettingsOK, user_settings::UpdateUserSettingsDefault>(), 200, "record",
       "[PUT /v1/users/{userId}/settings][%d] updateUserSettingsOK  %+v",
       "[PUT /v1/users/{userId}/settings][%d] updateUserSettings default  %+v"},
      {"AcceptTeamInvitation", team_invites::kAcceptTeamInvitation, "PUT", "/v1/teams/invites/{id}",
       "path:id query:secret body?:user", false,
       Of<team_invites::AcceptTeamInvitationOK, team_invites::AcceptTeamInvitationDefault>(), 200, "record",
       "[PUT /v1/teams/invites/{id}][%d] acceptTeamInvitationOK  %+v",
       "[PUT /v1/teams/invites/{id}][%d] acceptTeamInvitation default  %+v"},
      {"GetTeamInvitation", team_invites::kGetTeamInvitation, "GET", "/v1/teams/invites/{id}",
       "path:id query:secret", false,
       Of<team_invites::GetTeamInvitationOK, team_invites::GetTeamInvitationDefault>(), 200, "record",
       "[GET /v1/teams/invites/{id}][%d] getTeamInvitationOK  %+v",
       "[GET /v1/teams/invites/{id}][%d] getTeamInvitation default  %+v"},
      {"CreateTeamDomain", team_domains::kCreateTeamDomain, "POST", "/v1/teams/{teamId}/domains",
       "body?:domain path:teamId", true,
       Of<team_domains::CreateTeamDomainCreated, team_domains::CreateTeamDomainDefault>(), 201, "record",
       "[POST /v1/teams/{teamId}/domains][%d] createTeamDomainCreated  %+v",
       "[POST /v1/teams/{teamId}/domains][%d] createTeamDomain default  %+v"},
      {"GetTeamDomains", team_domains::kGetTeamDomains, "GET", "/v1/teams/{teamId}/domains", "path:teamId",
       true, Of<team_domains::GetTeamDomainsOK, team_domains::GetTeamDomainsDefault>(), 200, "list",
       "[GET /v1/teams/{teamId}/domains][%d] getTeamDomainsOK  %+v",
       "[GET /v1/teams/{teamId}/domains][%d] getTeamDomains default  %+v"},
      {"DeleteDomain", domains::kDeleteDomain, "DELETE", "/v1/domains/{domainId}", "path:domainId", true,
       Of<domains::DeleteDomainNoContent, domains::DeleteDomainDefault>(), 204, "none",
       "[DELETE /v1/domains/{domainId}][%d] deleteDomainNoContent ",
       "[DELETE /v1/domains/{domainId}][%d] deleteDomain default  %+v"},
      {"GetDomain", domains::kGetDomain, "GET", "/v1/domains/{domainId}", "path:domainId", true,
       Of<domains::GetDomainOK, domains::GetDomainDefault>(), 200, "record",
       "[GET /v1/domains/{domainId}][%d] getDomainOK  %+v",
       "[GET /v1/domains/{domainId}][%d] getDomain default  %+v"},
      {"VerifyDomain", domains::kVerifyDomain, "GET", "/v1/domains/{domainId}/verify", "path:domainId", true,
       Of<domains::VerifyDomainOK, domains::VerifyDomainDefault>(), 200, "record",
       "[GET /v1/domains/{domainId}/verify][%d] verifyDomainOK  %+v",
       "[GET /v1/domains/{domainId}/verify][%d] verifyDomain default  %+v"},
      {"CreateAPIKeys", team_api_keys::kCreateAPIKeys, "POST", "/v1/teams/{teamId}/api_keys",
       "body?:apiKeys path:teamId", true,
       Of<team_api_keys::CreateAPIKeysCreated, team_api_keys::CreateAPIKeysDefault>(), 201, "record",
       "[POST /v1/teams/{teamId}/api_keys][%d] createApiKeysCreated  %+v",
       "[POST /v1/teams/{teamId}/api_keys][%d] createAPIKeys default  %+v"},
      {"GetAPIKeys", team_api_keys::kGetAPIKeys, "GET", "/v1/teams/{teamId}/api_keys", "path:teamId", true,
       Of<team_api_keys::GetAPIKeysOK, team_api_keys::GetAPIKeysDefault>(), 200, "list",
       "[GET /v1/teams/{teamId}/api_keys][%d] getApiKeysOK  %+v",
       "[GET /v1/teams/{teamId}/api_keys][%d] getAPIKeys default  %+v"},
      {"CreateCloudConnection", team_cloud_connections::kCreateCloudConnection, "POST",
       "/v1/teams/{teamId}/cloud_connections", "body?:connection path:teamId", true,
       Of<team_cloud_connections::CreateCloudConnectionCreated,
          team_cloud_connections::CreateCloudConnectionDefault>(),
       201, "record", "[POST /v1/teams/{teamId}/cloud_connections][%d] createCloudConnectionCreated  %+v",
       "[POST /v1/teams/{teamId}/cloud_connections][%d] createCloudConnection default  %+v"},
      {"GetCloudConnections", team_cloud_connections::kGetCloudConnections, "GET",
       "/v1/teams/{teamId}/cloud_connections", "path:teamId", true,
       Of<team_cloud_connections::GetCloudConnectionsOK,
          team_cloud_connections::GetCloudConnectionsDefault>(),
       200, "list", "[GET /v1/teams/{teamId}/cloud_connections][%d] getCloudConnectionsOK  %+v",
       "[GET /v1/teams/{teamId}/cloud_connections][%d] getCloudConnections default  %+v"},
      {"CreateCustomWebhook", team_custom_webhooks::kCreateCustomWebhook, "POST",
       "/v1/teams/{teamId}/custom_webhooks", "body?:customWebhook path:teamId", true,
       Of<team_custom_webhooks::CreateCustomWebhookCreated,
          team_custom_webhooks::CreateCustomWebhookDefault>(),
       201, "record", "[POST /v1/teams/{teamId}/custom_webhooks][%d] createCustomWebhookCreated  %+v",
       "[POST /v1/teams/{teamId}/custom_webhooks][%d] createCustomWebhook default  %+v"},
      {"GetCustomWebhooks", team_custom_webhooks::kGetCustomWebhooks, "GET",
       "/v1/teams/{teamId}/custom_webhooks", "path:teamId", true,
       Of<team_custom_webhooks::GetCustomWebhooksOK, team_custom_webhooks::GetCustomWebhooksDefault>(), 200,
       "list", "[GET /v1/teams/{teamId}/custom_webhooks][%d] getCustomWebhooksOK  %+v",
       "[GET /v1/teams/{teamId}/custom_webhooks][%d] getCustomWebhooks default  %+v"},
      {"GetTeamMFAConfig", mfa::kGetTeamMFAConfig, "GET", "/v1/teams/{teamId}/mfa", "path:teamId", true,
       Of<mfa::GetTeamMFAConfigOK, mfa::GetTeamMFAConfigDefault>(), 200, "record",
       "[GET /v1/teams/{teamId}/mfa][%d] getTeamMFAConfigOK  %+v",
       "[GET /v1/teams/{teamId}/mfa][%d] getTeamMFAConfig default  %+v"},
      {"UpdateTeamMFAConfig", mfa::kUpdateTeamMFAConfig, "PUT", "/v1/teams/{teamId}/mfa",
       "body?:mfaConfig path:teamId", true, Of<mfa::UpdateTeamMFAConfigOK, mfa::UpdateTeamMFAConfigDefault>(),
       200, "record", "[PUT /v1/teams/{teamId}/mfa][%d] updateTeamMFAConfigOK  %+v",
       "[PUT /v1/teams/{teamId}/mfa][%d] updateTeamMFAConfig default  %+v"},
      {"DeleteSamlConfig", sso_saml::kDeleteSamlConfig, "DELETE", "/v1/sso/saml/{samlConfigId}",
       "path:samlConfigId", true,
       Of<sso_saml::DeleteSamlConfigNoContent, sso_saml::DeleteSamlConfigDefault>(), 204, "none",
       "[DELETE /v1/sso/saml/{samlConfigId}][%d] deleteSamlConfigNoContent ",
       "[DELETE /v1/sso/saml/{samlConfigId}][%d] deleteSamlConfig default  %+v"},
      {"GetSamlConfig", sso_saml::kGetSamlConfig, "GET", "/v1/sso/saml/{samlConfigId}", "path:samlConfigId",
       true, Of<sso_saml::GetSamlConfigOK, sso_saml::GetSamlConfigDefault>(), 200, "record",
       "[GET /v1/sso/saml/{samlConfigId}][%d] getSamlConfigOK  %+v",
       "[GET /v1/sso/saml/{samlConfigId}][%d] getSamlConfig default  %+v"},
      {"InitSignOn", sso_saml::kInitSignOn, "GET", "/v1/sso/init/{ssoConfigId}",
       "text:client_type path:ssoConfigId", true, Of<sso_saml::InitSignOnOK, sso_saml::InitSignOnDefault>(),
       200, "record", "[GET /v1/sso/init/{ssoConfigId}][%d] initSignOnOK  %+v",
       "[GET /v1/sso/init/{ssoConfigId}][%d] initSignOn default  %+v"},
      {"UpdateSamlConfig", sso_saml::kUpdateSamlConfig, "PUT", "/v1/sso/saml/{samlConfigId}",
       "path:samlConfigId body?:updateSamlConfigPayload", true,
       Of<sso_saml::UpdateSamlConfigOK, sso_saml::UpdateSamlConfigDefault>(), 200, "record",
       "[PUT /v1/sso/saml/{samlConfigId}][%d] updateSamlConfigOK  %+v",
       "[PUT /v1/sso/saml/{samlConfigId}][%d] updateSamlConfig default  %+v"},
      {"CreateTeamSamlConfig", teams_sso::kCreateTeamSamlConfig, "POST", "/v1/teams/{teamId}/sso/saml",
       "body?:samlConfig path:teamId", true,
       Of<teams_sso::CreateTeamSamlConfigCreated, teams_sso::CreateTeamSamlConfigDefault>(), 201, "record",
       "[POST /v1/teams/{teamId}/sso/saml][%d] createTeamSamlConfigCreated  %+v",
       "[POST /v1/teams/{teamId}/sso/saml][%d] createTeamSamlConfig default  %+v"},
      {"DeleteTeamSsoConfig", teams_sso::kDeleteTeamSsoConfig, "DELETE", "/v1/teams/{teamId}/sso",
       "path:teamId", true,
       Of<teams_sso::DeleteTeamSsoConfigNoContent, teams_sso::DeleteTeamSsoConfigDefault>(), 204, "none",
       "[DELETE /v1/teams/{teamId}/sso][%d] deleteTeamSsoConfigNoContent ",
       "[DELETE /v1/teams/{teamId}/sso][%d] deleteTeamSsoConfig default  %+v"},
      {"GetTeamSamlConfig", teams_sso::kGetTeamSamlConfig, "GET", "/v1/teams/{teamId}/sso/saml",
       "path:teamId", true, Of<teams_sso::GetTeamSamlConfigOK, teams_sso::GetTeamSamlConfigDefault>(), 200,
       "record", "[GET /v1/teams/{teamId}/sso/saml][%d] getTeamSamlConfigOK  %+v",
       "[GET /v1/teams/{teamId}/sso/saml][%d] getTeamSamlConfig default  %+v"},
      {"GetTeamSsoConfig", teams_sso::kGetTeamSsoConfig, "GET", "/v1/teams/{teamId}/sso", "path:teamId", true,
       Of<teams_sso::GetTeamSsoConfigOK, teams_sso::GetTeamSsoConfigDefault>(), 200, "record",
       "[GET /v1/teams/{teamId}/sso][%d] getTeamSsoConfigOK  %+v",
       "[GET /v1/teams/{teamId}/sso][%d] getTeamSsoConfig default  %+v"},
      {"SetTeamSsoConfig", teams_sso::kSetTeamSsoConfig, "PUT", "/v1/teams/{teamId}/sso",
       "body?:ssoConfig path:teamId", true,
       Of<teams_sso::SetTeamSsoConfigOK, teams_sso::SetTeamSsoConfigDefault>(), 200, "record",
       "[PUT /v1/teams/{teamId}/sso][%d] setTeamSsoConfigOK  %+v",
       "[PUT /v1/teams/{teamId}/sso][%d] setTeamSsoConfig default  %+v"},
      {"GetTeamPackagesPaged", team_packages_paged::kGetTeamPackagesPaged, "GET",
       "/v1.1/teams/{teamId}/packages",
       "time?:created_at_end time?:created_at_start int?:limit text:name int?:page text:sender text:sort "
       "list:status text:tags path:teamId text:teamspaces",
       true,
       Of<team_packages_paged::GetTeamPackagesPagedOK, team_packages_paged::GetTeamPackagesPagedDefault>(),
       200, "record", "[GET /v1.1/teams/{teamId}/packages][%d] getTeamPackagesPagedOK  %+v",
       "[GET /v1.1/teams/{teamId}/packages][%d] getTeamPackagesPaged default  %+v"},
      {"GetPortalsPaged", team_portals_paged::kGetPortalsPaged, "GET", "/v1.1/teams/{teamId}/portals",
       "int?:limit text:name int?:page text:sort text:subdomain text:tags path:teamId text:teamspaces", true,
       Of<team_portals_paged::GetPortalsPagedOK, team_portals_paged::GetPortalsPagedDefault>(), 200, "record",
       "[GET /v1.1/teams/{teamId}/portals][%d] getPortalsPagedOK  %+v",
       "[GET /v1.1/teams/{teamId}/portals][%d] getPortalsPaged default  %+v"},
      {"ArchiveInboxPackages", team_portal_packages::kArchiveInboxPackages, "PUT",
       "/v1/teams/{teamId}/inbox/archive", "body?:criteria path:teamId", true,
       Of<team_portal_packages::ArchiveInboxPackagesOK, team_portal_packages::ArchiveInboxPackagesDefault>(),
       200, "record", "[PUT /v1/teams/{teamId}/inbox/archive][%d] archiveInboxPackagesOK  %+v",
       "[PUT /v1/teams/{teamId}/inbox/archive][%d] archiveInboxPackages default  %+v"},
      {"GetTeamPortalPackages", team_portal_packages::kGetTeamPortalPackages, "GET",
       "/v1/teams/{teamId}/inbox",
       "int?:archived int?:expired int?:finalized int?:new text:tags path:teamId text:teamspaces", true,
       Of<team_portal_packages::GetTeamPortalPackagesOK,
          team_portal_packages::GetTeamPortalPackagesDefault>(),
       200, "list", "[GET /v1/teams/{teamId}/inbox][%d] getTeamPortalPackagesOK  %+v",
       "[GET /v1/teams/{teamId}/inbox][%d] getTeamPortalPackages default  %+v"},
      {"UnarchiveInboxPackages", team_portal_packages::kUnarchiveInboxPackages, "PUT",
       "/v1/teams/{teamId}/inbox/unarchive", "body?:criteria path:teamId", true,
       Of<team_portal_packages::UnarchiveInboxPackagesOK,
          team_portal_packages::UnarchiveInboxPackagesDefault>(),
       200, "record", "[PUT /v1/teams/{teamId}/inbox/unarchive][%d] unarchiveInboxPackagesOK  %+v",
       "[PUT /v1/teams/{teamId}/inbox/unarchive][%d] unarchiveInboxPackages default  %+v"},
      {"GetPackageContents", package_contents::kGetPackageContents, "GET",
       "/v1/packages/{packageId}/contents", "path:packageId", true,
       Of<package_contents::GetPackageContentsOK, package_contents::GetPackageContentsDefault>(), 200, "list",
       "[GET /v1/packages/{packageId}/contents][%d] getPackageContentsOK  %+v",
       "[GET /v1/packages/{packageId}/contents][%d] getPackageContents default  %+v"},
      {"GetMetadataFormResponse", package_metadata::kGetMetadataFormResponse, "GET",
       "/v1/packages/{packageId}/metadata", "path:packageId", true,
       Of<package_metadata::GetMetadataFormResponseOK, package_metadata::GetMetadataFormResponseDefault>(),
       200, "record", "[GET /v1/packages/{packageId}/metadata][%d] getMetadataFormResponseOK  %+v",
       "[GET /v1/packages/{packageId}/metadata][%d] getMetadataFormResponse default  %+v"},
      {"CreatePackageTransferToStorage", transfer_to_storage::kCreatePackageTransferToStorage, "POST",
       "/v1/packages/{packageId}/transfer", "path:packageId body?:transfer", true,
       Of<transfer_to_storage::CreatePackageTransferToStorageCreated,
          transfer_to_storage::CreatePackageTransferToStorageDefault>(),
       201, "record",
       "[POST /v1/packages/{packageId}/transfer][%d] createPackageTransferToStorageCreated  %+v",
       "[POST /v1/packages/{packageId}/transfer][%d] createPackageTransferToStorage default  %+v"},
      {"GetPackageTransfersToStorage", transfer_to_storage::kGetPackageTransfersToStorage, "GET",
       "/v1/packages/{packageId}/transfer", "path:packageId", true,
       Of<transfer_to_storage::GetPackageTransfersToStorageOK,
          transfer_to_storage::GetPackageTransfersToStorageDefault>(),
       200, "list", "[GET /v1/packages/{packageId}/transfer][%d] getPackageTransfersToStorageOK  %+v",
       "[GET /v1/packages/{packageId}/transfer][%d] getPackageTransfersToStorage default  %+v"},
      {"DeleteMetadataForm", metadata_forms::kDeleteMetadataForm, "DELETE", "/v1/metadata/forms/{formId}",
       "path:formId", true,
       Of<metadata_forms::DeleteMetadataFormNoContent, metadata_forms::DeleteMetadataFormDefault>(), 204,
       "none", "[DELETE /v1/metadata/forms/{formId}][%d] deleteMetadataFormNoContent ",
       "[DELETE /v1/metadata/forms/{formId}][%d] deleteMetadataForm default  %+v"},
      {"GetMetadataForm", metadata_forms::kGetMetadataForm, "GET", "/v1/metadata/forms/{formId}",
       "path:formId", true, Of<metadata_forms::GetMetadataFormOK, metadata_forms::GetMetadataFormDefault>(),
       200, "record", "[GET /v1/metadata/forms/{formId}][%d] getMetadataFormOK  %+v",
       "[GET /v1/metadata/forms/{formId}][%d] getMetadataForm default  %+v"},
      {"UpdateMetadataForm", metadata_forms::kUpdateMetadataForm, "PUT", "/v1/metadata/forms/{formId}",
       "body?:form path:formId", true,
       Of<metadata_forms::UpdateMetadataFormOK, metadata_forms::UpdateMetadataFormDefault>(), 200, "record",
       "[PUT /v1/metadata/forms/{formId}][%d] updateMetadataFormOK  %+v",
       "[PUT /v1/metadata/forms/{formId}][%d] updateMetadataForm default  %+v"},
      {"DeleteMetadataFormTemplate", metadata_form_templates::kDeleteMetadataFormTemplate, "DELETE",
       "/v1/metadata/forms/templates/{formTemplateId}", "path:formTemplateId", true,
       Of<metadata_form_templates::DeleteMetadataFormTemplateNoContent,
          metadata_form_templates::DeleteMetadataFormTemplateDefault>(),
       204, "none",
       "[DELETE /v1/metadata/forms/templates/{formTemplateId}][%d] deleteMetadataFormTemplateNoContent ",
       "[DELETE /v1/metadata/forms/templates/{formTemplateId}][%d] deleteMetadataFormTemplate default  %+v"},
      {"GetMetadataFormTemplate", metadata_form_templates::kGetMetadataFormTemplate, "GET",
       "/v1/metadata/forms/templates/{formTemplateId}", "path:formTemplateId", true,
       Of<metadata_form_templates::GetMetadataFormTemplateOK,
          metadata_form_templates::GetMetadataFormTemplateDefault>(),
       200, "record",
       "[GET /v1/metadata/forms/templates/{formTemplateId}][%d] getMetadataFormTemplateOK  %+v",
       "[GET /v1/metadata/forms/templates/{formTemplateId}][%d] getMetadataFormTemplate default  %+v"},
      {"UpdateMetadataFormTemplate", metadata_form_templates::kUpdateMetadataFormTemplate, "PUT",
       "/v1/metadata/forms/templates/{formTemplateId}", "path:formTemplateId body?:formTemplate", true,
       Of<metadata_form_templates::UpdateMetadataFormTemplateOK,
          metadata_form_templates::UpdateMetadataFormTemplateDefault>(),
       200, "record",
       "[PUT /v1/metadata/forms/templates/{formTemplateId}][%d] updateMetadataFormTemplateOK  %+v",
       "[PUT /v1/metadata/forms/templates/{formTemplateId}][%d] updateMetadataFormTemplate default  %+v"},
      {"CreateTeamMetadataFormTemplate", teams_metadata::kCreateTeamMetadataFormTemplate, "POST",
       "/v1/teams/{teamId}/forms/templates", "path:teamId body?:template", true,
       Of<teams_metadata::CreateTeamMetadataFormTemplateCreated,
          teams_metadata::CreateTeamMetadataFormTemplateDefault>(),
       201, "record",
       "[POST /v1/teams/{teamId}/forms/templates][%d] createTeamMetadataFormTemplateCreated  %+v",
       "[POST /v1/teams/{teamId}/forms/templates][%d] createTeamMetadataFormTemplate default  %+v"},
      {"GetTeamMetadataFormTemplates", teams_metadata::kGetTeamMetadataFormTemplates, "GET",
       "/v1/teams/{teamId}/forms/templates", "path:teamId", true,
       Of<teams_metadata::GetTeamMetadataFormTemplatesOK,
          teams_metadata::GetTeamMetadataFormTemplatesDefault>(),
       200, "list", "[GET /v1/teams/{teamId}/forms/templates][%d] getTeamMetadataFormTemplatesOK  %+v",
       "[GET /v1/teams/{teamId}/forms/templates][%d] getTeamMetadataFormTemplates default  %+v"},
      {"DeleteTag", tags::kDeleteTag, "DELETE", "/v1/tags/{tagId}", "path:tagId", true,
       Of<tags::DeleteTagNoContent, tags::DeleteTagDefault>(), 204, "none",
       "[DELETE /v1/tags/{tagId}][%d] deleteTagNoContent ",
       "[DELETE /v1/tags/{tagId}][%d] deleteTag default  %+v"},
      {"CreateCard", cards::kCreateCard, "POST", "/v1/teams/{teamId}/cards", "body?:card path:teamId", true,
       Of<cards::CreateCardCreated, cards::CreateCardDefault>(), 201, "record",
       "[POST /v1/teams/{teamId}/cards][%d] createCardCreated  %+v",
       "[POST /v1/teams/{teamId}/cards][%d] createCard default  %+v"},
      {"DeleteCard", cards::kDeleteCard, "DELETE", "/v1/teams/{teamId}/cards/{cardId}",
       "path:cardId path:teamId", true, Of<cards::DeleteCardNoContent, cards::DeleteCardDefault>(), 204,
       "none", "[DELETE /v1/teams/{teamId}/cards/{cardId}][%d] deleteCardNoContent ",
       "[DELETE /v1/teams/{teamId}/cards/{cardId}][%d] deleteCard default  %+v"},
      {"GetCard", cards::kGetCard, "GET", "/v1/teams/{teamId}/cards/{cardId}", "path:cardId path:teamId",
       true, Of<cards::GetCardOK, cards::GetCardDefault>(), 200, "record",
       "[GET /v1/teams/{teamId}/cards/{cardId}][%d] getCardOK  %+v",
       "[GET /v1/teams/{teamId}/cards/{cardId}][%d] getCard default  %+v"},
      {"GetCards", cards::kGetCards, "GET", "/v1/teams/{teamId}/cards", "path:teamId", true,
       Of<cards::GetCardsOK, cards::GetCardsDefault>(), 200, "list",
       "[GET /v1/teams/{teamId}/cards][%d] getCardsOK  %+v",
       "[GET /v1/teams/{teamId}/cards][%d] getCards default  %+v"},
      {"GetTeamInvoiceUsage", invoices::kGetTeamInvoiceUsage, "GET",
       "/v1/teams/{teamId}/invoices/{invoiceId}/usage", "path:invoiceId text:tags path:teamId", true,
       Of<invoices::GetTeamInvoiceUsageOK, invoices::GetTeamInvoiceUsageDefault>(), 200, "list",
       "[GET /v1/teams/{teamId}/invoices/{invoiceId}/usage][%d] getTeamInvoiceUsageOK  %+v",
       "[GET /v1/teams/{teamId}/invoices/{invoiceId}/usage][%d] getTeamInvoiceUsage default  %+v"},
      {"GetTeamInvoices", invoices::kGetTeamInvoices, "GET", "/v1/teams/{teamId}/invoices",
       "time?:created_at int?:limit path:teamId", true,
       Of<invoices::GetTeamInvoicesOK, invoices::GetTeamInvoicesDefault>(), 200, "list",
       "[GET /v1/teams/{teamId}/invoices][%d] getTeamInvoicesOK  %+v",
       "[GET /v1/teams/{teamId}/invoices][%d] getTeamInvoices default  %+v"},
      {"GetTeamUsage", team_usage::kGetTeamUsage, "GET", "/v1/teams/{teamId}/usage",
       "time?:end_date time?:start_date text:tags path:teamId", true,
       Of<team_usage::GetTeamUsageOK, team_usage::GetTeamUsageDefault>(), 200, "list",
       "[GET /v1/teams/{teamId}/usage][%d] getTeamUsageOK  %+v",
       "[GET /v1/teams/{teamId}/usage][%d] getTeamUsage default  %+v"},
      {"GetTeamUsageUpcoming", team_usage::kGetTeamUsageUpcoming, "GET", "/v1/teams/{teamId}/usage/upcoming",
       "text:tags path:teamId", true,
       Of<team_usage::GetTeamUsageUpcomingOK, team_usage::GetTeamUsageUpcomingDefault>(), 200, "list",
       "[GET /v1/teams/{teamId}/usage/upcoming][%d] getTeamUsageUpcomingOK  %+v",
       "[GET /v1/teams/{teamId}/usage/upcoming][%d] getTeamUsageUpcoming default  %+v"},
      {"GetTeamBillingHistory", team_billing::kGetTeamBillingHistory, "GET",
       "/v1/teams/{teamId}/billing-history", "path:teamId", true,
       Of<team_billing::GetTeamBillingHistoryOK, team_billing::GetTeamBillingHistoryDefault>(), 200, "list",
       "[GET /v1/teams/{teamId}/billing-history][%d] getTeamBillingHistoryOK  %+v",
       "[GET /v1/teams/{teamId}/billing-history][%d] getTeamBillingHistory default  %+v"},
      {"ChangeSubscriptionPlan", subscription_plan::kChangeSubscriptionPlan, "PUT",
       "/v1/teams/{teamId}/subscription/plan", "body?:changePlan path:teamId", true,
       Of<subscription_plan::ChangeSubscriptionPlanNoContent,
          subscription_plan::ChangeSubscriptionPlanDefault>(),
       204, "none", "[PUT /v1/teams/{teamId}/subscription/plan][%d] changeSubscriptionPlanNoContent ",
       "[PUT /v1/teams/{teamId}/subscription/plan][%d] changeSubscriptionPlan default  %+v"},
      {"GetTeamsBillingPlans", teams_billing_plan::kGetTeamsBillingPlans, "GET", "/v1/billing/plans", "",
       false,
       Of<teams_billing_plan::GetTeamsBillingPlansOK, teams_billing_plan::GetTeamsBillingPlansDefault>(), 200,
       "list", "[GET /v1/billing/plans][%d] getTeamsBillingPlansOK  %+v",
       "[GET /v1/billing/plans][%d] getTeamsBillingPlans default  %+v"},
      {"ValidatePromotionCode", promotions::kValidatePromotionCode, "GET",
       "/v1/promotions/code/validate/{promoCode}", "path:promoCode", false,
       Of<promotions::ValidatePromotionCodeNoContent, promotions::ValidatePromotionCodeDefault>(), 204,
       "none", "[GET /v1/promotions/code/validate/{promoCode}][%d] validatePromotionCodeNoContent ",
       "[GET /v1/promotions/code/validate/{promoCode}][%d] validatePromotionCode default  %+v"},
  };
  // Guards the table against a row lost or doubled in an edit. Adding an operation means adding
  // its row and raising this number together.
  EXPECT_EQ(std::size(rows), 71u);
  // Uses EXPECT throughout, so one wrong declaration does not hide the rows after it.
  for (const auto& r : rows) {
    // Puts the operation's name on each failure below; without it the messages would show only the
    // differing values.
    SCOPED_TRACE(std::string(r.name));
    // The declared id is the row's name with a lower-case first letter: "GetAPIKeys" gives
    // "getAPIKeys", with the rest of the capitals kept.
    std::string id(r.name);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF, and plain char may be signed.
    id[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(id[0])));
    EXPECT_EQ(r.info.id, id);
    EXPECT_EQ(r.info.method, r.method);
    EXPECT_EQ(r.info.path, r.path);
    EXPECT_EQ(r.info.secured, r.secured);
    // Rebuilds the params column from the declaration. For AcceptTeamInvitation it grows from
    // "path:id" to "path:id query:secret" to "path:id query:secret body?:user", and is then
    // compared as a whole.
    std::string params;
    for (const auto& p : r.info.params) {
      // The separator goes in front of each entry but the first, so there is no trailing space and
      // an operation without parameters gives "", which is how such rows are written.
      if (!params.empty()) params += ' ';
      params += std::string(KindName(p.kind)) + ":" + std::string(p.name);
      // A path parameter is of use only if the path has a placeholder for it. The braces belong to
      // the search, so the whole name has to match: "id" would not be found inside "{teamId}".
      if (p.kind == ParamKind::kPath) {
        EXPECT_NE(r.info.path.find("{" + std::string(p.name) + "}"), std::string_view::npos) << p.name;
      }
    }
    EXPECT_EQ(params, r.params);
    EXPECT_EQ(r.answers.code, r.code);
    EXPECT_EQ(r.answers.payload, r.payload);
    // For DeleteTag this gives "[DELETE /v1/tags/{tagId}][204] deleteTagNoContent ", with the last
    // space kept.
    std::string ok = Expected(r.success_text, r.code);
    // Without a payload nothing follows the fixed part, so the text must match in full. With one,
    // only the part before the payload is pinned, because how an empty payload is printed is not
    // this table's concern.
    if (r.payload == "none") {
      EXPECT_EQ(r.answers.success_text, ok);
    } else {
      // substr clamps its length, so an answer text shorter than the expected one gives a mismatch
      // and not an exception.
      EXPECT_EQ(r.answers.success_text.substr(0, ok.size()), ok);
      // The prefix alone would also match a text that stops before its payload. Requiring more
      // characters proves that something was printed in the place of %+v.
      EXPECT_GT(r.answers.success_text.size(), ok.size());
    }
    // Uses the same 599 that Of gave the default answer, so both sides read "[599]".
    std::string def = Expected(r.default_text, 599);
    EXPECT_EQ(r.answers.default_text.substr(0, def.size()), def);
  }
}

// A local server and a client pointed at it, with helpers to build parameter records and fetch the
// requests the server saw. GoogleTest makes a new fixture object for each test, so routes,
// recorded requests and the counter start afresh in each TEST_F.
struct AdminServices : ::testing::Test {
  // Must stay the first member. Members are initialised in declaration order and cloud needs the
  // server's address; they are destroyed in reverse, so the server also outlives the clients that
  // talk to it.
  test::Server server;
  // The root client whose services the tests call, such as cloud->TeamPolicy, over a transport
  // built from the server's base URL.
  VuskPtr cloud = New(NewTransportForURL(server.BaseURL()));
  // A separate HTTP client that Rec places in each parameter record. It is shared, so all records
  // of one test use the same client object.
  transport::ClientPtr http =
      std::make_shared<const transport::Client>(transport::NewHTTPTransport({}), false);
  // Writes the header X-User-Token with the value "utok". The golden loop looks for exactly this
  // pair to tell whether a call carried the credential.
  AuthHeaderWriter user{"X-User-Token", "utok"};
  // How many requests Next has already handed out, and so also the index of the next unread one in
  // the server's record.
  size_t seen = 0;

  // Makes a parameter record with the fields each call shares already set, leaving the test to
  // fill in only what its case is about. P must have the members Context, HTTPClient and timeout.
  // The record is returned by value, and callers keep it in a local whose address they pass to the
  // service.
  template <class P>
  P Rec() {
    // Other fields keep their default-constructed state. Several cases depend on that, since an
    // optional left unset is what they show not being sent.
    P p;
    p.Context = base::Background();
    p.HTTPClient = http;
    p.timeout = base::Duration::zero();
    return p;
  }
  // Returns the next request the server received, in order of arrival. Call it once for each
  // request made: skipping a call leaves the counter behind, and later calls would then return
  // older requests.
  test::Request Next() {
    // Counts first and then waits until that many requests are in. On the third call seen becomes
    // 3 and the answer is element 2. This is EXPECT_TRUE because the fatal ASSERT forms work only
    // in functions returning void.
    EXPECT_TRUE(server.WaitForRequests(++seen));
    auto all = server.Requests();
    // If the wait failed, the vector is too short to index. An empty request is returned in its
    // place, so the caller's comparisons fail and the test goes on without reading past the end.
    return all.size() < seen ? test::Request{} : all[seen - 1];
  }
};

// One call and the exchange it must produce: the request's method, target, body and credential on
// one side, and the canned answer on the other. Cases are initialised by position, as the table
// rows above are.
struct AdminGolden {
  std::string name;
  // Receives the fixture, makes one call and hands back only its error. Results differ in type
  // from one operation to the next, so checks on the payload have to sit inside the callable, and
  // the shared loop sees a single signature.
  std::function<base::FailurePtr(AdminServices&)> call;
  std::string method;
  // Path and query as they went over the wire, with the query still percent-encoded. Comparing the
  // raw form pins the escaping, the parameter order and the absence of parameters that must not be
  // sent.
  std::string target;
  bool keyed;  // carries the user's credential
  // The exact bytes of the request body, or "" for none. JSON bodies end in a newline, which is
  // part of what is compared.
  std::string body;
  // Not final as written: the loop adds the Content-Type header before it installs the answer.
  test::Response answer;
};

// Runs each case through the real client and server and compares what arrived. The cases centre on
// the line between unset, empty and zero: an optional number or time is sent whenever it is set,
// even when it is zero, while an empty text parameter is dropped even when it is set.
TEST_F(AdminServices, GoldenExchanges) {
  // 12.3459 s past the minute, five hours behind UTC.
  const base::Time behind = base::Time::Date(2024, 3, 1, 9, 30, 12, 345900000, 0).In(-5 * 3600);
  // Not const, because the loop changes each case's answer.
  AdminGolden cases[] = {
      {"GetTeamInvitation: a required secret, no credential, a kept false",
       [](AdminServices& s) {
         // The secret travels in the query string and the id in the path, so the target becomes
         // "/v1/teams/invites/inv?secret=s1".
         auto p = s.Rec<team_invites::GetTeamInvitationParams>();
         p.ID = "inv";
         p.Secret = "s1";
         auto [ok, err] = s.cloud->TeamInvites->GetTeamInvitation(&p);
         // The success answer is null when the call fails, so it is tested before use. The error
         // goes back to the loop, which reports it; these inner checks are simply skipped in that
         // case. The other cases follow the same pattern.
         if (ok) {
           // A false from the server must arrive as a set optional holding false, distinct from a
           // field that was not in the answer.
           EXPECT_EQ(ok->GetPayload()->RegistrationRequired, std::optional<bool>(false));
           EXPECT_FALSE(ok->GetPayload()->Membership.has_value());
           // Going back to JSON keeps the explicit false and leaves out the unset membership, so
           // the output equals the body the server sent.
           EXPECT_EQ(ok->GetPayload()->MarshalBinary().value, "{\"registration_required\":false}");
         }
         return err;
       },
       "GET", "/v1/teams/invites/inv?secret=s1", false, "",
       test::Response(200, R"({"registration_required":false})")},
      {"AcceptTeamInvitation: an empty secret and no user send neither",
       [](AdminServices& s) {
         // Secret is declared as a required query parameter, yet here it keeps its empty default
         // and the target has no "secret=" at all. The user body is unset too, so nothing is sent
         // as a body. The client reports no error for either.
         auto p = s.Rec<team_invites::AcceptTeamInvitationParams>();
         p.ID = "inv";
         auto [ok, err] = s.cloud->TeamInvites->AcceptTeamInvitation(&p);
         if (ok) {
           EXPECT_EQ(ok->GetPayload()->Token, "tk");
         }
         return err;
       },
       "PUT", "/v1/teams/invites/inv", false, "", test::Response(200, R"({"token":"tk"})")},
      {"UpdateTeamMembershipSettings: a map body between two path parameters",
       [](AdminServices& s) {
         // The two ids fill their placeholders by name: the team lands before the member in the
         // path, although the operation declares memberId first.
         auto p = s.Rec<team_membership_settings::UpdateTeamMembershipSettingsParams>();
         p.TeamID = "t";
         p.MemberID = "m";
         // std::map iterates in key order, so "admin" is written before "notify" whatever the
         // order here. That makes the expected body stable, and it shows that a false value is
         // written out too.
         p.Settings = std::map<std::string, bool>{{"notify", false}, {"admin", true}};
         return s.cloud->TeamMembershipSettings->UpdateTeamMembershipSettings(&p, s.user).err;
       },
       "PUT", "/v1/teams/t/members/m/settings", true, "{\"admin\":true,\"notify\":false}\n",
       test::Response(200, "{}")},
      {"UpdateTeamSettings: an empty map is sent as {}",
       [](AdminServices& s) {
         auto p = s.Rec<team_settings::UpdateTeamSettingsParams>();
         p.TeamID = "t";
         // Engages the optional with an empty map. A set but empty map is still a body, so "{}"
         // and a newline go out; the next case leaves the same kind of field unset and sends
         // nothing.
         p.Settings.emplace();
         return s.cloud->TeamSettings->UpdateTeamSettings(&p, s.user).err;
       },
       "PUT", "/v1/teams/t/settings", true, "{}\n", test::Response(200, "{}")},
      {"UpdateCurrentUserSettings: a null map sends no body",
       [](AdminServices& s) {
         // Settings is left without a value on purpose; that is the only difference in the body
         // from the case before.
         auto p = s.Rec<user_settings::UpdateCurrentUserSettingsParams>();
         return s.cloud->UserSettings->UpdateCurrentUserSettings(&p, s.user).err;
       },
       "PUT", "/v1/user/settings", true, "", test::Response(200, "{}")},
      {"GetCurrentUserSettings: no parameters at all, wrapped settings",
       [](AdminServices& s) {
         // A null record is accepted when there is nothing to fill in. The credential is a
         // separate argument, so the request still carries it.
         auto [ok, err] = s.cloud->UserSettings->GetCurrentUserSettings(nullptr, s.user);
         if (ok) {
           // An empty object under "settings" counts as present. Only a missing field would leave
           // the optional unset.
           EXPECT_TRUE(ok->GetPayload()->Settings.has_value());
         }
         return err;
       },
       "GET", "/v1/user/settings", true, "", test::Response(200, R"({"settings":{}})")},
      {"GetTeamsBillingPlans: no record, no credential; an empty body leaves the list null",
       [](AdminServices& s) {
         // Neither a record nor an auth writer is passed, since the operation has no parameters
         // and is not secured.
         auto [ok, err] = s.cloud->TeamsBillingPlan->GetTeamsBillingPlans(nullptr);
         if (ok) {
           // The answer is a 200 with no bytes. The call still succeeds, and the list has no value
           // at all, which is not the same as the empty list that "[]" would give.
           EXPECT_FALSE(ok->GetPayload().has_value());
         }
         return err;
       },
       "GET", "/v1/billing/plans", false, "", test::Response(200)},
      {"ValidatePromotionCode: an empty code still fills the path; a 204 body is not read",
       [](AdminServices& s) {
         // PromoCode stays empty, so its placeholder is replaced by nothing and the target keeps
         // its closing slash.
         auto p = s.Rec<promotions::ValidatePromotionCodeParams>();
         // The canned body "not json" could not be decoded, so a null error shows that the client
         // does not try to parse a 204.
         return s.cloud->Promotions->ValidatePromotionCode(&p).err;
       },
       "GET", "/v1/promotions/code/validate/", false, "", test::Response(204, "not json")},
      {"GetTeamInvoices: the zero time and a zero limit are sent",
       [](AdminServices& s) {
         // Being set decides whether these two are sent, not their value: neither the zero time
         // nor the number 0 is taken to mean "missing".
         auto p = s.Rec<invoices::GetTeamInvoicesParams>();
         p.TeamID = "t";
         // The zero time is the start of year 1 in UTC. It goes out as 0001-01-01T00:00:00.000Z,
         // with each colon escaped as %3A.
         p.CreatedAt = base::Time();
         p.Limit = 0;
         return s.cloud->Invoices->GetTeamInvoices(&p, s.user).err;
       },
       "GET", "/v1/teams/t/invoices?created_at=0001-01-01T00%3A00%3A00.000Z&limit=0", true, "",
       test::Response(200, "[]")},
      {"GetTeamUsage: its own offset, milliseconds cut; tags as one value",
       [&](AdminServices& s) {
         // This callable captures by reference because it uses the local time behind; that holds
         // since the loop runs each call before the test returns.
         auto p = s.Rec<team_usage::GetTeamUsageParams>();
         p.TeamID = "t";
         // The UTC time 09:30:12.3459 is 04:30:12.3459 at five hours behind, and it is sent with
         // that offset, not converted back to UTC. The 345.9 ms are cut to .345; rounding would
         // give .346. StartDate is left unset and so does not appear in the target.
         p.EndDate = behind;
         // The tags are a plain text parameter, so the comma is data: it is escaped as %2C and no
         // second tags parameter is made.
         p.Tags = "a,b";
         auto [ok, err] = s.cloud->TeamUsage->GetTeamUsage(&p, s.user);
         if (ok) {
           EXPECT_EQ(ok->GetPayload()->size(), 1u);
         }
         return err;
       },
       "GET", "/v1/teams/t/usage?end_date=2024-03-01T04%3A30%3A12.345-05%3A00&tags=a%2Cb", true, "",
       test::Response(200, "[{}]")},
      {"GetTeamPortalPackages: zero and negative filters are sent; empty tags are not",
       [](AdminServices& s) {
         // Numbers and text differ here. Archived at 0 and New at -1 both appear in the target,
         // while Tags is set to an empty string and is left out. Expired and Finalized were never
         // set and are missing for that reason.
         auto p = s.Rec<team_portal_packages::GetTeamPortalPackagesParams>();
         p.TeamID = "t";
         p.Archived = 0;
         p.New = -1;
         p.Tags = "";
         return s.cloud->TeamPortalPackages->GetTeamPortalPackages(&p, s.user).err;
       },
       "GET", "/v1/teams/t/inbox?archived=0&new=-1", true, "", test::Response(200, "[]")},
      {"GetTeamPackagesPaged: the defaults' status as one value",
       [](AdminServices& s) {
         // WithDefaults supplies the status list "finalized" and "expired". The list is joined
         // with a comma into one value, status=finalized%2Cexpired, and not repeated as two status
         // parameters. No other default shows up in the target.
         auto p = s.Rec<team_packages_paged::GetTeamPackagesPagedParams>().WithDefaults();
         p.TeamID = "t";
         return s.cloud->TeamPackagesPaged->GetTeamPackagesPaged(&p, s.user).err;
       },
       "GET", "/v1.1/teams/t/packages?status=finalized%2Cexpired", true, "", test::Response(200, "{}")},
      {"CreateAPIKeys: no body; its success text spells the name its own way",
       [](AdminServices& s) {
         // The keys body is left unset, so the POST goes out without one. The 201 answer is empty
         // too, and that is still a success.
         auto p = s.Rec<team_api_keys::CreateAPIKeysParams>();
         p.TeamID = "t";
         auto [ok, err] = s.cloud->TeamAPIKeys->CreateAPIKeys(&p, s.user);
         if (ok) {
           // rfind with position 0 can match only at the start, so comparing its result with 0 is
           // a prefix test. The opening brace shows that a payload is printed even though the
           // answer had no body. The operation's id is createAPIKeys, but this text has
           // createApiKeys.
           EXPECT_EQ(ok->Error().rfind("[POST /v1/teams/{teamId}/api_keys][201] createApiKeysCreated  {", 0),
                     0u);
         }
         return err;
       },
       "POST", "/v1/teams/t/api_keys", true, "", test::Response(201)},
      {"InitSignOn: an empty client type is not sent",
       [](AdminServices& s) {
         // ClientType is set to an empty string and not left unset, which shows that emptiness
         // alone keeps an optional text parameter out of the query.
         auto p = s.Rec<sso_saml::InitSignOnParams>();
         p.SsoConfigID = "c";
         p.ClientType = "";
         return s.cloud->SsoSaml->InitSignOn(&p, s.user).err;
       },
       "GET", "/v1/sso/init/c", true, "", test::Response(200, "{}")},
  };
  // The order inside the loop matters: install the answer, make the call, then take the one
  // request it caused. Next relies on one request for each case to stay in step.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Labels each canned answer as JSON, including the empty ones and the 204, so the media type
    // is the same in every case and only status and body vary.
    c.answer.Header("Content-Type", "application/json");
    // The same catch-all route is registered again for each case, so the cases depend on the
    // latest registration being the one that answers.
    server.Route("*", "/*", c.answer);
    auto err = c.call(*this);
    // Not fatal, so the request is still compared and the remaining cases still run. The message
    // is built only when the check fails, so it is not asked of a null error.
    EXPECT_EQ(err, nullptr) << base::Message(err);
    auto req = Next();
    EXPECT_EQ(req.method, c.method);
    EXPECT_EQ(req.target, c.target);
    EXPECT_EQ(req.body, c.body);
    // The "-" stands for a header that is not there. With it, a header sent with an empty value
    // shows up as "" and fails against both expected values.
    EXPECT_EQ(req.HasHeader("X-User-Token") ? req.Header("X-User-Token") : "-", c.keyed ? "utok" : "-");
  }
}

// Undeclared answers: a 2xx is the runtime's API error holding the default, any other the default.
TEST_F(AdminServices, UndeclaredAnswers) {
  {
    // CreatePolicy declares 201, so a 200 is a success status that the operation does not know.
    server.Route("*", "/*",
                 test::Response(200, R"({"message":"odd"})").Header("Content-Type", "application/json"));
    // No team id is set, because this test looks only at how the answer is sorted and never at the
    // request's target.
    auto p = Rec<team_policy::CreatePolicyParams>();
    auto [ok, err] = cloud->TeamPolicy->CreatePolicy(&p, user);
    EXPECT_EQ(ok, nullptr);
    // As looks for the given type in the error and gives null if it is not there. The fatal check
    // that follows stops the test before the pointer is used.
    auto api = base::As<runtime::CloudAPIError>(err);
    ASSERT_NE(api, nullptr) << base::Message(err);
    EXPECT_EQ(api->Code(), 200);
    EXPECT_EQ(api->Operation(), runtime::kUnexpectedSuccess);
    // The decoded default answer is not lost: it sits inside the API error as its response, so a
    // caller can still reach the server's message.
    auto def = base::As<team_policy::CreatePolicyDefault>(api->Response());
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->GetPayload().Message.value_or(""), "odd");
  }
  {
    // ValidatePromotionCode declares only 204. A 404 is no success, so the default answer is
    // itself the error here, with no API error looked for around it.
    server.Route("*", "/*",
                 test::Response(404, R"({"code":404})").Header("Content-Type", "application/json"));
    auto p = Rec<promotions::ValidatePromotionCodeParams>();
    p.PromoCode = "X1";
    auto [ok, err] = cloud->Promotions->ValidatePromotionCode(&p);
    auto def = base::As<promotions::ValidatePromotionCodeDefault>(err);
    ASSERT_NE(def, nullptr) << base::Message(err);
    // The default answer takes its class from the actual status; 404 falls in the 4xx range.
    EXPECT_TRUE(def->IsClientError());
    // The text shows the path template, not the code "X1" that was sent, and has the real status
    // in place of %d. This is again a prefix test, ending just where the payload's fields would
    // begin.
    EXPECT_EQ(def->Message().rfind(
                  "[GET /v1/promotions/code/validate/{promoCode}][404] validatePromotionCode default  &{", 0),
              0u);
  }
}

// The wrapped settings and the invitation bodies name their nested failures below their answer.
TEST(AdminInlineBodies, NameTheirFailuresBelowTheirAnswer) {
  // An answer body with nothing set is valid in both checks and marshals to "{}", so unset
  // settings are left out and not written as null. No server is involved in this test, hence plain
  // TEST.
  team_settings::GetTeamSettingsOKBody empty;
  EXPECT_EQ(empty.Validate(), nullptr);
  EXPECT_EQ(empty.ContextValidate(), nullptr);
  EXPECT_EQ(empty.MarshalBinary().value, "{}");

  // A member without its required policy key, then a team as well: both, the membership's first.
  team_invites::GetTeamInvitationOKBody inv;
  // Membership and team are both absent, and absence is no failure. Their own rules apply only
  // once they are present, which the next steps bring about.
  EXPECT_EQ(inv.Validate(), nullptr);
  // Engages the membership with its fields at their defaults, so it is present but has no policy
  // key.
  inv.Membership.emplace();
  inv.Team.emplace();
  // The name is filled in so that the team's expected complaint is about its subdomain. That field
  // is set as well, so what gets refused is the value "ab" and not a missing entry.
  inv.Team->Name = "t";
  inv.Team->Subdomain = "ab";
  auto err = inv.Validate();
  ASSERT_NE(err, nullptr);
  // Both failures come back in one error, and that error has the code 422.
  EXPECT_EQ(err->Code(), 422);
  std::string text = base::Message(err);
  // The path starts with the answer's name, then the field, then the nested field, all in JSON
  // spelling. That prefix tells the reader which response body held the bad value.
  const size_t member = text.find("getTeamInvitationOK.membership.policy_key");
  const size_t team = text.find("getTeamInvitationOK.team.subdomain");
  EXPECT_NE(member, std::string::npos) << text;
  // Needed before the order is compared: npos is the largest size_t, so with the team's failure
  // missing, the less-than check below would still pass.
  EXPECT_NE(team, std::string::npos) << text;
  EXPECT_LT(member, team) << text;

  // The same nested rule under another answer: the missing policy key is now reported below
  // acceptTeamInvitationOK.member, so the prefix follows the enclosing body and not the nested
  // type.
  team_invites::AcceptTeamInvitationOKBody accepted;
  accepted.Member.emplace();
  text = base::Message(accepted.Validate());
  EXPECT_NE(text.find("acceptTeamInvitationOK.member.policy_key"), std::string::npos) << text;

  // Bytes that are not JSON leave the body as it was.
  inv.RegistrationRequired = true;
  // The body already holds a value and a membership from the steps above, so a decoder that
  // cleared its target before parsing would be caught by the two checks that follow.
  EXPECT_NE(inv.UnmarshalBinary("not json"), nullptr);
  EXPECT_EQ(inv.RegistrationRequired, std::optional<bool>(true));
  EXPECT_TRUE(inv.Membership.has_value());
}

}  // namespace
}  // namespace vusk::client
