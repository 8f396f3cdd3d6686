/*
 * Declares how a team's domain collection is read and extended over HTTP, and the client that does
 * it. The data is layered: a params struct, then a table of member bindings, then the operation
 * that refers to the table, then the answer types that take the operation as a template argument,
 * so each layer has to be declared before the next. A call passes a params object to the service,
 * and the client's override hands it to the runtime with the matching operation.
 */
#pragma once

// A team's domains: listed and added.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/runtime/runtime.h"
#include "client/records/admin/domain.h"

namespace vusk::client::team_domains {

struct CreateTeamDomainParams : runtime::Params {
  // The member has the record's own name, so inside this struct a bare Domain means the field and
  // not the type.
  std::optional<client::records::Domain> Domain;
  std::string TeamID;
};
// Members are bound by pointer, so a renamed field must be renamed here too for the code to
// compile, while the quoted names can stay as they are.
inline constexpr runtime::ParamDecl kCreateTeamDomainParams[] = {
    runtime::Body<&CreateTeamDomainParams::Domain>("domain"),
    runtime::Path<&CreateTeamDomainParams::TeamID>("teamId"),
};
inline constexpr runtime::OperationInfo kCreateTeamDomain{
    "createTeamDomain", "POST", "/v1/teams/{teamId}/domains", kCreateTeamDomainParams};
using CreateTeamDomainCreated = runtime::Answer<kCreateTeamDomain, 201, client::records::Domain>;
using CreateTeamDomainDefault = runtime::Default<kCreateTeamDomain>;

struct GetTeamDomainsParams : runtime::Params {
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kGetTeamDomainsParams[] = {
    runtime::Path<&GetTeamDomainsParams::TeamID>("teamId"),
};
// No paging or filter parameter is declared: the team ID is the only input, and the whole answer
// is one vector of optional records.
inline constexpr runtime::OperationInfo kGetTeamDomains{"getTeamDomains", "GET", "/v1/teams/{teamId}/domains",
                                                        kGetTeamDomainsParams};
using GetTeamDomainsOK =
    runtime::Answer<kGetTeamDomains, 200, std::vector<std::optional<client::records::Domain>>>;
using GetTeamDomainsDefault = runtime::Default<kGetTeamDomains>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  virtual ~ClientService() = default;
  virtual runtime::CallResult<CreateTeamDomainCreated> CreateTeamDomain(
      const CreateTeamDomainParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetTeamDomainsOK> GetTeamDomains(
      const GetTeamDomainsParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
};

// Inherits the interface for callers and ServiceClient for the transport and formats, which is why
// the operations can pass *this to runtime::Call.
class Client final : public ClientService, public runtime::ServiceClient {
 public:
  // Its answers hold listings.
  Client(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats)
      : ServiceClient(std::move(transport), formats, runtime::kListingAnswerLimit) {}

  runtime::CallResult<CreateTeamDomainCreated> CreateTeamDomain(
      const CreateTeamDomainParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<GetTeamDomainsOK> GetTeamDomains(const GetTeamDomainsParams* params,
                                                       const runtime::AuthHeaderWriter& auth,
                                                       const runtime::Options& options = {}) const override;
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::team_domains
