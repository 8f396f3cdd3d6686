/*
 * The teamspace methods are thin: each picks its operation entry and answer types from
 * teamspaces.h and lets runtime::Call do the work. Every operation here passes the caller's auth
 * writer, with no call made without one. Results go back unchanged, so the methods neither retry
 * nor follow pages themselves. To add an operation, describe it in the header first, because the
 * types used here are built from its entry.
 */
#include "client/teams/teamspaces/teamspaces.h"

namespace vusk::client::teamspaces {

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  // Gives back the concrete Client; a shared_ptr to ClientService can be made from it where only
  // the interface is wanted.
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<AddTeamspaceMembershipCreated> Client::AddTeamspaceMembership(
    const AddTeamspaceMembershipParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  // The auth writer arrives as a reference and is passed on by address, as the Call parameter is a
  // pointer. The template arguments name the Default type first and the 201 type second.
  return runtime::Call<AddTeamspaceMembershipDefault, AddTeamspaceMembershipCreated>(
      *this, kAddTeamspaceMembership, params, &auth, options);
}

runtime::CallResult<CreateTeamspaceCreated> Client::CreateTeamspace(const CreateTeamspaceParams* params,
                                                                    const runtime::AuthHeaderWriter& auth,
                                                                    const runtime::Options& options) const {
  return runtime::Call<CreateTeamspaceDefault, CreateTeamspaceCreated>(*this, kCreateTeamspace, params, &auth,
                                                                       options);
}

runtime::CallResult<DeleteTeamspaceNoContent> Client::DeleteTeamspace(const DeleteTeamspaceParams* params,
                                                                      const runtime::AuthHeaderWriter& auth,
                                                                      const runtime::Options& options) const {
  // Deletes the teamspace itself. Its 204 type carries no record, so a caller who needs the old
  // values must read them before this call.
  return runtime::Call<DeleteTeamspaceDefault, DeleteTeamspaceNoContent>(*this, kDeleteTeamspace, params,
                                                                         &auth, options);
}

runtime::CallResult<DeleteTeamspaceMembershipNoContent> Client::DeleteTeamspaceMembership(
    const DeleteTeamspaceMembershipParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  // Removes one membership and leaves the teamspace operation above alone. The names of the two
  // differ by one word, so check that the entry and both types are the Membership ones when
  // editing.
  return runtime::Call<DeleteTeamspaceMembershipDefault, DeleteTeamspaceMembershipNoContent>(
      *this, kDeleteTeamspaceMembership, params, &auth, options);
}

runtime::CallResult<GetTeamspaceOK> Client::GetTeamspace(const GetTeamspaceParams* params,
                                                         const runtime::AuthHeaderWriter& auth,
                                                         const runtime::Options& options) const {
  return runtime::Call<GetTeamspaceDefault, GetTeamspaceOK>(*this, kGetTeamspace, params, &auth, options);
}

runtime::CallResult<GetTeamspaceMembersOK> Client::GetTeamspaceMembers(
    const GetTeamspaceMembersParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  // The list comes back as a single answer, whereas the packages and teamspaces calls below return
  // paged records.
  return runtime::Call<GetTeamspaceMembersDefault, GetTeamspaceMembersOK>(*this, kGetTeamspaceMembers, params,
                                                                          &auth, options);
}

runtime::CallResult<GetTeamspacePackagesOK> Client::GetTeamspacePackages(
    const GetTeamspacePackagesParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  // The parameters go out as the caller left them: this method does not call SetDefaults, so the
  // default status filter applies only if the caller asked for it.
  return runtime::Call<GetTeamspacePackagesDefault, GetTeamspacePackagesOK>(*this, kGetTeamspacePackages,
                                                                            params, &auth, options);
}

runtime::CallResult<GetTeamspacesOK> Client::GetTeamspaces(const GetTeamspacesParams* params,
                                                           const runtime::AuthHeaderWriter& auth,
                                                           const runtime::Options& options) const {
  // Sends one request for one page. A caller who wants more calls again with another Page value.
  return runtime::Call<GetTeamspacesDefault, GetTeamspacesOK>(*this, kGetTeamspaces, params, &auth, options);
}

runtime::CallResult<UpdateTeamspaceOK> Client::UpdateTeamspace(const UpdateTeamspaceParams* params,
                                                               const runtime::AuthHeaderWriter& auth,
                                                               const runtime::Options& options) const {
  return runtime::Call<UpdateTeamspaceDefault, UpdateTeamspaceOK>(*this, kUpdateTeamspace, params, &auth,
                                                                  options);
}

}  // namespace vusk::client::teamspaces
