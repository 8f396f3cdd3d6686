/*
 * Describes the inbox operations of a team as compile-time tables and declares the client that
 * runs them. For each operation a parameter struct carries the caller's values, a ParamDecl table
 * ties its members to request names, and an OperationInfo joins that table to the HTTP method and
 * path. The answer aliases are built on the OperationInfo, and the client methods return the 200
 * alias inside a CallResult. Adding a parameter therefore means changing both the struct and its
 * table.
 */
#pragma once

// A team's inbox as one list, with filters, and the archiving of its packages.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/runtime/runtime.h"
#include "client/records/portals/archive_package_criteria.h"
#include "client/records/portals/archived_package.h"
#include "client/records/portals/inbox_package.h"

namespace vusk::client::team_portal_packages {

// TeamID is a plain string, so a forgotten one looks the same as an empty one, while Criteria can
// be told apart as unset.
struct ArchiveInboxPackagesParams : runtime::Params {
  std::optional<client::records::ArchivePackageCriteria> Criteria;
  std::string TeamID;
};
// Member pointers bind the table to this one struct, and "teamId" has to match the {teamId}
// placeholder of the path below.
inline constexpr runtime::ParamDecl kArchiveInboxPackagesParams[] = {
    runtime::Body<&ArchiveInboxPackagesParams::Criteria>("criteria"),
    runtime::Path<&ArchiveInboxPackagesParams::TeamID>("teamId"),
};
// Serves as a template argument of the aliases below, so it must remain a constant expression.
inline constexpr runtime::OperationInfo kArchiveInboxPackages{
    "archiveInboxPackages", "PUT", "/v1/teams/{teamId}/inbox/archive", kArchiveInboxPackagesParams};
using ArchiveInboxPackagesOK = runtime::Answer<kArchiveInboxPackages, 200, client::records::ArchivedPackage>;
using ArchiveInboxPackagesDefault = runtime::Default<kArchiveInboxPackages>;

// The number filters are optional so that unset stays distinct from 0; Tags and Teamspaces each
// take one string rather than a list.
struct GetTeamPortalPackagesParams : runtime::Params {
  std::optional<int64_t> Archived;
  std::optional<int64_t> Expired;
  std::optional<int64_t> Finalized;
  std::optional<int64_t> New;
  std::optional<std::string> Tags;
  std::string TeamID;
  std::optional<std::string> Teamspaces;
};
inline constexpr runtime::ParamDecl kGetTeamPortalPackagesParams[] = {
    runtime::Query<&GetTeamPortalPackagesParams::Archived>("archived"),
    runtime::Query<&GetTeamPortalPackagesParams::Expired>("expired"),
    runtime::Query<&GetTeamPortalPackagesParams::Finalized>("finalized"),
    runtime::Query<&GetTeamPortalPackagesParams::New>("new"),
    runtime::Query<&GetTeamPortalPackagesParams::Tags>("tags"),
    runtime::Path<&GetTeamPortalPackagesParams::TeamID>("teamId"),
    runtime::Query<&GetTeamPortalPackagesParams::Teamspaces>("teamspaces"),
};
// Elements of the answered list are optional, so a caller must check each one before reading it.
inline constexpr runtime::OperationInfo kGetTeamPortalPackages{
    "getTeamPortalPackages", "GET", "/v1/teams/{teamId}/inbox", kGetTeamPortalPackagesParams};
using GetTeamPortalPackagesOK =
    runtime::Answer<kGetTeamPortalPackages, 200, std::vector<std::optional<client::records::InboxPackage>>>;
using GetTeamPortalPackagesDefault = runtime::Default<kGetTeamPortalPackages>;

// Has the same members as the archive parameters, yet stays a separate type because its table
// takes pointers to its own members.
struct UnarchiveInboxPackagesParams : runtime::Params {
  std::optional<client::records::ArchivePackageCriteria> Criteria;
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kUnarchiveInboxPackagesParams[] = {
    runtime::Body<&UnarchiveInboxPackagesParams::Criteria>("criteria"),
    runtime::Path<&UnarchiveInboxPackagesParams::TeamID>("teamId"),
};
// Uses the same HTTP method and answer record as archiving; the last path segment decides the
// direction.
inline constexpr runtime::OperationInfo kUnarchiveInboxPackages{
    "unarchiveInboxPackages", "PUT", "/v1/teams/{teamId}/inbox/unarchive", kUnarchiveInboxPackagesParams};
using UnarchiveInboxPackagesOK =
    runtime::Answer<kUnarchiveInboxPackages, 200, client::records::ArchivedPackage>;
using UnarchiveInboxPackagesDefault = runtime::Default<kUnarchiveInboxPackages>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  virtual ~ClientService() = default;
  // Default arguments of a virtual call come from the static type, so the override in Client
  // repeats the same empty options, and the two must stay equal.
  virtual runtime::CallResult<ArchiveInboxPackagesOK> ArchiveInboxPackages(
      const ArchiveInboxPackagesParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetTeamPortalPackagesOK> GetTeamPortalPackages(
      const GetTeamPortalPackagesParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  // Not const, unlike the operations, so code that holds a const service can send requests but
  // cannot swap the transport.
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
  virtual runtime::CallResult<UnarchiveInboxPackagesOK> UnarchiveInboxPackages(
      const UnarchiveInboxPackagesParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
};

// The transport, formats and answer limit go to the ServiceClient base; this class adds no data
// members of its own.
class Client final : public ClientService, public runtime::ServiceClient {
 public:
  // Its answers hold listings.
  Client(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats)
      : ServiceClient(std::move(transport), formats, runtime::kListingAnswerLimit) {}

  runtime::CallResult<ArchiveInboxPackagesOK> ArchiveInboxPackages(
      const ArchiveInboxPackagesParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<GetTeamPortalPackagesOK> GetTeamPortalPackages(
      const GetTeamPortalPackagesParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
  runtime::CallResult<UnarchiveInboxPackagesOK> UnarchiveInboxPackages(
      const UnarchiveInboxPackagesParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::team_portal_packages
