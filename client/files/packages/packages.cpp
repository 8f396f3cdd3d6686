/*
 * Implements the package client and the JSON mapping of its one inline request body. Each
 * operation is a thin forwarder: it hands the client, the operation's constexpr declaration, the
 * caller's parameters, the address of the auth writer and the options to runtime::Call, and
 * returns the result unchanged. Verb, path and success status come from the declarations in the
 * header, so an endpoint is changed there and not here.
 */
#include "client/files/packages/packages.h"

#include "pkg/jsonmodel/fields.h"

namespace vusk::client::packages {

namespace {
// Ties the two members to their JSON keys by member pointer, so renaming a member breaks the
// build, while editing a key string changes the request without any compile error. A member added
// to the struct needs its own entry here to get a key.
constexpr jsonmodel::Field kUpdatePackageExpiryBodyFields[] = {
    jsonmodel::F<&UpdatePackageExpiryBody::Expiry>("expiry", jsonmodel::Settable()),
    jsonmodel::F<&UpdatePackageExpiryBody::UnlimitedStorage>("unlimited_storage", jsonmodel::Settable()),
};
}  // namespace

// Has to follow the table it names, and sits outside the unnamed namespace because the struct
// belongs to the enclosing one.
VUSK_JSON_RECORD_DEFINE(UpdatePackageExpiryBody, kUpdatePackageExpiryBodyFields, .inline_schema = true)

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  // Only transport and formats are given, so the answer limit stays whatever ServiceClient uses by
  // itself.
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<ArchivePackageNoContent> Client::ArchivePackage(const ArchivePackageParams* params,
                                                                    const runtime::AuthHeaderWriter& auth,
                                                                    const runtime::Options& options) const {
  // The Default type goes first and the success type second; the second must be the type inside
  // the returned CallResult. Both have to belong to the operation named by the constant. Because
  // auth comes in as a reference, the pointer handed on is never null.
  return runtime::Call<ArchivePackageDefault, ArchivePackageNoContent>(*this, kArchivePackage, params, &auth,
                                                                       options);
}

runtime::CallResult<DeletePackageNoContent> Client::DeletePackage(const DeletePackageParams* params,
                                                                  const runtime::AuthHeaderWriter& auth,
                                                                  const runtime::Options& options) const {
  return runtime::Call<DeletePackageDefault, DeletePackageNoContent>(*this, kDeletePackage, params, &auth,
                                                                     options);
}

runtime::CallResult<DispatchZipCreationNoContent> Client::DispatchZipCreation(
    const DispatchZipCreationParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  return runtime::Call<DispatchZipCreationDefault, DispatchZipCreationNoContent>(*this, kDispatchZipCreation,
                                                                                 params, &auth, options);
}

runtime::CallResult<FinalizePackageNoContent> Client::FinalizePackage(const FinalizePackageParams* params,
                                                                      const runtime::AuthHeaderWriter& auth,
                                                                      const runtime::Options& options) const {
  return runtime::Call<FinalizePackageDefault, FinalizePackageNoContent>(*this, kFinalizePackage, params,
                                                                         &auth, options);
}

runtime::CallResult<GetPackageOK> Client::GetPackage(const GetPackageParams* params,
                                                     const runtime::AuthHeaderWriter& auth,
                                                     const runtime::Options& options) const {
  return runtime::Call<GetPackageDefault, GetPackageOK>(*this, kGetPackage, params, &auth, options);
}

runtime::CallResult<UnarchivePackageNoContent> Client::UnarchivePackage(
    const UnarchivePackageParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  return runtime::Call<UnarchivePackageDefault, UnarchivePackageNoContent>(*this, kUnarchivePackage, params,
                                                                           &auth, options);
}

runtime::CallResult<UpdatePackageOK> Client::UpdatePackage(const UpdatePackageParams* params,
                                                           const runtime::AuthHeaderWriter& auth,
                                                           const runtime::Options& options) const {
  return runtime::Call<UpdatePackageDefault, UpdatePackageOK>(*this, kUpdatePackage, params, &auth, options);
}

runtime::CallResult<UpdatePackageExpiryOK> Client::UpdatePackageExpiry(
    const UpdatePackageExpiryParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  // The answer is the package record, not the small expiry body that was sent.
  return runtime::Call<UpdatePackageExpiryDefault, UpdatePackageExpiryOK>(*this, kUpdatePackageExpiry, params,
                                                                          &auth, options);
}

}  // namespace vusk::client::packages
