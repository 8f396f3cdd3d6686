/*
 * Implements the client for a team's packages. The methods hold no logic of their own: they pick
 * the operation constant with its Default and success types and let runtime::Call do the work with
 * the caller's parameters, auth writer and options. Behaviour that differs between them, such as
 * the API version in the path or the record in the answer, comes from the header.
 */
#include "client/files/team_packages/team_packages.h"

namespace vusk::client::team_packages {

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  // Two arguments are enough here because the constructor of Client adds the answer limit for
  // listings itself.
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<ArchiveTeamPackagesOK> Client::ArchiveTeamPackages(
    const ArchiveTeamPackagesParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  return runtime::Call<ArchiveTeamPackagesDefault, ArchiveTeamPackagesOK>(*this, kArchiveTeamPackages, params,
                                                                          &auth, options);
}

runtime::CallResult<CreateTeamPackageCreated> Client::CreateTeamPackage(
    const CreateTeamPackageParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  return runtime::Call<CreateTeamPackageDefault, CreateTeamPackageCreated>(*this, kCreateTeamPackage, params,
                                                                           &auth, options);
}

runtime::CallResult<GetTeamFullPackageOK> Client::GetTeamFullPackage(const GetTeamFullPackageParams* params,
                                                                     const runtime::AuthHeaderWriter& auth,
                                                                     const runtime::Options& options) const {
  // Easily confused with GetTeamPackage, which takes the same two IDs. The constant and both types
  // must be the "Full" ones together, since they select another path and another record.
  return runtime::Call<GetTeamFullPackageDefault, GetTeamFullPackageOK>(*this, kGetTeamFullPackage, params,
                                                                        &auth, options);
}

runtime::CallResult<GetTeamPackageOK> Client::GetTeamPackage(const GetTeamPackageParams* params,
                                                             const runtime::AuthHeaderWriter& auth,
                                                             const runtime::Options& options) const {
  return runtime::Call<GetTeamPackageDefault, GetTeamPackageOK>(*this, kGetTeamPackage, params, &auth,
                                                                options);
}

runtime::CallResult<GetTeamPackagesOK> Client::GetTeamPackages(const GetTeamPackagesParams* params,
                                                               const runtime::AuthHeaderWriter& auth,
                                                               const runtime::Options& options) const {
  // The result holds a vector of optional records, so a caller has to test an element before
  // reading it.
  return runtime::Call<GetTeamPackagesDefault, GetTeamPackagesOK>(*this, kGetTeamPackages, params, &auth,
                                                                  options);
}

runtime::CallResult<UnarchiveTeamPackagesOK> Client::UnarchiveTeamPackages(
    const UnarchiveTeamPackagesParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  return runtime::Call<UnarchiveTeamPackagesDefault, UnarchiveTeamPackagesOK>(*this, kUnarchiveTeamPackages,
                                                                              params, &auth, options);
}

}  // namespace vusk::client::team_packages
