/*
 * Sends three package operations, two for the inbox and one for a team's portals, each through one
 * runtime::Call. The auth writer is taken by reference and passed by address, so the pointer
 * handed on is never null here, and the result is returned without being looked at.
 */
#include "client/portals/team_portal_packages/team_portal_packages.h"

namespace vusk::client::team_portal_packages {

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  // The transport is moved into the new client, while formats goes on as a raw pointer.
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<ArchiveInboxPackagesOK> Client::ArchiveInboxPackages(
    const ArchiveInboxPackagesParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  return runtime::Call<ArchiveInboxPackagesDefault, ArchiveInboxPackagesOK>(*this, kArchiveInboxPackages,
                                                                            params, &auth, options);
}

runtime::CallResult<GetTeamPortalPackagesOK> Client::GetTeamPortalPackages(
    const GetTeamPortalPackagesParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  return runtime::Call<GetTeamPortalPackagesDefault, GetTeamPortalPackagesOK>(*this, kGetTeamPortalPackages,
                                                                              params, &auth, options);
}

runtime::CallResult<UnarchiveInboxPackagesOK> Client::UnarchiveInboxPackages(
    const UnarchiveInboxPackagesParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  // The second type has to be the one in the signature's CallResult, not its archive counterpart.
  return runtime::Call<UnarchiveInboxPackagesDefault, UnarchiveInboxPackagesOK>(
      *this, kUnarchiveInboxPackages, params, &auth, options);
}

}  // namespace vusk::client::team_portal_packages
