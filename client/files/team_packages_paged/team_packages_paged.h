/*
 * Declares the paged, filtered listing of a team's packages, with its interface and client. The
 * caller fills the parameter struct, optionally starting from the declared defaults, and the table
 * sends TeamID into the path and the other members into the query. The answer is a single record
 * for the page, not a bare vector.
 */
#pragma once

// One page of the packages a team has sent, with filters.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/runtime/runtime.h"
#include "client/records/files/paged_sent_packages.h"

namespace vusk::client::team_packages_paged {

struct GetTeamPackagesPagedParams : runtime::Params {
  std::optional<base::Time> CreatedAtEnd;
  std::optional<base::Time> CreatedAtStart;
  std::optional<int64_t> Limit;
  std::optional<std::string> Name;
  std::optional<int64_t> Page;
  std::optional<std::string> Sender;
  std::optional<std::string> Sort;
  // Unset after plain construction. The default statuses come in only when SetDefaults or
  // WithDefaults is called.
  std::optional<std::vector<std::string>> Status;
  std::optional<std::string> Tags;
  std::string TeamID;
  std::optional<std::string> Teamspaces;

  // The declared defaults alone: every other parameter is cleared; time-out, context and
  // client stay.
  void SetDefaults() {
    // Copies just the base part, so the settings survive the reset in the next statement. With
    // Page 3, TeamID "t1" and a time-out set, the result has no Page, an empty TeamID and the same
    // time-out.
    runtime::Params kept = *this;
    *this = GetTeamPackagesPagedParams{};
    // The cast limits the assignment to the base; the members of this struct stay cleared.
    static_cast<runtime::Params&>(*this) = std::move(kept);
    // Has to come after the reset, which would otherwise wipe it.
    Status = std::vector<std::string>{"finalized", "expired"};
  }
  // Call this before setting parameters, because it clears TeamID and the filters too. It returns
  // the object itself, so on a temporary the result must be used or copied within the same
  // expression.
  GetTeamPackagesPagedParams& WithDefaults() {
    SetDefaults();
    return *this;
  }
};
inline constexpr runtime::ParamDecl kGetTeamPackagesPagedParams[] = {
    runtime::Query<&GetTeamPackagesPagedParams::CreatedAtEnd>("created_at_end"),
    runtime::Query<&GetTeamPackagesPagedParams::CreatedAtStart>("created_at_start"),
    runtime::Query<&GetTeamPackagesPagedParams::Limit>("limit"),
    runtime::Query<&GetTeamPackagesPagedParams::Name>("name"),
    runtime::Query<&GetTeamPackagesPagedParams::Page>("page"),
    runtime::Query<&GetTeamPackagesPagedParams::Sender>("sender"),
    runtime::Query<&GetTeamPackagesPagedParams::Sort>("sort"),
    runtime::Query<&GetTeamPackagesPagedParams::Status>("status"),
    runtime::Query<&GetTeamPackagesPagedParams::Tags>("tags"),
    runtime::Path<&GetTeamPackagesPagedParams::TeamID>("teamId"),
    runtime::Query<&GetTeamPackagesPagedParams::Teamspaces>("teamspaces"),
};
// Shares its path with the unpaged listing except for the version, /v1.1 in place of /v1.
inline constexpr runtime::OperationInfo kGetTeamPackagesPaged{
    "getTeamPackagesPaged", "GET", "/v1.1/teams/{teamId}/packages", kGetTeamPackagesPagedParams};
using GetTeamPackagesPagedOK =
    runtime::Answer<kGetTeamPackagesPaged, 200, client::records::PagedSentPackages>;
using GetTeamPackagesPagedDefault = runtime::Default<kGetTeamPackagesPaged>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  virtual ~ClientService() = default;
  virtual runtime::CallResult<GetTeamPackagesPagedOK> GetTeamPackagesPaged(
      const GetTeamPackagesPagedParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
};

class Client final : public ClientService, public runtime::ServiceClient {
 public:
  // Its answers hold listings.
  Client(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats)
      : ServiceClient(std::move(transport), formats, runtime::kListingAnswerLimit) {}

  runtime::CallResult<GetTeamPackagesPagedOK> GetTeamPackagesPaged(
      const GetTeamPackagesPagedParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::team_packages_paged
