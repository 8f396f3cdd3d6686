/*
 * Sends the package operations of one portal. Every method is a single runtime::Call that picks
 * the operation by its constant and the two answer types by template argument; params and options
 * pass through untouched. The methods look alike, so the thing to check when copying one is that
 * the constant, both types and the signature name the same operation.
 */
#include "client/portals/portal_packages/portal_packages.h"

namespace vusk::client::portal_packages {

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  // Only two arguments are given here; Client's constructor adds the answer limit for listings
  // itself.
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<ArchivePortalPackagesOK> Client::ArchivePortalPackages(
    const ArchivePortalPackagesParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  return runtime::Call<ArchivePortalPackagesDefault, ArchivePortalPackagesOK>(*this, kArchivePortalPackages,
                                                                              params, &auth, options);
}

runtime::CallResult<CreatePortalPackageCreated> Client::CreatePortalPackage(
    const CreatePortalPackageParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  return runtime::Call<CreatePortalPackageDefault, CreatePortalPackageCreated>(*this, kCreatePortalPackage,
                                                                               params, &auth, options);
}

runtime::CallResult<CreatePortalUploadRequestNoContent> Client::CreatePortalUploadRequest(
    const CreatePortalUploadRequestParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  // The expected answer is a 204, so success is told by the answer type alone, with no record type
  // attached.
  return runtime::Call<CreatePortalUploadRequestDefault, CreatePortalUploadRequestNoContent>(
      *this, kCreatePortalUploadRequest, params, &auth, options);
}

runtime::CallResult<GetPortalPackagesOK> Client::GetPortalPackages(const GetPortalPackagesParams* params,
                                                                   const runtime::AuthHeaderWriter& auth,
                                                                   const runtime::Options& options) const {
  return runtime::Call<GetPortalPackagesDefault, GetPortalPackagesOK>(*this, kGetPortalPackages, params,
                                                                      &auth, options);
}

runtime::CallResult<UnarchivePortalPackagesOK> Client::UnarchivePortalPackages(
    const UnarchivePortalPackagesParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  // Takes the same kind of criteria as ArchivePortalPackages and differs in the path, which ends
  // in unarchive.
  return runtime::Call<UnarchivePortalPackagesDefault, UnarchivePortalPackagesOK>(
      *this, kUnarchivePortalPackages, params, &auth, options);
}

}  // namespace vusk::client::portal_packages
