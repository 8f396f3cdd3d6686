/*
 * Ties the two invitation answer bodies to their JSON keys and forwards the two operations to
 * runtime::Call. The field tables come first, the record definitions then use them, and the answer
 * types in the header carry those records as their payloads. Neither operation takes an auth
 * writer.
 */
#include "client/teams/team_invites/team_invites.h"

#include "pkg/jsonmodel/fields.h"

namespace vusk::client::team_invites {

namespace {
// A row pairs a member with its JSON key, and both keys are marked optional, so an answer may lack
// either.
constexpr jsonmodel::Field kAcceptTeamInvitationOKBodyFields[] = {
    jsonmodel::F<&AcceptTeamInvitationOKBody::Member>("member", jsonmodel::Optional()),
    jsonmodel::F<&AcceptTeamInvitationOKBody::Token>("token", jsonmodel::Optional()),
};
constexpr jsonmodel::Field kGetTeamInvitationOKBodyFields[] = {
    jsonmodel::F<&GetTeamInvitationOKBody::Membership>("membership", jsonmodel::Optional()),
    jsonmodel::F<&GetTeamInvitationOKBody::RegistrationRequired>("registration_required",
                                                                 jsonmodel::Optional()),
    jsonmodel::F<&GetTeamInvitationOKBody::Team>("team", jsonmodel::Optional()),
};
}  // namespace

// Has to follow the tables, since it names them, and pairs with the VUSK_CLOUD_INLINE_BODY line
// inside the struct.
VUSK_JSON_RECORD_DEFINE(AcceptTeamInvitationOKBody, kAcceptTeamInvitationOKBodyFields, .inline_schema = true)
VUSK_JSON_RECORD_DEFINE(GetTeamInvitationOKBody, kGetTeamInvitationOKBodyFields, .inline_schema = true)

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<AcceptTeamInvitationOK> Client::AcceptTeamInvitation(
    const AcceptTeamInvitationParams* params, const runtime::Options& options) const {
  // nullptr fills the place of the auth writer; what the caller proves knowledge of is the Secret
  // in params.
  return runtime::Call<AcceptTeamInvitationDefault, AcceptTeamInvitationOK>(*this, kAcceptTeamInvitation,
                                                                            params, nullptr, options);
}

runtime::CallResult<GetTeamInvitationOK> Client::GetTeamInvitation(const GetTeamInvitationParams* params,
                                                                   const runtime::Options& options) const {
  return runtime::Call<GetTeamInvitationDefault, GetTeamInvitationOK>(*this, kGetTeamInvitation, params,
                                                                      nullptr, options);
}

}  // namespace vusk::client::team_invites
