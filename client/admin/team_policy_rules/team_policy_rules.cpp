/*
 * Issues requests on the rules of a team policy by pairing each method with its operation constant
 * and handing both to runtime::Call. The methods store nothing themselves; what they share is the
 * client passed as *this. Reading one rule and listing them are separate operations whose
 * constants, kGetPolicyRule and kGetPolicyRules, differ by one letter, as do their answer types.
 */
#include "client/admin/team_policy_rules/team_policy_rules.h"

namespace vusk::client::team_policy_rules {

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<DeletePolicyRuleNoContent> Client::DeletePolicyRule(
    const DeletePolicyRuleParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  // The success type carries status 204 and no body, so callers have just the outcome to look at.
  return runtime::Call<DeletePolicyRuleDefault, DeletePolicyRuleNoContent>(*this, kDeletePolicyRule, params,
                                                                           &auth, options);
}

runtime::CallResult<GetPolicyRuleOK> Client::GetPolicyRule(const GetPolicyRuleParams* params,
                                                           const runtime::AuthHeaderWriter& auth,
                                                           const runtime::Options& options) const {
  return runtime::Call<GetPolicyRuleDefault, GetPolicyRuleOK>(*this, kGetPolicyRule, params, &auth, options);
}

runtime::CallResult<GetPolicyRulesOK> Client::GetPolicyRules(const GetPolicyRulesParams* params,
                                                             const runtime::AuthHeaderWriter& auth,
                                                             const runtime::Options& options) const {
  // GetPolicyRulesOK is built on a vector of optional rules, unlike the single record behind
  // GetPolicyRuleOK.
  return runtime::Call<GetPolicyRulesDefault, GetPolicyRulesOK>(*this, kGetPolicyRules, params, &auth,
                                                                options);
}

runtime::CallResult<UpdatePolicyRuleOK> Client::UpdatePolicyRule(const UpdatePolicyRuleParams* params,
                                                                 const runtime::AuthHeaderWriter& auth,
                                                                 const runtime::Options& options) const {
  return runtime::Call<UpdatePolicyRuleDefault, UpdatePolicyRuleOK>(*this, kUpdatePolicyRule, params, &auth,
                                                                    options);
}

}  // namespace vusk::client::team_policy_rules
