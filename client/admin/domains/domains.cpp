/*
 * Carries out the three domain operations by handing each one to runtime::Call. A method picks the
 * answer types and the OperationInfo; the request itself is described by the declarations in
 * domains.h. The client, the caller's params, the address of the auth writer and the options go
 * along unchanged.
 */
#include "client/admin/domains/domains.h"

namespace vusk::client::domains {

// The concrete Client is returned; it converts to a shared pointer to ClientService where just the
// service is wanted.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<DeleteDomainNoContent> Client::DeleteDomain(const DeleteDomainParams* params,
                                                                const runtime::AuthHeaderWriter& auth,
                                                                const runtime::Options& options) const {
  // The default answer's type stands before the success type. Success is 204 here, declared
  // without a record type.
  return runtime::Call<DeleteDomainDefault, DeleteDomainNoContent>(*this, kDeleteDomain, params, &auth,
                                                                   options);
}

runtime::CallResult<GetDomainOK> Client::GetDomain(const GetDomainParams* params,
                                                   const runtime::AuthHeaderWriter& auth,
                                                   const runtime::Options& options) const {
  return runtime::Call<GetDomainDefault, GetDomainOK>(*this, kGetDomain, params, &auth, options);
}

runtime::CallResult<VerifyDomainOK> Client::VerifyDomain(const VerifyDomainParams* params,
                                                         const runtime::AuthHeaderWriter& auth,
                                                         const runtime::Options& options) const {
  return runtime::Call<VerifyDomainDefault, VerifyDomainOK>(*this, kVerifyDomain, params, &auth, options);
}

}  // namespace vusk::client::domains
