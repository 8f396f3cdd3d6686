/*
 * Describes two contacts operations as data and offers them as calls. An operation is made of a
 * params struct, a table tying its members to places in the request, an OperationInfo with name,
 * verb and path, and answer types built on that constant. New makes a Client, which implements
 * ClientService by handing these constants to the runtime. The pieces depend on one another by
 * name, so a renamed path placeholder must be renamed in the params table too.
 */
#pragma once

// The signed-in user's address book under /v1/contacts. GetContacts takes the contacts token
// (X-Contact-Token) as its credential.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/runtime/runtime.h"
#include "client/records/teams/contact.h"

namespace vusk::client::contacts {

struct DeleteContactParams : runtime::Params {
  std::string ContactID;
};
// The name has to equal the placeholder in kDeleteContact's path: a ContactID of "42" gives
// /v1/contacts/42.
inline constexpr runtime::ParamDecl kDeleteContactParams[] = {
    runtime::Path<&DeleteContactParams::ContactID>("contactId"),
};
inline constexpr runtime::OperationInfo kDeleteContact{"deleteContact", "DELETE", "/v1/contacts/{contactId}",
                                                       kDeleteContactParams};
using DeleteContactNoContent = runtime::Answer<kDeleteContact, 204>;
using DeleteContactDefault = runtime::Default<kDeleteContact>;

struct GetContactsParams : runtime::Params {
  std::optional<std::string> Email;
  // Unset is not the same as zero: an empty optional holds no limit, while 0 is a value the caller
  // gave.
  std::optional<int64_t> Limit;
};
inline constexpr runtime::ParamDecl kGetContactsParams[] = {
    runtime::Query<&GetContactsParams::Email>("email"),
    runtime::Query<&GetContactsParams::Limit>("limit"),
};
// The 200 body is a list whose elements are optional themselves, so test an element before using
// it.
inline constexpr runtime::OperationInfo kGetContacts{"getContacts", "GET", "/v1/contacts",
                                                     kGetContactsParams};
using GetContactsOK =
    runtime::Answer<kGetContacts, 200, std::vector<std::optional<client::records::Contact>>>;
using GetContactsDefault = runtime::Default<kGetContacts>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  virtual ~ClientService() = default;
  virtual runtime::CallResult<DeleteContactNoContent> DeleteContact(
      const DeleteContactParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  // The {} default is repeated in Client because default arguments follow the static type of the
  // object called.
  virtual runtime::CallResult<GetContactsOK> GetContacts(const GetContactsParams* params,
                                                         const runtime::AuthHeaderWriter& auth,
                                                         const runtime::Options& options = {}) const = 0;
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
};

class Client final : public ClientService, public runtime::ServiceClient {
 public:
  // Its answers hold listings.
  Client(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats)
      : ServiceClient(std::move(transport), formats, runtime::kListingAnswerLimit) {}

  runtime::CallResult<DeleteContactNoContent> DeleteContact(
      const DeleteContactParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<GetContactsOK> GetContacts(const GetContactsParams* params,
                                                 const runtime::AuthHeaderWriter& auth,
                                                 const runtime::Options& options = {}) const override;
  // Not const, unlike the operations, so a holder of a const reference can make calls but not swap
  // the transport.
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::contacts
