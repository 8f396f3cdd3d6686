/*
 * Declares the client call that fetches one page of inbox packages, with paging, sorting and
 * filters carried in one parameter struct. The struct's members are tied to request names by the
 * ParamDecl table, which the OperationInfo joins to the path, and a 200 answer is typed as one
 * PagedInboxPackages record. Defaults are opt-in: SetDefaults or WithDefaults has to run before
 * the caller fills in the other parameters.
 */
#pragma once

// One page of a team's inbox: the packages received through any of its portals.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/runtime/runtime.h"
#include "client/records/portals/paged_inbox_packages.h"

namespace vusk::client::team_portal_packages_paged {

// A fresh struct leaves Status unset; the default statuses appear only once SetDefaults has run.
struct GetTeamPortalPackagesPagedParams : runtime::Params {
  std::optional<base::Time> CreatedAtEnd;
  std::optional<base::Time> CreatedAtStart;
  std::optional<int64_t> Limit;
  std::optional<std::string> Name;
  std::optional<int64_t> Page;
  std::optional<std::string> Portal;
  std::optional<std::string> Sender;
  std::optional<std::string> Sort;
  // Holds a real list, unlike Tags and Teamspaces, which each hold a single string.
  std::optional<std::vector<std::string>> Status;
  std::optional<std::string> Tags;
  std::string TeamID;
  std::optional<std::string> Teamspaces;

  // The declared defaults alone: every other parameter is cleared; time-out, context and
  // client stay.
  void SetDefaults() {
    // Copies only the base part, since the next assignment resets the whole object, base included.
    runtime::Params kept = *this;
    *this = GetTeamPortalPackagesPagedParams{};
    // The cast limits the assignment to the base part, so the members declared in this struct stay
    // cleared.
    static_cast<runtime::Params&>(*this) = std::move(kept);
    // With TeamID "t1" and Limit 50 set beforehand, the object ends with an empty TeamID, no Limit
    // and these two statuses, so the team must be set after this call.
    Status = std::vector<std::string>{"finalized", "expired"};
  }
  // Returns the object itself, not a copy, so on a temporary the reference lasts only to the end
  // of the full expression.
  GetTeamPortalPackagesPagedParams& WithDefaults() {
    SetDefaults();
    return *this;
  }
};
inline constexpr runtime::ParamDecl kGetTeamPortalPackagesPagedParams[] = {
    runtime::Query<&GetTeamPortalPackagesPagedParams::CreatedAtEnd>("created_at_end"),
    runtime::Query<&GetTeamPortalPackagesPagedParams::CreatedAtStart>("created_at_start"),
    runtime::Query<&GetTeamPortalPackagesPagedParams::Limit>("limit"),
    runtime::Query<&GetTeamPortalPackagesPagedParams::Name>("name"),
    runtime::Query<&GetTeamPortalPackagesPagedParams::Page>("page"),
    runtime::Query<&GetTeamPortalPackagesPagedParams::Portal>("portal"),
    runtime::Query<&GetTeamPortalPackagesPagedParams::Sender>("sender"),
    runtime::Query<&GetTeamPortalPackagesPagedParams::Sort>("sort"),
    runtime::Query<&GetTeamPortalPackagesPagedParams::Status>("status"),
    runtime::Query<&GetTeamPortalPackagesPagedParams::Tags>("tags"),
    runtime::Path<&GetTeamPortalPackagesPagedParams::TeamID>("teamId"),
    runtime::Query<&GetTeamPortalPackagesPagedParams::Teamspaces>("teamspaces"),
};
inline constexpr runtime::OperationInfo kGetTeamPortalPackagesPaged{
    "getTeamPortalPackagesPaged", "GET", "/v1.1/teams/{teamId}/inbox", kGetTeamPortalPackagesPagedParams};
using GetTeamPortalPackagesPagedOK =
    runtime::Answer<kGetTeamPortalPackagesPaged, 200, client::records::PagedInboxPackages>;
using GetTeamPortalPackagesPagedDefault = runtime::Default<kGetTeamPortalPackagesPaged>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  virtual ~ClientService() = default;
  virtual runtime::CallResult<GetTeamPortalPackagesPagedOK> GetTeamPortalPackagesPaged(
      const GetTeamPortalPackagesPagedParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
};

class Client final : public ClientService, public runtime::ServiceClient {
 public:
  // Its answers hold listings.
  Client(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats)
      : ServiceClient(std::move(transport), formats, runtime::kListingAnswerLimit) {}

  runtime::CallResult<GetTeamPortalPackagesPagedOK> GetTeamPortalPackagesPaged(
      const GetTeamPortalPackagesPagedParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::team_portal_packages_paged
