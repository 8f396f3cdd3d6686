/*
 * Declares the client call that fetches one page of a team's portals. The caller fills a parameter
 * struct, whose members the ParamDecl table maps to the path and the query string, and the
 * OperationInfo joins that table to a GET request. A 200 answer is typed as one PagedTeamPortals
 * record rather than a bare list.
 */
#pragma once

// One page of a team's portals, with filters.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "client/core/runtime/runtime.h"
#include "client/records/portals/paged_team_portals.h"

namespace vusk::client::team_portals_paged {

// Everything but TeamID is optional, so an unset Page or Limit stays distinct from 0. No defaults
// are filled in by this struct.
struct GetPortalsPagedParams : runtime::Params {
  std::optional<int64_t> Limit;
  std::optional<std::string> Name;
  std::optional<int64_t> Page;
  std::optional<std::string> Sort;
  std::optional<std::string> Subdomain;
  std::optional<std::string> Tags;
  std::string TeamID;
  std::optional<std::string> Teamspaces;
};
// A new filter needs an entry here as well as a member above; the pointer type makes the compiler
// reject a member that does not exist.
inline constexpr runtime::ParamDecl kGetPortalsPagedParams[] = {
    runtime::Query<&GetPortalsPagedParams::Limit>("limit"),
    runtime::Query<&GetPortalsPagedParams::Name>("name"),
    runtime::Query<&GetPortalsPagedParams::Page>("page"),
    runtime::Query<&GetPortalsPagedParams::Sort>("sort"),
    runtime::Query<&GetPortalsPagedParams::Subdomain>("subdomain"),
    runtime::Query<&GetPortalsPagedParams::Tags>("tags"),
    runtime::Path<&GetPortalsPagedParams::TeamID>("teamId"),
    runtime::Query<&GetPortalsPagedParams::Teamspaces>("teamspaces"),
};
// The aliases below are built on this constant, so the path, parameter table and answer type
// change together in one place.
inline constexpr runtime::OperationInfo kGetPortalsPaged{
    "getPortalsPaged", "GET", "/v1.1/teams/{teamId}/portals", kGetPortalsPagedParams};
using GetPortalsPagedOK = runtime::Answer<kGetPortalsPaged, 200, client::records::PagedTeamPortals>;
using GetPortalsPagedDefault = runtime::Default<kGetPortalsPaged>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  virtual ~ClientService() = default;
  virtual runtime::CallResult<GetPortalsPagedOK> GetPortalsPaged(
      const GetPortalsPagedParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  // Takes the handle by value; Client moves it on to its base instead of keeping a copy here.
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
};

class Client final : public ClientService, public runtime::ServiceClient {
 public:
  // Its answers hold listings.
  Client(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats)
      : ServiceClient(std::move(transport), formats, runtime::kListingAnswerLimit) {}

  runtime::CallResult<GetPortalsPagedOK> GetPortalsPaged(const GetPortalsPagedParams* params,
                                                         const runtime::AuthHeaderWriter& auth,
                                                         const runtime::Options& options = {}) const override;
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::team_portals_paged
