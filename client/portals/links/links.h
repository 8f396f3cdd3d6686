#pragma once

// A package's share links: the sender's side under /v1/packages/{packageId}/links with a package
// credential, the recipient's side under /v1/links/{linkId} with none.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/runtime/runtime.h"
#include "client/records/portals/link.h"
#include "client/records/portals/package_link.h"
#include "client/records/portals/update_package_link.h"

namespace vusk::client::links {

// The body of NotifyLinkDownloaded, always sent ({} without a secret).
struct NotifyLinkDownloadedBody {
  std::string Secret{};
  VUSK_CLOUD_INLINE_BODY(NotifyLinkDownloadedBody, "notifyDownloaded")
};

struct CreatePackageLinkParams : runtime::Params {
  std::optional<client::records::PackageLink> Link;
  std::string PackageID;
};
inline constexpr runtime::ParamDecl kCreatePackageLinkParams[] = {
    runtime::Body<&CreatePackageLinkParams::Link>("link"),
    runtime::Path<&CreatePackageLinkParams::PackageID>("packageId"),
};
inline constexpr runtime::OperationInfo kCreatePackageLink{
    "createPackageLink", "POST", "/v1/packages/{packageId}/links", kCreatePackageLinkParams};
using CreatePackageLinkCreated = runtime::Answer<kCreatePackageLink, 201, client::records::PackageLink>;
using CreatePackageLinkDefault = runtime::Default<kCreatePackageLink>;

struct DeletePackageLinkParams : runtime::Params {
  std::string LinkID;
  std::string PackageID;
};
inline constexpr runtime::ParamDecl kDeletePackageLinkParams[] = {
    runtime::Path<&DeletePackageLinkParams::LinkID>("linkId"),
    runtime::Path<&DeletePackageLinkParams::PackageID>("packageId"),
};
inline constexpr runtime::OperationInfo kDeletePackageLink{
    "deletePackageLink", "DELETE", "/v1/packages/{packageId}/links/{linkId}", kDeletePackageLinkParams};
using DeletePackageLinkNoContent = runtime::Answer<kDeletePackageLink, 204>;
using DeletePackageLinkDefault = runtime::Default<kDeletePackageLink>;

struct GetLinkParams : runtime::Params {
  std::optional<std::string> XLinkPassword;
  std::string LinkID;
  std::optional<std::string> Secret;
};
inline constexpr runtime::ParamDecl kGetLinkParams[] = {
    runtime::Header<&GetLinkParams::XLinkPassword>("X-Link-Password"),
    runtime::Path<&GetLinkParams::LinkID>("linkId"),
    runtime::Query<&GetLinkParams::Secret>("secret"),
};
inline constexpr runtime::OperationInfo kGetLink{"getLink", "GET", "/v1/links/{linkId}", kGetLinkParams,
                                                 false};
using GetLinkOK = runtime::Answer<kGetLink, 200, client::records::Link>;
using GetLinkRequestProcessed = runtime::Answer<kGetLink, 203, client::records::Link>;
using GetLinkDefault = runtime::Default<kGetLink>;

struct GetPackageLinksParams : runtime::Params {
  std::string PackageID;
};
inline constexpr runtime::ParamDecl kGetPackageLinksParams[] = {
    runtime::Path<&GetPackageLinksParams::PackageID>("packageId"),
};
inline constexpr runtime::OperationInfo kGetPackageLinks{
    "getPackageLinks", "GET", "/v1/packages/{packageId}/links", kGetPackageLinksParams};
using GetPackageLinksOK =
    runtime::Answer<kGetPackageLinks, 200, std::vector<std::optional<client::records::PackageLink>>>;
using GetPackageLinksDefault = runtime::Default<kGetPackageLinks>;

struct NotifyLinkDownloadedParams : runtime::Params {
  std::optional<std::string> XLinkPassword;
  std::string LinkID;
  NotifyLinkDownloadedBody NotifyDownloaded;
};
inline constexpr runtime::ParamDecl kNotifyLinkDownloadedParams[] = {
    runtime::Header<&NotifyLinkDownloadedParams::XLinkPassword>("X-Link-Password"),
    runtime::Path<&NotifyLinkDownloadedParams::LinkID>("linkId"),
    runtime::Body<&NotifyLinkDownloadedParams::NotifyDownloaded>("notifyDownloaded"),
};
inline constexpr runtime::OperationInfo kNotifyLinkDownloaded{
    "notifyLinkDownloaded", "PUT", "/v1/links/{linkId}/complete", kNotifyLinkDownloadedParams, false};
using NotifyLinkDownloadedNoContent = runtime::Answer<kNotifyLinkDownloaded, 204>;
using NotifyLinkDownloadedDefault = runtime::Default<kNotifyLinkDownloaded>;

struct ResendPackageLinkParams : runtime::Params {
  std::string LinkID;
  std::string PackageID;
};
inline constexpr runtime::ParamDecl kResendPackageLinkParams[] = {
    runtime::Path<&ResendPackageLinkParams::LinkID>("linkId"),
    runtime::Path<&ResendPackageLinkParams::PackageID>("packageId"),
};
inline constexpr runtime::OperationInfo kResendPackageLink{
    "resendPackageLink", "POST", "/v1/packages/{packageId}/links/{linkId}/resend", kResendPackageLinkParams};
using ResendPackageLinkNoContent = runtime::Answer<kResendPackageLink, 204>;
using ResendPackageLinkDefault = runtime::Default<kResendPackageLink>;

struct UpdatePackageLinkParams : runtime::Params {
  std::optional<client::records::UpdatePackageLink> Link;
  std::string LinkID;
  std::string PackageID;
};
inline constexpr runtime::ParamDecl kUpdatePackageLinkParams[] = {
    runtime::Body<&UpdatePackageLinkParams::Link>("link"),
    runtime::Path<&UpdatePackageLinkParams::LinkID>("linkId"),
    runtime::Path<&UpdatePackageLinkParams::PackageID>("packageId"),
};
inline constexpr runtime::OperationInfo kUpdatePackageLink{
    "updatePackageLink", "POST", "/v1/packages/{packageId}/links/{linkId}", kUpdatePackageLinkParams};
using UpdatePackageLinkOK = runtime::Answer<kUpdatePackageLink, 200, client::records::PackageLink>;
using UpdatePackageLinkDefault = runtime::Default<kUpdatePackageLink>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  virtual ~ClientService() = default;
  virtual runtime::CallResult<CreatePackageLinkCreated> CreatePackageLink(
      const CreatePackageLinkParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<DeletePackageLinkNoContent> DeletePackageLink(
      const DeletePackageLinkParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult2<GetLinkOK, GetLinkRequestProcessed> GetLink(
      const GetLinkParams* params, const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetPackageLinksOK> GetPackageLinks(
      const GetPackageLinksParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<NotifyLinkDownloadedNoContent> NotifyLinkDownloaded(
      const NotifyLinkDownloadedParams* params, const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<ResendPackageLinkNoContent> ResendPackageLink(
      const ResendPackageLinkParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
  virtual runtime::CallResult<UpdatePackageLinkOK> UpdatePackageLink(
      const UpdatePackageLinkParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
};

class Client final : public ClientService, public runtime::ServiceClient {
 public:
  // Its answers hold listings.
  Client(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats)
      : ServiceClient(std::move(transport), formats, runtime::kListingAnswerLimit) {}

  runtime::CallResult<CreatePackageLinkCreated> CreatePackageLink(
      const CreatePackageLinkParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<DeletePackageLinkNoContent> DeletePackageLink(
      const DeletePackageLinkParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult2<GetLinkOK, GetLinkRequestProcessed> GetLink(
      const GetLinkParams* params, const runtime::Options& options = {}) const override;
  runtime::CallResult<GetPackageLinksOK> GetPackageLinks(const GetPackageLinksParams* params,
                                                         const runtime::AuthHeaderWriter& auth,
                                                         const runtime::Options& options = {}) const override;
  runtime::CallResult<NotifyLinkDownloadedNoContent> NotifyLinkDownloaded(
      const NotifyLinkDownloadedParams* params, const runtime::Options& options = {}) const override;
  runtime::CallResult<ResendPackageLinkNoContent> ResendPackageLink(
      const ResendPackageLinkParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
  runtime::CallResult<UpdatePackageLinkOK> UpdatePackageLink(
      const UpdatePackageLinkParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::links
