/*
 * The sharable-link bodies get their JSON field tables here, and the client's methods pass their
 * requests to runtime::Call. Each method pairs one operation entry from teams.h with that
 * operation's Default and success types, then returns the result as it comes. Control differs in
 * one point only: most methods pass the address of the caller's auth writer, while those working
 * from a sharable link without a signed-in caller pass nullptr. The field tables must stand before
 * the record definitions that use them.
 */
#include "client/teams/teams/teams.h"

#include "pkg/jsonmodel/fields.h"

namespace vusk::client::teams {

namespace {

using namespace jsonmodel;

// The values accepted for the state field. They sit at namespace scope because the constexpr field
// table below refers to them; a new state on the wire has to be added here as well as handled by
// callers.
constexpr std::string_view getSharableLinkInfoOKBodyTypeStatePropEnum[] = {
    "sharable_link_expired", "accept_request_no_creds", "accept_request_with_creds",
    "request_pending_approval", "already_member"};

// Both fields are required on the wire although the members are optionals. The optional lets a
// missing url be told from an empty one, which a plain string could not show.
constexpr Field kGetSharableLinkOKBodyFields[] = {
    F<&GetSharableLinkOKBody::ExpiresAt>("expires_at", Required()),
    F<&GetSharableLinkOKBody::URL>("url", Required()),
};

// The reverse of the table above: the member is a plain string, but the field may be absent. When
// it is present, the enum list limits it, so already_member fits and an unlisted word does not.
constexpr Field kGetSharableLinkInfoOKBodyFields[] = {
    F<&GetSharableLinkInfoOKBody::State>("state",
                                         Optional().Enum(getSharableLinkInfoOKBodyTypeStatePropEnum)),
};

}  // namespace

// Ties each body type to its table. The type named here and the one whose members the table binds
// must be the same, and the struct must carry the matching VUSK_CLOUD_INLINE_BODY line in teams.h.
VUSK_JSON_RECORD_DEFINE(GetSharableLinkOKBody, kGetSharableLinkOKBodyFields, .inline_schema = true)
VUSK_JSON_RECORD_DEFINE(GetSharableLinkInfoOKBody, kGetSharableLinkInfoOKBodyFields, .inline_schema = true)

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  // The transport is taken by value and moved on, so the caller's own copy, if it kept one, is
  // unaffected.
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<CreateTeamCreated> Client::CreateTeam(const CreateTeamParams* params,
                                                          const runtime::AuthHeaderWriter& auth,
                                                          const runtime::Options& options) const {
  return runtime::Call<CreateTeamDefault, CreateTeamCreated>(*this, kCreateTeam, params, &auth, options);
}

runtime::CallResult<DeleteTeamNoContent> Client::DeleteTeam(const DeleteTeamParams* params,
                                                            const runtime::AuthHeaderWriter& auth,
                                                            const runtime::Options& options) const {
  // The success type has no body, so a caller learns of the deletion from the result itself and
  // has no record to read.
  return runtime::Call<DeleteTeamDefault, DeleteTeamNoContent>(*this, kDeleteTeam, params, &auth, options);
}

runtime::CallResult<GetSharableLinkOK> Client::GetSharableLink(const GetSharableLinkParams* params,
                                                               const runtime::AuthHeaderWriter& auth,
                                                               const runtime::Options& options) const {
  return runtime::Call<GetSharableLinkDefault, GetSharableLinkOK>(*this, kGetSharableLink, params, &auth,
                                                                  options);
}

runtime::CallResult<GetSharableLinkInfoOK> Client::GetSharableLinkInfo(
    const GetSharableLinkInfoParams* params, const runtime::Options& options) const {
  // The nullptr takes the place of &auth, since this method has no auth writer in its signature.
  // It goes with the false that ends the kGetSharableLinkInfo entry; change the two together.
  return runtime::Call<GetSharableLinkInfoDefault, GetSharableLinkInfoOK>(*this, kGetSharableLinkInfo, params,
                                                                          nullptr, options);
}

runtime::CallResult<GetTeamOK> Client::GetTeam(const GetTeamParams* params,
                                               const runtime::AuthHeaderWriter& auth,
                                               const runtime::Options& options) const {
  return runtime::Call<GetTeamDefault, GetTeamOK>(*this, kGetTeam, params, &auth, options);
}

runtime::CallResult<GetTeamBrandingFromSharableLinkOK> Client::GetTeamBrandingFromSharableLink(
    const GetTeamBrandingFromSharableLinkParams* params, const runtime::Options& options) const {
  // Sent without an auth writer as well, so branding can be fetched by someone who holds only the
  // link and team identifiers.
  return runtime::Call<GetTeamBrandingFromSharableLinkDefault, GetTeamBrandingFromSharableLinkOK>(
      *this, kGetTeamBrandingFromSharableLink, params, nullptr, options);
}

runtime::CallResult<GetTeamLimitsOK> Client::GetTeamLimits(const GetTeamLimitsParams* params,
                                                           const runtime::AuthHeaderWriter& auth,
                                                           const runtime::Options& options) const {
  return runtime::Call<GetTeamLimitsDefault, GetTeamLimitsOK>(*this, kGetTeamLimits, params, &auth, options);
}

runtime::CallResult<GetTeamStatisticsOK> Client::GetTeamStatistics(const GetTeamStatisticsParams* params,
                                                                   const runtime::AuthHeaderWriter& auth,
                                                                   const runtime::Options& options) const {
  return runtime::Call<GetTeamStatisticsDefault, GetTeamStatisticsOK>(*this, kGetTeamStatistics, params,
                                                                      &auth, options);
}

runtime::CallResult<JoinFromSharableLinkCreated> Client::JoinFromSharableLink(
    const JoinFromSharableLinkParams* params, const runtime::Options& options) const {
  // No auth writer here either: the request carries the member record and the secret as parameters
  // instead.
  return runtime::Call<JoinFromSharableLinkDefault, JoinFromSharableLinkCreated>(*this, kJoinFromSharableLink,
                                                                                 params, nullptr, options);
}

runtime::CallResult<UpdateTeamOK> Client::UpdateTeam(const UpdateTeamParams* params,
                                                     const runtime::AuthHeaderWriter& auth,
                                                     const runtime::Options& options) const {
  return runtime::Call<UpdateTeamDefault, UpdateTeamOK>(*this, kUpdateTeam, params, &auth, options);
}

}  // namespace vusk::client::teams
