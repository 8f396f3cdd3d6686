/*
 * Defines how the credit request body is written as JSON and forwards the three credit operations
 * to runtime::Call. The field table comes first because the record definition refers to it, and
 * TeamCredit then sends a body of that record type.
 */
#include "client/billing/credits/credits.h"

#include "pkg/jsonmodel/fields.h"

namespace vusk::client::credits {

namespace {

using namespace jsonmodel;

// Ties each member to its JSON key. Value is a plain integer, so an explicit 0 looks the same as
// one never set and is left out; AutoRenewal is an optional and can tell false from unset.
constexpr Field kTeamCreditBodyFields[] = {
    F<&TeamCreditBody::AutoRenewal>("auto_renewal", Settable()),
    F<&TeamCreditBody::Value>("value", Optional()),
};

}  // namespace

// Has to stay in this source file, since the table it names has internal linkage.
VUSK_JSON_RECORD_DEFINE(TeamCreditBody, kTeamCreditBodyFields, .inline_schema = true)

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<GetTeamCreditTiersOK> Client::GetTeamCreditTiers(const GetTeamCreditTiersParams* params,
                                                                     const runtime::AuthHeaderWriter& auth,
                                                                     const runtime::Options& options) const {
  return runtime::Call<GetTeamCreditTiersDefault, GetTeamCreditTiersOK>(*this, kGetTeamCreditTiers, params,
                                                                        &auth, options);
}

runtime::CallResult<GetTeamsCreditsOK> Client::GetTeamsCredits(const GetTeamsCreditsParams* params,
                                                               const runtime::AuthHeaderWriter& auth,
                                                               const runtime::Options& options) const {
  return runtime::Call<GetTeamsCreditsDefault, GetTeamsCreditsOK>(*this, kGetTeamsCredits, params, &auth,
                                                                  options);
}

runtime::CallResult<TeamCreditOK> Client::TeamCredit(const TeamCreditParams* params,
                                                     const runtime::AuthHeaderWriter& auth,
                                                     const runtime::Options& options) const {
  // Shares its path with GetTeamsCredits but uses POST, and expects 200, not 201.
  return runtime::Call<TeamCreditDefault, TeamCreditOK>(*this, kTeamCredit, params, &auth, options);
}

}  // namespace vusk::client::credits
