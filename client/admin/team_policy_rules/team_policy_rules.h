/*
 * Describes the requests on rules nested inside a policy, which itself sits inside a team, and the
 * client that sends them. A single rule is addressed by three strings, for team, policy and rule,
 * while the list needs the first two. The parameter tables bind those strings to the placeholders
 * in the operation's path, and the update's record to its body. The answer aliases take the
 * operation as a template argument, which ties a success type to one operation and status even
 * where two operations return the same record.
 */
#pragma once

// The rules of one team policy: listed, read, replaced and deleted by key (none is created here).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/runtime/runtime.h"
#include "client/records/admin/team_policy_rule.h"

namespace vusk::client::team_policy_rules {

// The members are all plain strings, so the compiler cannot tell a policy key from a rule key;
// assign them by member name to keep them apart.
struct DeletePolicyRuleParams : runtime::Params {
  std::string PolicyKey;
  std::string RuleKey;
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kDeletePolicyRuleParams[] = {
    runtime::Path<&DeletePolicyRuleParams::PolicyKey>("policyKey"),
    runtime::Path<&DeletePolicyRuleParams::RuleKey>("ruleKey"),
    runtime::Path<&DeletePolicyRuleParams::TeamID>("teamId"),
};
// For TeamID "t1", PolicyKey "p1" and RuleKey "r1" the path is /v1/teams/t1/policies/p1/rules/r1;
// the names, not the table's order, decide which value goes where.
inline constexpr runtime::OperationInfo kDeletePolicyRule{
    "deletePolicyRule", "DELETE", "/v1/teams/{teamId}/policies/{policyKey}/rules/{ruleKey}",
    kDeletePolicyRuleParams};
using DeletePolicyRuleNoContent = runtime::Answer<kDeletePolicyRule, 204>;
using DeletePolicyRuleDefault = runtime::Default<kDeletePolicyRule>;

struct GetPolicyRuleParams : runtime::Params {
  std::string PolicyKey;
  std::string RuleKey;
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kGetPolicyRuleParams[] = {
    runtime::Path<&GetPolicyRuleParams::PolicyKey>("policyKey"),
    runtime::Path<&GetPolicyRuleParams::RuleKey>("ruleKey"),
    runtime::Path<&GetPolicyRuleParams::TeamID>("teamId"),
};
inline constexpr runtime::OperationInfo kGetPolicyRule{
    "getPolicyRule", "GET", "/v1/teams/{teamId}/policies/{policyKey}/rules/{ruleKey}", kGetPolicyRuleParams};
using GetPolicyRuleOK = runtime::Answer<kGetPolicyRule, 200, client::records::TeamPolicyRule>;
using GetPolicyRuleDefault = runtime::Default<kGetPolicyRule>;

// Has no RuleKey, because the list covers the rules of one whole policy.
struct GetPolicyRulesParams : runtime::Params {
  std::string PolicyKey;
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kGetPolicyRulesParams[] = {
    runtime::Path<&GetPolicyRulesParams::PolicyKey>("policyKey"),
    runtime::Path<&GetPolicyRulesParams::TeamID>("teamId"),
};
// The path stops at /rules, which is what separates the list from the read of one rule, both being
// GET. Elements of the answered vector are optional, so check each before using it.
inline constexpr runtime::OperationInfo kGetPolicyRules{
    "getPolicyRules", "GET", "/v1/teams/{teamId}/policies/{policyKey}/rules", kGetPolicyRulesParams};
using GetPolicyRulesOK =
    runtime::Answer<kGetPolicyRules, 200, std::vector<std::optional<client::records::TeamPolicyRule>>>;
using GetPolicyRulesDefault = runtime::Default<kGetPolicyRules>;

struct UpdatePolicyRuleParams : runtime::Params {
  std::string PolicyKey;
  // The record bound as the request body; the strings around it go into the path. An empty
  // optional means that no rule was set, not a rule without values.
  std::optional<client::records::TeamPolicyRule> Rule;
  std::string RuleKey;
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kUpdatePolicyRuleParams[] = {
    runtime::Path<&UpdatePolicyRuleParams::PolicyKey>("policyKey"),
    runtime::Body<&UpdatePolicyRuleParams::Rule>("rule"),
    runtime::Path<&UpdatePolicyRuleParams::RuleKey>("ruleKey"),
    runtime::Path<&UpdatePolicyRuleParams::TeamID>("teamId"),
};
// The rule to replace is picked by RuleKey in the path and not by the record, so a caller who
// copies a record to another rule has to change RuleKey as well.
inline constexpr runtime::OperationInfo kUpdatePolicyRule{
    "updatePolicyRule", "PUT", "/v1/teams/{teamId}/policies/{policyKey}/rules/{ruleKey}",
    kUpdatePolicyRuleParams};
using UpdatePolicyRuleOK = runtime::Answer<kUpdatePolicyRule, 200, client::records::TeamPolicyRule>;
using UpdatePolicyRuleDefault = runtime::Default<kUpdatePolicyRule>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  virtual ~ClientService() = default;
  virtual runtime::CallResult<DeletePolicyRuleNoContent> DeletePolicyRule(
      const DeletePolicyRuleParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetPolicyRuleOK> GetPolicyRule(const GetPolicyRuleParams* params,
                                                             const runtime::AuthHeaderWriter& auth,
                                                             const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetPolicyRulesOK> GetPolicyRules(
      const GetPolicyRulesParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  // Not const, since it replaces state that the operations share; a holder of a const service can
  // run the operations but not this.
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
  virtual runtime::CallResult<UpdatePolicyRuleOK> UpdatePolicyRule(
      const UpdatePolicyRuleParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
};

// The answer limit is handed to the base once for the whole client, so the calls on a single rule
// run under the same listing limit as the list itself.
class Client final : public ClientService, public runtime::ServiceClient {
 public:
  // Its answers hold listings.
  Client(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats)
      : ServiceClient(std::move(transport), formats, runtime::kListingAnswerLimit) {}

  runtime::CallResult<DeletePolicyRuleNoContent> DeletePolicyRule(
      const DeletePolicyRuleParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<GetPolicyRuleOK> GetPolicyRule(const GetPolicyRuleParams* params,
                                                     const runtime::AuthHeaderWriter& auth,
                                                     const runtime::Options& options = {}) const override;
  runtime::CallResult<GetPolicyRulesOK> GetPolicyRules(const GetPolicyRulesParams* params,
                                                       const runtime::AuthHeaderWriter& auth,
                                                       const runtime::Options& options = {}) const override;
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
  runtime::CallResult<UpdatePolicyRuleOK> UpdatePolicyRule(
      const UpdatePolicyRuleParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::team_policy_rules
