/*
 * Declares the package operations as data and puts an interface and a concrete client over them.
 * For an operation, a parameter struct holds the caller's values, a table says which member goes
 * into the path and which is the body, and an OperationInfo joins that table to an id, a verb and
 * a path. The answer types are built from the OperationInfo, so the order struct, table, info,
 * answers has to be kept. A caller fills the struct, passes its address with an auth writer to the
 * service, and gets a CallResult of that operation's answer type.
 */
#pragma once

// The backend's package resource: read, change, finalise, archive, unarchive and delete one
// package, and have a zip archive of it built.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/runtime/runtime.h"
#include "client/records/files/finalize_package.h"
#include "client/records/files/package.h"
#include "client/records/files/package_zip_attributes.h"

namespace vusk::client::packages {

// The body of UpdatePackageExpiry: only the keys that are set are written.
struct UpdatePackageExpiryBody {
  // Unset and false are separate states: with Expiry unset and UnlimitedStorage set to false, the
  // body has one key, unlimited_storage, with the value false.
  std::optional<base::Time> Expiry{};
  std::optional<bool> UnlimitedStorage{};
  VUSK_CLOUD_INLINE_BODY(UpdatePackageExpiryBody, "package")
};

// The base carries the per-call settings, such as time-out and context; the ID is the one value
// this struct adds. It is a plain string, so an ID that was forgotten is an empty string, and the
// compiler does not notice.
struct ArchivePackageParams : runtime::Params {
  std::string PackageID;
};
// The string must equal the placeholder in the operation's path, and the template argument picks
// the member that supplies it. With PackageID "p1" the path becomes /v1/packages/p1/archive.
inline constexpr runtime::ParamDecl kArchivePackageParams[] = {
    runtime::Path<&ArchivePackageParams::PackageID>("packageId"),
};
// Refers to the table above, which therefore has to be declared first. Being inline constexpr, the
// info can be a template argument of the answer types and is one object across all translation
// units.
inline constexpr runtime::OperationInfo kArchivePackage{
    "archivePackage", "PUT", "/v1/packages/{packageId}/archive", kArchivePackageParams};
using ArchivePackageNoContent = runtime::Answer<kArchivePackage, 204>;
using ArchivePackageDefault = runtime::Default<kArchivePackage>;

struct DeletePackageParams : runtime::Params {
  std::string PackageID;
};
inline constexpr runtime::ParamDecl kDeletePackageParams[] = {
    runtime::Path<&DeletePackageParams::PackageID>("packageId"),
};
// Shares its path with kGetPackage and kUpdatePackage. The verb alone tells the three apart, so a
// wrong verb here would reach another operation on the same package.
inline constexpr runtime::OperationInfo kDeletePackage{"deletePackage", "DELETE", "/v1/packages/{packageId}",
                                                       kDeletePackageParams};
using DeletePackageNoContent = runtime::Answer<kDeletePackage, 204>;
using DeletePackageDefault = runtime::Default<kDeletePackage>;

struct DispatchZipCreationParams : runtime::Params {
  std::string PackageID;
  // Optional, so that a call without attributes can be expressed; nullopt is a different state
  // from a record that is present but has nothing filled in.
  std::optional<client::records::PackageZipAttributes> ZipAttributes;
};
// One value goes into the path and the other becomes the request body. The name "zipAttributes"
// therefore matches no placeholder, while "packageId" must.
inline constexpr runtime::ParamDecl kDispatchZipCreationParams[] = {
    runtime::Path<&DispatchZipCreationParams::PackageID>("packageId"),
    runtime::Body<&DispatchZipCreationParams::ZipAttributes>("zipAttributes"),
};
// The 204 answer built from this names no record, so the archive itself is not part of the result.
inline constexpr runtime::OperationInfo kDispatchZipCreation{
    "dispatchZipCreation", "POST", "/v1/packages/{packageId}/zip", kDispatchZipCreationParams};
using DispatchZipCreationNoContent = runtime::Answer<kDispatchZipCreation, 204>;
using DispatchZipCreationDefault = runtime::Default<kDispatchZipCreation>;

struct FinalizePackageParams : runtime::Params {
  std::optional<client::records::FinalizePackage> Package;
  std::string PackageID;
};
// Entries bind by member pointer, so their order does not decide which value goes where; swapping
// the two lines would not swap body and path.
inline constexpr runtime::ParamDecl kFinalizePackageParams[] = {
    runtime::Body<&FinalizePackageParams::Package>("package"),
    runtime::Path<&FinalizePackageParams::PackageID>("packageId"),
};
inline constexpr runtime::OperationInfo kFinalizePackage{
    "finalizePackage", "POST", "/v1/packages/{packageId}/finalize", kFinalizePackageParams};
using FinalizePackageNoContent = runtime::Answer<kFinalizePackage, 204>;
using FinalizePackageDefault = runtime::Default<kFinalizePackage>;

struct GetPackageParams : runtime::Params {
  std::string PackageID;
};
inline constexpr runtime::ParamDecl kGetPackageParams[] = {
    runtime::Path<&GetPackageParams::PackageID>("packageId"),
};
// Its 200 answer names a record type as third argument, which is the payload the caller receives;
// the 204 answers in this header have none.
inline constexpr runtime::OperationInfo kGetPackage{"getPackage", "GET", "/v1/packages/{packageId}",
                                                    kGetPackageParams};
using GetPackageOK = runtime::Answer<kGetPackage, 200, client::records::Package>;
using GetPackageDefault = runtime::Default<kGetPackage>;

struct UnarchivePackageParams : runtime::Params {
  std::string PackageID;
};
inline constexpr runtime::ParamDecl kUnarchivePackageParams[] = {
    runtime::Path<&UnarchivePackageParams::PackageID>("packageId"),
};
// Differs from kArchivePackage in the id and the last path segment. Both succeed with 204, yet
// their answer types stay distinct because the operation is itself a template argument, so one
// result cannot be passed where the other is expected.
inline constexpr runtime::OperationInfo kUnarchivePackage{
    "unarchivePackage", "PUT", "/v1/packages/{packageId}/unarchive", kUnarchivePackageParams};
using UnarchivePackageNoContent = runtime::Answer<kUnarchivePackage, 204>;
using UnarchivePackageDefault = runtime::Default<kUnarchivePackage>;

struct UpdatePackageParams : runtime::Params {
  // The same record type goes out as the body and comes back in the 200 answer. The operation
  // takes its parameters as const, so the returned state is in the result and this member keeps
  // what the caller put in.
  std::optional<client::records::Package> Package;
  std::string PackageID;
};
inline constexpr runtime::ParamDecl kUpdatePackageParams[] = {
    runtime::Body<&UpdatePackageParams::Package>("package"),
    runtime::Path<&UpdatePackageParams::PackageID>("packageId"),
};
inline constexpr runtime::OperationInfo kUpdatePackage{"updatePackage", "PUT", "/v1/packages/{packageId}",
                                                       kUpdatePackageParams};
using UpdatePackageOK = runtime::Answer<kUpdatePackage, 200, client::records::Package>;
using UpdatePackageDefault = runtime::Default<kUpdatePackage>;

struct UpdatePackageExpiryParams : runtime::Params {
  // Held directly, where the other bodies in this header are optional. A body object therefore
  // exists even if the caller sets nothing, and then neither of its keys is written.
  UpdatePackageExpiryBody Package;
  std::string PackageID;
};
inline constexpr runtime::ParamDecl kUpdatePackageExpiryParams[] = {
    runtime::Body<&UpdatePackageExpiryParams::Package>("package"),
    runtime::Path<&UpdatePackageExpiryParams::PackageID>("packageId"),
};
// Has its own path below the package, which keeps it apart from kUpdatePackage although both use
// PUT and both answer 200 with the package record.
inline constexpr runtime::OperationInfo kUpdatePackageExpiry{
    "updatePackageExpiry", "PUT", "/v1/packages/{packageId}/expiry", kUpdatePackageExpiryParams};
using UpdatePackageExpiryOK = runtime::Answer<kUpdatePackageExpiry, 200, client::records::Package>;
using UpdatePackageExpiryDefault = runtime::Default<kUpdatePackageExpiry>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  // Virtual, so an implementation can be destroyed through a pointer to this interface.
  virtual ~ClientService() = default;
  // The default for options is repeated on the override in Client. C++ takes default arguments
  // from the static type of the object, so the two must agree, or a call through the interface
  // would differ from the same call on the client.
  virtual runtime::CallResult<ArchivePackageNoContent> ArchivePackage(
      const ArchivePackageParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<DeletePackageNoContent> DeletePackage(
      const DeletePackageParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<DispatchZipCreationNoContent> DispatchZipCreation(
      const DispatchZipCreationParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<FinalizePackageNoContent> FinalizePackage(
      const FinalizePackageParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetPackageOK> GetPackage(const GetPackageParams* params,
                                                       const runtime::AuthHeaderWriter& auth,
                                                       const runtime::Options& options = {}) const = 0;
  // Not const, unlike the operations: whoever holds a const service can make calls but cannot
  // change the transport beneath them.
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
  virtual runtime::CallResult<UnarchivePackageNoContent> UnarchivePackage(
      const UnarchivePackageParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<UpdatePackageOK> UpdatePackage(const UpdatePackageParams* params,
                                                             const runtime::AuthHeaderWriter& auth,
                                                             const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<UpdatePackageExpiryOK> UpdatePackageExpiry(
      const UpdatePackageExpiryParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
};

// Joins the interface to the runtime: ServiceClient supplies the constructors and
// ReplaceTransport, and the overrides hand *this to runtime::Call. The class is final, so another
// implementation, such as a test double, derives from ClientService instead.
class Client final : public ClientService, public runtime::ServiceClient {
 public:
  using ServiceClient::ServiceClient;

  runtime::CallResult<ArchivePackageNoContent> ArchivePackage(
      const ArchivePackageParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<DeletePackageNoContent> DeletePackage(
      const DeletePackageParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<DispatchZipCreationNoContent> DispatchZipCreation(
      const DispatchZipCreationParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<FinalizePackageNoContent> FinalizePackage(
      const FinalizePackageParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<GetPackageOK> GetPackage(const GetPackageParams* params,
                                               const runtime::AuthHeaderWriter& auth,
                                               const runtime::Options& options = {}) const override;
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
  runtime::CallResult<UnarchivePackageNoContent> UnarchivePackage(
      const UnarchivePackageParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<UpdatePackageOK> UpdatePackage(const UpdatePackageParams* params,
                                                     const runtime::AuthHeaderWriter& auth,
                                                     const runtime::Options& options = {}) const override;
  runtime::CallResult<UpdatePackageExpiryOK> UpdatePackageExpiry(
      const UpdatePackageExpiryParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::packages
