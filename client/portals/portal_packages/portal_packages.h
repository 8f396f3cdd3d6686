/*
 * Declares five operations on the packages of one portal: create, list, archive, unarchive and
 * request an upload. Each has a params struct, a table that maps its members to path, body or
 * query parameters, and an OperationInfo that carries the route and the table. Client feeds these
 * constants to runtime::Call and gets its transport handling from ServiceClient, while
 * ClientService is the interface callers hold. Params and answers are separate types per
 * operation, even where their fields are the same, so handing unarchive params to the archive
 * method fails to compile.
 */
#pragma once

// The packages that senders deliver to a portal, under /v1/portals/{portalId}/packages.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/runtime/runtime.h"
#include "client/records/portals/archive_package_criteria.h"
#include "client/records/portals/archived_package.h"
#include "client/records/portals/portal_package.h"
#include "client/records/portals/portal_upload_request.h"

namespace vusk::client::portal_packages {

struct ArchivePortalPackagesParams : runtime::Params {
  // Starts out unset, which isn't the same as criteria with no conditions; set it before the call,
  // as it is the request body.
  std::optional<client::records::ArchivePackageCriteria> Criteria;
  std::string PortalID;
};
// Entries are bound by member pointer, not by position in the struct; the path entry's string has
// to equal the placeholder in the route.
inline constexpr runtime::ParamDecl kArchivePortalPackagesParams[] = {
    runtime::Body<&ArchivePortalPackagesParams::Criteria>("criteria"),
    runtime::Path<&ArchivePortalPackagesParams::PortalID>("portalId"),
};
// For portal "p1" the route is PUT /v1/portals/p1/packages/archive; kUnarchivePortalPackages
// differs in the last segment.
inline constexpr runtime::OperationInfo kArchivePortalPackages{
    "archivePortalPackages", "PUT", "/v1/portals/{portalId}/packages/archive", kArchivePortalPackagesParams};
using ArchivePortalPackagesOK =
    runtime::Answer<kArchivePortalPackages, 200, client::records::ArchivedPackage>;
using ArchivePortalPackagesDefault = runtime::Default<kArchivePortalPackages>;

struct CreatePortalPackageParams : runtime::Params {
  // The same record type goes out as the body and comes back in the 201 answer, so a change to
  // PortalPackage touches both directions and the listing too.
  std::optional<client::records::PortalPackage> Package;
  std::string PortalID;
};
inline constexpr runtime::ParamDecl kCreatePortalPackageParams[] = {
    runtime::Body<&CreatePortalPackageParams::Package>("package"),
    runtime::Path<&CreatePortalPackageParams::PortalID>("portalId"),
};
inline constexpr runtime::OperationInfo kCreatePortalPackage{
    "createPortalPackage", "POST", "/v1/portals/{portalId}/packages", kCreatePortalPackageParams};
using CreatePortalPackageCreated = runtime::Answer<kCreatePortalPackage, 201, client::records::PortalPackage>;
using CreatePortalPackageDefault = runtime::Default<kCreatePortalPackage>;

struct CreatePortalUploadRequestParams : runtime::Params {
  std::string PortalID;
  // The body of the request; the 204 answer declared below has no record, so nothing about the
  // upload comes back in it.
  std::optional<client::records::PortalUploadRequest> UploadRequest;
};
inline constexpr runtime::ParamDecl kCreatePortalUploadRequestParams[] = {
    runtime::Path<&CreatePortalUploadRequestParams::PortalID>("portalId"),
    runtime::Body<&CreatePortalUploadRequestParams::UploadRequest>("uploadRequest"),
};
// The route lies below the one kCreatePortalPackage posts to, so dropping the last segment would
// turn this into a package creation.
inline constexpr runtime::OperationInfo kCreatePortalUploadRequest{
    "createPortalUploadRequest", "POST", "/v1/portals/{portalId}/packages/request_upload",
    kCreatePortalUploadRequestParams};
using CreatePortalUploadRequestNoContent = runtime::Answer<kCreatePortalUploadRequest, 204>;
using CreatePortalUploadRequestDefault = runtime::Default<kCreatePortalUploadRequest>;

// Filters for the listing. The four numbers are optionals so that a filter left out differs from
// one set to 0: Archived = 0 has a value, an untouched Archived has none.
struct GetPortalPackagesParams : runtime::Params {
  std::optional<int64_t> Archived;
  std::optional<int64_t> Expired;
  std::optional<int64_t> Finalized;
  // Hides the free function New inside this struct's scope only; outside it, New still makes a
  // client.
  std::optional<int64_t> New;
  std::string PortalID;
};
// Four query entries and one path entry; a new filter needs both a member above and an entry here.
inline constexpr runtime::ParamDecl kGetPortalPackagesParams[] = {
    runtime::Query<&GetPortalPackagesParams::Archived>("archived"),
    runtime::Query<&GetPortalPackagesParams::Expired>("expired"),
    runtime::Query<&GetPortalPackagesParams::Finalized>("finalized"),
    runtime::Query<&GetPortalPackagesParams::New>("new"),
    runtime::Path<&GetPortalPackagesParams::PortalID>("portalId"),
};
// Shares its path with kCreatePortalPackage and is told apart by GET. The answer is a vector of
// optionals, so test each element before reading it, even when the vector isn't empty.
inline constexpr runtime::OperationInfo kGetPortalPackages{
    "getPortalPackages", "GET", "/v1/portals/{portalId}/packages", kGetPortalPackagesParams};
using GetPortalPackagesOK =
    runtime::Answer<kGetPortalPackages, 200, std::vector<std::optional<client::records::PortalPackage>>>;
using GetPortalPackagesDefault = runtime::Default<kGetPortalPackages>;

struct UnarchivePortalPackagesParams : runtime::Params {
  std::optional<client::records::ArchivePackageCriteria> Criteria;
  std::string PortalID;
};
inline constexpr runtime::ParamDecl kUnarchivePortalPackagesParams[] = {
    runtime::Body<&UnarchivePortalPackagesParams::Criteria>("criteria"),
    runtime::Path<&UnarchivePortalPackagesParams::PortalID>("portalId"),
};
inline constexpr runtime::OperationInfo kUnarchivePortalPackages{"unarchivePortalPackages", "PUT",
                                                                 "/v1/portals/{portalId}/packages/unarchive",
                                                                 kUnarchivePortalPackagesParams};
using UnarchivePortalPackagesOK =
    runtime::Answer<kUnarchivePortalPackages, 200, client::records::ArchivedPackage>;
using UnarchivePortalPackagesDefault = runtime::Default<kUnarchivePortalPackages>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  virtual ~ClientService() = default;
  virtual runtime::CallResult<ArchivePortalPackagesOK> ArchivePortalPackages(
      const ArchivePortalPackagesParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<CreatePortalPackageCreated> CreatePortalPackage(
      const CreatePortalPackageParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<CreatePortalUploadRequestNoContent> CreatePortalUploadRequest(
      const CreatePortalUploadRequestParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetPortalPackagesOK> GetPortalPackages(
      const GetPortalPackagesParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
  virtual runtime::CallResult<UnarchivePortalPackagesOK> UnarchivePortalPackages(
      const UnarchivePortalPackagesParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
};

// Unlike a client that inherits ServiceClient's constructors, it declares its own, in order to fix
// the answer limit; New depends on that two-argument form.
class Client final : public ClientService, public runtime::ServiceClient {
 public:
  // Its answers hold listings.
  Client(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats)
      : ServiceClient(std::move(transport), formats, runtime::kListingAnswerLimit) {}

  runtime::CallResult<ArchivePortalPackagesOK> ArchivePortalPackages(
      const ArchivePortalPackagesParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<CreatePortalPackageCreated> CreatePortalPackage(
      const CreatePortalPackageParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<CreatePortalUploadRequestNoContent> CreatePortalUploadRequest(
      const CreatePortalUploadRequestParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<GetPortalPackagesOK> GetPortalPackages(
      const GetPortalPackagesParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
  runtime::CallResult<UnarchivePortalPackagesOK> UnarchivePortalPackages(
      const UnarchivePortalPackagesParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::portal_packages
