/*
 * Declares one GET that lists a portal's packages by page, with optional filters, sorting and a
 * default status filter. The params struct, its table and the OperationInfo feed Client's method,
 * which passes them to runtime::Call. Constructing the params doesn't set the default filter; that
 * takes a call to SetDefaults or WithDefaults. The order is therefore defaults first, then
 * PortalID and the other filters, then the request.
 */
#pragma once

// One page of the packages of one portal.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/runtime/runtime.h"
#include "client/records/portals/paged_portal_packages.h"

namespace vusk::client::portal_packages_paged {

struct GetPortalPackagesPagedParams : runtime::Params {
  std::optional<base::Time> CreatedAtEnd;
  std::optional<base::Time> CreatedAtStart;
  std::optional<int64_t> Limit;
  std::optional<std::string> Name;
  std::optional<int64_t> Page;
  std::string PortalID;
  std::optional<std::string> Sender;
  std::optional<std::string> Sort;
  // Three states: unset, an empty list, and a list of names; a new struct starts out unset.
  std::optional<std::vector<std::string>> Status;
  std::optional<std::string> Tags;

  // The declared defaults alone: every other parameter is cleared; time-out, context and
  // client stay.
  void SetDefaults() {
    // Copies just the base part, and does so first, because the next assignment overwrites the
    // base along with the filters.
    runtime::Params kept = *this;
    *this = GetPortalPackagesPagedParams{};
    // The cast limits the assignment to the base, so the fields cleared above stay cleared,
    // PortalID among them.
    static_cast<runtime::Params&>(*this) = std::move(kept);
    // Comes last, or the reset would wipe it. With Limit 50 and Status {"new"} before, Limit ends
    // up unset and Status {"finalized", "expired"}.
    Status = std::vector<std::string>{"finalized", "expired"};
  }
  GetPortalPackagesPagedParams& WithDefaults() {
    SetDefaults();
    // Refers to this same object, so the result of a call on a temporary has to be copied within
    // that expression.
    return *this;
  }
};
inline constexpr runtime::ParamDecl kGetPortalPackagesPagedParams[] = {
    runtime::Query<&GetPortalPackagesPagedParams::CreatedAtEnd>("created_at_end"),
    runtime::Query<&GetPortalPackagesPagedParams::CreatedAtStart>("created_at_start"),
    runtime::Query<&GetPortalPackagesPagedParams::Limit>("limit"),
    runtime::Query<&GetPortalPackagesPagedParams::Name>("name"),
    runtime::Query<&GetPortalPackagesPagedParams::Page>("page"),
    runtime::Path<&GetPortalPackagesPagedParams::PortalID>("portalId"),
    runtime::Query<&GetPortalPackagesPagedParams::Sender>("sender"),
    runtime::Query<&GetPortalPackagesPagedParams::Sort>("sort"),
    runtime::Query<&GetPortalPackagesPagedParams::Status>("status"),
    runtime::Query<&GetPortalPackagesPagedParams::Tags>("tags"),
};
// The path starts with /v1.1, whereas the unpaged listing uses /v1 with the same remaining
// segments.
inline constexpr runtime::OperationInfo kGetPortalPackagesPaged{
    "getPortalPackagesPaged", "GET", "/v1.1/portals/{portalId}/packages", kGetPortalPackagesPagedParams};
using GetPortalPackagesPagedOK =
    runtime::Answer<kGetPortalPackagesPaged, 200, client::records::PagedPortalPackages>;
using GetPortalPackagesPagedDefault = runtime::Default<kGetPortalPackagesPaged>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  virtual ~ClientService() = default;
  virtual runtime::CallResult<GetPortalPackagesPagedOK> GetPortalPackagesPaged(
      const GetPortalPackagesPagedParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
};

class Client final : public ClientService, public runtime::ServiceClient {
 public:
  // Its answers hold listings.
  Client(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats)
      : ServiceClient(std::move(transport), formats, runtime::kListingAnswerLimit) {}

  runtime::CallResult<GetPortalPackagesPagedOK> GetPortalPackagesPaged(
      const GetPortalPackagesPagedParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::portal_packages_paged
