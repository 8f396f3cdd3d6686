/*
 * Describes three HTTP operations as compile-time data and puts a service interface and its client
 * over them. For each operation a params struct holds the caller's values, a ParamDecl array ties
 * its field to a name in the request, and an OperationInfo joins that array to the method and
 * path. The answer types are built from the OperationInfo, so the compiler can tell one
 * operation's results from another's. A caller fills the params struct, passes its address with an
 * auth writer, and gets a CallResult of that operation's success type.
 */
#pragma once

// One domain by its id: read, verified and deleted.

#include <memory>
#include <optional>
#include <string>

#include "client/core/runtime/runtime.h"
#include "client/records/admin/domain.h"

namespace vusk::client::domains {

struct DeleteDomainParams : runtime::Params {
  std::string DomainID;
};
// The quoted name is spelled as the placeholder in the path below, and the two must change
// together: a DomainID of d42 gives /v1/domains/d42.
inline constexpr runtime::ParamDecl kDeleteDomainParams[] = {
    runtime::Path<&DeleteDomainParams::DomainID>("domainId"),
};
// inline makes this one object for all files that include the header, so an Answer built on it is
// the same type in each of them.
inline constexpr runtime::OperationInfo kDeleteDomain{"deleteDomain", "DELETE", "/v1/domains/{domainId}",
                                                      kDeleteDomainParams};
using DeleteDomainNoContent = runtime::Answer<kDeleteDomain, 204>;
using DeleteDomainDefault = runtime::Default<kDeleteDomain>;

// A type of its own although the field is the same as in the other two: the declaration below
// binds by pointer to member, which names the struct.
struct GetDomainParams : runtime::Params {
  std::string DomainID;
};
inline constexpr runtime::ParamDecl kGetDomainParams[] = {
    runtime::Path<&GetDomainParams::DomainID>("domainId"),
};
inline constexpr runtime::OperationInfo kGetDomain{"getDomain", "GET", "/v1/domains/{domainId}",
                                                   kGetDomainParams};
using GetDomainOK = runtime::Answer<kGetDomain, 200, client::records::Domain>;
using GetDomainDefault = runtime::Default<kGetDomain>;

struct VerifyDomainParams : runtime::Params {
  std::string DomainID;
};
inline constexpr runtime::ParamDecl kVerifyDomainParams[] = {
    runtime::Path<&VerifyDomainParams::DomainID>("domainId"),
};
// Verifying is a GET with no body declared, and its 200 carries the same record type as a plain
// read.
inline constexpr runtime::OperationInfo kVerifyDomain{"verifyDomain", "GET", "/v1/domains/{domainId}/verify",
                                                      kVerifyDomainParams};
using VerifyDomainOK = runtime::Answer<kVerifyDomain, 200, client::records::Domain>;
using VerifyDomainDefault = runtime::Default<kVerifyDomain>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  virtual ~ClientService() = default;
  virtual runtime::CallResult<DeleteDomainNoContent> DeleteDomain(
      const DeleteDomainParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetDomainOK> GetDomain(const GetDomainParams* params,
                                                     const runtime::AuthHeaderWriter& auth,
                                                     const runtime::Options& options = {}) const = 0;
  // Not const, unlike the operations, so the holder of a const service can make calls but cannot
  // change the transport.
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
  virtual runtime::CallResult<VerifyDomainOK> VerifyDomain(const VerifyDomainParams* params,
                                                           const runtime::AuthHeaderWriter& auth,
                                                           const runtime::Options& options = {}) const = 0;
};

// Joins two bases: ClientService gives the interface, ServiceClient the constructors and the
// transport handling.
class Client final : public ClientService, public runtime::ServiceClient {
 public:
  using ServiceClient::ServiceClient;

  runtime::CallResult<DeleteDomainNoContent> DeleteDomain(
      const DeleteDomainParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<GetDomainOK> GetDomain(const GetDomainParams* params,
                                             const runtime::AuthHeaderWriter& auth,
                                             const runtime::Options& options = {}) const override;
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
  runtime::CallResult<VerifyDomainOK> VerifyDomain(const VerifyDomainParams* params,
                                                   const runtime::AuthHeaderWriter& auth,
                                                   const runtime::Options& options = {}) const override;
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::domains
