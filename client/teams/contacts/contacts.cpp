/*
 * Forwards the two contacts operations to runtime::Call, handing over the operation's constant,
 * the caller's params and, as template arguments, its default and success answer types. No request
 * is put together here; the tables in the header say where the params' values go.
 */
#include "client/teams/contacts/contacts.h"

namespace vusk::client::contacts {

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<DeleteContactNoContent> Client::DeleteContact(const DeleteContactParams* params,
                                                                  const runtime::AuthHeaderWriter& auth,
                                                                  const runtime::Options& options) const {
  // The default answer type comes first and the success type second, the order GetContacts keeps
  // too.
  return runtime::Call<DeleteContactDefault, DeleteContactNoContent>(*this, kDeleteContact, params, &auth,
                                                                     options);
}

runtime::CallResult<GetContactsOK> Client::GetContacts(const GetContactsParams* params,
                                                       const runtime::AuthHeaderWriter& auth,
                                                       const runtime::Options& options) const {
  return runtime::Call<GetContactsDefault, GetContactsOK>(*this, kGetContacts, params, &auth, options);
}

}  // namespace vusk::client::contacts
