/*
 * Forwards the five team member operations to runtime::Call. A method differs from its neighbours
 * in the operation constant and the pair of answer types it names, and these must belong together,
 * as the params type must too. Nothing is stored between calls, so a change made by one operation
 * is seen by asking again with another.
 */
#include "client/teams/team_members/team_members.h"

namespace vusk::client::team_members {

// Returns the concrete Client; the pointer converts to a shared_ptr of ClientService where a
// caller wants just the interface.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<CreateTeamMemberCreated> Client::CreateTeamMember(const CreateTeamMemberParams* params,
                                                                      const runtime::AuthHeaderWriter& auth,
                                                                      const runtime::Options& options) const {
  // Success here is the 201 answer, whose payload is a list of members and not a single one.
  return runtime::Call<CreateTeamMemberDefault, CreateTeamMemberCreated>(*this, kCreateTeamMember, params,
                                                                         &auth, options);
}

runtime::CallResult<DeleteTeamMemberNoContent> Client::DeleteTeamMember(
    const DeleteTeamMemberParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  // Success is the 204 answer, declared without a payload type, so there is no member record to
  // read back.
  return runtime::Call<DeleteTeamMemberDefault, DeleteTeamMemberNoContent>(*this, kDeleteTeamMember, params,
                                                                           &auth, options);
}

runtime::CallResult<GetTeamMemberOK> Client::GetTeamMember(const GetTeamMemberParams* params,
                                                           const runtime::AuthHeaderWriter& auth,
                                                           const runtime::Options& options) const {
  return runtime::Call<GetTeamMemberDefault, GetTeamMemberOK>(*this, kGetTeamMember, params, &auth, options);
}

runtime::CallResult<GetTeamMembersOK> Client::GetTeamMembers(const GetTeamMembersParams* params,
                                                             const runtime::AuthHeaderWriter& auth,
                                                             const runtime::Options& options) const {
  // Takes the plural constant and types; GetTeamMember's differ by one letter but need a member
  // id.
  return runtime::Call<GetTeamMembersDefault, GetTeamMembersOK>(*this, kGetTeamMembers, params, &auth,
                                                                options);
}

runtime::CallResult<UpdateTeamMemberOK> Client::UpdateTeamMember(const UpdateTeamMemberParams* params,
                                                                 const runtime::AuthHeaderWriter& auth,
                                                                 const runtime::Options& options) const {
  return runtime::Call<UpdateTeamMemberDefault, UpdateTeamMemberOK>(*this, kUpdateTeamMember, params, &auth,
                                                                    options);
}

}  // namespace vusk::client::team_members
