/*
 * Declares the client that creates a portal for a team and lists the portals the team has. Each
 * operation is a parameter struct, a table that ties its members to request names, and a constant
 * that adds the HTTP method and path. The answer aliases take that constant as a template
 * argument, which keeps a creation answer and a listing answer from being mixed up at compile
 * time.
 */
#pragma once

// The portals of one team, under /v1/teams/{teamId}/portals.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/runtime/runtime.h"
#include "client/records/portals/create_team_portal.h"
#include "client/records/portals/team_portal.h"

namespace vusk::client::team_portals {

// Portal becomes the request body and can be told apart as unset; TeamID goes into the path and
// has no unset state besides the empty string.
struct CreatePortalParams : runtime::Params {
  std::optional<client::records::CreateTeamPortal> Portal;
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kCreatePortalParams[] = {
    runtime::Body<&CreatePortalParams::Portal>("portal"),
    runtime::Path<&CreatePortalParams::TeamID>("teamId"),
};
// Success is status 201 here, not the 200 of the listing, and carries a single TeamPortal.
inline constexpr runtime::OperationInfo kCreatePortal{"createPortal", "POST", "/v1/teams/{teamId}/portals",
                                                      kCreatePortalParams};
using CreatePortalCreated = runtime::Answer<kCreatePortal, 201, client::records::TeamPortal>;
using CreatePortalDefault = runtime::Default<kCreatePortal>;

// The team is the whole selection: this listing declares no filter or page parameters.
struct GetPortalsParams : runtime::Params {
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kGetPortalsParams[] = {
    runtime::Path<&GetPortalsParams::TeamID>("teamId"),
};
// Shares its path with createPortal, so the HTTP method alone tells the two apart. The listed
// elements are optional and need a check before use.
inline constexpr runtime::OperationInfo kGetPortals{"getPortals", "GET", "/v1/teams/{teamId}/portals",
                                                    kGetPortalsParams};
using GetPortalsOK =
    runtime::Answer<kGetPortals, 200, std::vector<std::optional<client::records::TeamPortal>>>;
using GetPortalsDefault = runtime::Default<kGetPortals>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  virtual ~ClientService() = default;
  // The empty default for options is repeated in Client, because a virtual call takes its default
  // arguments from the static type of the object expression.
  virtual runtime::CallResult<CreatePortalCreated> CreatePortal(
      const CreatePortalParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetPortalsOK> GetPortals(const GetPortalsParams* params,
                                                       const runtime::AuthHeaderWriter& auth,
                                                       const runtime::Options& options = {}) const = 0;
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
};

// One object serves both operations, so a call to SetTransport affects creation and listing alike.
class Client final : public ClientService, public runtime::ServiceClient {
 public:
  // Its answers hold listings.
  Client(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats)
      : ServiceClient(std::move(transport), formats, runtime::kListingAnswerLimit) {}

  runtime::CallResult<CreatePortalCreated> CreatePortal(const CreatePortalParams* params,
                                                        const runtime::AuthHeaderWriter& auth,
                                                        const runtime::Options& options = {}) const override;
  runtime::CallResult<GetPortalsOK> GetPortals(const GetPortalsParams* params,
                                               const runtime::AuthHeaderWriter& auth,
                                               const runtime::Options& options = {}) const override;
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::team_portals
