/*
 * Declares two GET operations that find a portal or a team by its subdomain. Their OperationInfos
 * end in false and their methods have no auth parameter; the two go together, since the bodies
 * pass a null auth writer to runtime::Call. Apart from that, the caller fills a params struct, the
 * table binds it to the route, and the answer types are keyed by the operation.
 */
#pragma once

// A portal or a team looked up by its subdomain, with no credential.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/runtime/runtime.h"
#include "client/records/portals/subdomain_portal.h"
#include "client/records/portals/subdomain_team.h"

namespace vusk::client::subdomains {

struct GetPortalBySubdomainParams : runtime::Params {
  // Goes into the path as its last segment: "demo" gives /v1/subdomains/portals/demo.
  std::string Subdomain;
};
inline constexpr runtime::ParamDecl kGetPortalBySubdomainParams[] = {
    runtime::Path<&GetPortalBySubdomainParams::Subdomain>("subdomain"),
};
// Giving this operation a credential would mean dropping the false and adding an auth argument in
// both classes.
inline constexpr runtime::OperationInfo kGetPortalBySubdomain{
    "getPortalBySubdomain", "GET", "/v1/subdomains/portals/{subdomain}", kGetPortalBySubdomainParams, false};
using GetPortalBySubdomainOK = runtime::Answer<kGetPortalBySubdomain, 200, client::records::SubdomainPortal>;
using GetPortalBySubdomainDefault = runtime::Default<kGetPortalBySubdomain>;

struct GetTeamBySubdomainParams : runtime::Params {
  std::string Subdomain;
};
inline constexpr runtime::ParamDecl kGetTeamBySubdomainParams[] = {
    runtime::Path<&GetTeamBySubdomainParams::Subdomain>("subdomain"),
};
// Differs from the portal lookup in the path segment teams, so one subdomain string can be tried
// against both.
inline constexpr runtime::OperationInfo kGetTeamBySubdomain{
    "getTeamBySubdomain", "GET", "/v1/subdomains/teams/{subdomain}", kGetTeamBySubdomainParams, false};
using GetTeamBySubdomainOK = runtime::Answer<kGetTeamBySubdomain, 200, client::records::SubdomainTeam>;
using GetTeamBySubdomainDefault = runtime::Default<kGetTeamBySubdomain>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  virtual ~ClientService() = default;
  virtual runtime::CallResult<GetPortalBySubdomainOK> GetPortalBySubdomain(
      const GetPortalBySubdomainParams* params, const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetTeamBySubdomainOK> GetTeamBySubdomain(
      const GetTeamBySubdomainParams* params, const runtime::Options& options = {}) const = 0;
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
};

// Uses the inherited constructors, so it names no answer limit.
class Client final : public ClientService, public runtime::ServiceClient {
 public:
  using ServiceClient::ServiceClient;

  runtime::CallResult<GetPortalBySubdomainOK> GetPortalBySubdomain(
      const GetPortalBySubdomainParams* params, const runtime::Options& options = {}) const override;
  runtime::CallResult<GetTeamBySubdomainOK> GetTeamBySubdomain(
      const GetTeamBySubdomainParams* params, const runtime::Options& options = {}) const override;
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::subdomains
