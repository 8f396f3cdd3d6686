/*
 * Describes the operations on a team's packages as constexpr data and offers them through an
 * interface and a client. Each operation has a parameter struct, a table that sends members to
 * path, query or body, an OperationInfo and the answer types derived from it; they build on each
 * other in that order. The team ID is part of every path here, and two operations need a package
 * ID as well. Unlike a client with inherited constructors, this one fixes its own answer limit,
 * because a listing can be long.
 */
#pragma once

// The packages a team sends: create one, read one (short and full form), list them, archive and
// unarchive them by expiry range.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/runtime/runtime.h"
#include "client/records/files/full_package.h"
#include "client/records/files/sent_package.h"
#include "client/records/files/team_package.h"
#include "client/records/portals/archive_package_criteria.h"
#include "client/records/portals/archived_package.h"

namespace vusk::client::team_packages {

struct ArchiveTeamPackagesParams : runtime::Params {
  // One criteria record selects the packages, and the same type is used for unarchiving. It is
  // optional, so a call without criteria can be expressed; what the server then does is not
  // decided here.
  std::optional<client::records::ArchivePackageCriteria> Criteria;
  std::string TeamID;
};
// The criteria form the request body, while TeamID fills {teamId}: with "t1" the path is
// /v1/teams/t1/packages/archive.
inline constexpr runtime::ParamDecl kArchiveTeamPackagesParams[] = {
    runtime::Body<&ArchiveTeamPackagesParams::Criteria>("criteria"),
    runtime::Path<&ArchiveTeamPackagesParams::TeamID>("teamId"),
};
// Answers 200 with a record, unlike the archiving of a single package, which answers 204 with
// nothing to read.
inline constexpr runtime::OperationInfo kArchiveTeamPackages{
    "archiveTeamPackages", "PUT", "/v1/teams/{teamId}/packages/archive", kArchiveTeamPackagesParams};
using ArchiveTeamPackagesOK = runtime::Answer<kArchiveTeamPackages, 200, client::records::ArchivedPackage>;
using ArchiveTeamPackagesDefault = runtime::Default<kArchiveTeamPackages>;

struct CreateTeamPackageParams : runtime::Params {
  std::optional<client::records::TeamPackage> Package;
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kCreateTeamPackageParams[] = {
    runtime::Body<&CreateTeamPackageParams::Package>("package"),
    runtime::Path<&CreateTeamPackageParams::TeamID>("teamId"),
};
// Its success status is 201, not 200, and the status is part of the answer type. The same path
// with GET is the listing, kGetTeamPackages.
inline constexpr runtime::OperationInfo kCreateTeamPackage{
    "createTeamPackage", "POST", "/v1/teams/{teamId}/packages", kCreateTeamPackageParams};
using CreateTeamPackageCreated = runtime::Answer<kCreateTeamPackage, 201, client::records::TeamPackage>;
using CreateTeamPackageDefault = runtime::Default<kCreateTeamPackage>;

// Both IDs are plain strings of the same type, so the compiler does not notice if a caller swaps
// them. Assigning them by member name avoids relying on the declaration order, which puts the
// package before the team.
struct GetTeamFullPackageParams : runtime::Params {
  std::string PackageID;
  std::string TeamID;
};
// The order here is the reverse of the order in the path, which does no harm because each value is
// placed by the name of its placeholder.
inline constexpr runtime::ParamDecl kGetTeamFullPackageParams[] = {
    runtime::Path<&GetTeamFullPackageParams::PackageID>("packageId"),
    runtime::Path<&GetTeamFullPackageParams::TeamID>("teamId"),
};
// Differs from kGetTeamPackage in the version segment of the path. With team "t1" and package "p2"
// this one reads /v1.1/teams/t1/packages/p2, the other /v1/teams/t1/packages/p2, and the records
// they answer with are different types.
inline constexpr runtime::OperationInfo kGetTeamFullPackage{
    "getTeamFullPackage", "GET", "/v1.1/teams/{teamId}/packages/{packageId}", kGetTeamFullPackageParams};
using GetTeamFullPackageOK = runtime::Answer<kGetTeamFullPackage, 200, client::records::FullPackage>;
using GetTeamFullPackageDefault = runtime::Default<kGetTeamFullPackage>;

struct GetTeamPackageParams : runtime::Params {
  std::string PackageID;
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kGetTeamPackageParams[] = {
    runtime::Path<&GetTeamPackageParams::PackageID>("packageId"),
    runtime::Path<&GetTeamPackageParams::TeamID>("teamId"),
};
// Must stay on /v1: the answer built from it expects a SentPackage, where the /v1.1 path is
// declared with a FullPackage.
inline constexpr runtime::OperationInfo kGetTeamPackage{
    "getTeamPackage", "GET", "/v1/teams/{teamId}/packages/{packageId}", kGetTeamPackageParams};
using GetTeamPackageOK = runtime::Answer<kGetTeamPackage, 200, client::records::SentPackage>;
using GetTeamPackageDefault = runtime::Default<kGetTeamPackage>;

struct GetTeamPackagesParams : runtime::Params {
  // The four filters are optional integers, not booleans. An optional that holds 0 is set and
  // differs from one that was left empty, so clear a filter with nullopt and not with 0.
  std::optional<int64_t> Archived;
  std::optional<int64_t> Expired;
  std::optional<int64_t> Finalized;
  std::optional<int64_t> New;
  std::string TeamID;
};
// Filters go into the query string under the lower-case names given here, and TeamID goes into the
// path. A filter added to the struct needs an entry in this table to be part of the operation.
inline constexpr runtime::ParamDecl kGetTeamPackagesParams[] = {
    runtime::Query<&GetTeamPackagesParams::Archived>("archived"),
    runtime::Query<&GetTeamPackagesParams::Expired>("expired"),
    runtime::Query<&GetTeamPackagesParams::Finalized>("finalized"),
    runtime::Query<&GetTeamPackagesParams::New>("new"),
    runtime::Path<&GetTeamPackagesParams::TeamID>("teamId"),
};
// The answer is a vector whose elements are optional, so a list can contain an element without a
// record. This is the unpaged listing; it has no limit or page parameter.
inline constexpr runtime::OperationInfo kGetTeamPackages{
    "getTeamPackages", "GET", "/v1/teams/{teamId}/packages", kGetTeamPackagesParams};
using GetTeamPackagesOK =
    runtime::Answer<kGetTeamPackages, 200, std::vector<std::optional<client::records::SentPackage>>>;
using GetTeamPackagesDefault = runtime::Default<kGetTeamPackages>;

struct UnarchiveTeamPackagesParams : runtime::Params {
  std::optional<client::records::ArchivePackageCriteria> Criteria;
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kUnarchiveTeamPackagesParams[] = {
    runtime::Body<&UnarchiveTeamPackagesParams::Criteria>("criteria"),
    runtime::Path<&UnarchiveTeamPackagesParams::TeamID>("teamId"),
};
// The counterpart of kArchiveTeamPackages: same verb, body type and answer record, with another
// last path segment. The answer types still differ, since the operation is part of them.
inline constexpr runtime::OperationInfo kUnarchiveTeamPackages{
    "unarchiveTeamPackages", "PUT", "/v1/teams/{teamId}/packages/unarchive", kUnarchiveTeamPackagesParams};
using UnarchiveTeamPackagesOK =
    runtime::Answer<kUnarchiveTeamPackages, 200, client::records::ArchivedPackage>;
using UnarchiveTeamPackagesDefault = runtime::Default<kUnarchiveTeamPackages>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  virtual ~ClientService() = default;
  // Params is passed by pointer, while auth is a reference and has to be supplied. The default for
  // options must match the one on the override, as it is chosen by the static type of the object.
  virtual runtime::CallResult<ArchiveTeamPackagesOK> ArchiveTeamPackages(
      const ArchiveTeamPackagesParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<CreateTeamPackageCreated> CreateTeamPackage(
      const CreateTeamPackageParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetTeamFullPackageOK> GetTeamFullPackage(
      const GetTeamFullPackageParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetTeamPackageOK> GetTeamPackage(
      const GetTeamPackageParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetTeamPackagesOK> GetTeamPackages(
      const GetTeamPackagesParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
  virtual runtime::CallResult<UnarchiveTeamPackagesOK> UnarchiveTeamPackages(
      const UnarchiveTeamPackagesParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
};

// Declares its own constructor where a plain client would inherit those of ServiceClient. The
// listing limit is thus applied to every instance, whichever operation it is used for, and callers
// of the constructor cannot leave it out.
class Client final : public ClientService, public runtime::ServiceClient {
 public:
  // Its answers hold listings.
  Client(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats)
      : ServiceClient(std::move(transport), formats, runtime::kListingAnswerLimit) {}

  runtime::CallResult<ArchiveTeamPackagesOK> ArchiveTeamPackages(
      const ArchiveTeamPackagesParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<CreateTeamPackageCreated> CreateTeamPackage(
      const CreateTeamPackageParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<GetTeamFullPackageOK> GetTeamFullPackage(
      const GetTeamFullPackageParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<GetTeamPackageOK> GetTeamPackage(const GetTeamPackageParams* params,
                                                       const runtime::AuthHeaderWriter& auth,
                                                       const runtime::Options& options = {}) const override;
  runtime::CallResult<GetTeamPackagesOK> GetTeamPackages(const GetTeamPackagesParams* params,
                                                         const runtime::AuthHeaderWriter& auth,
                                                         const runtime::Options& options = {}) const override;
  // The pointer arrives by value and is moved on, so the setter adds no second copy of its own.
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
  runtime::CallResult<UnarchiveTeamPackagesOK> UnarchiveTeamPackages(
      const UnarchiveTeamPackagesParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::team_packages
