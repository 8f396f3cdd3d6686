#include "client/portals/links/links.h"

#include "pkg/jsonmodel/fields.h"

namespace vusk::client::links {

namespace {
constexpr jsonmodel::Field kNotifyLinkDownloadedBodyFields[] = {
    jsonmodel::F<&NotifyLinkDownloadedBody::Secret>("secret", jsonmodel::Optional()),
};
}  // namespace

VUSK_JSON_RECORD_DEFINE(NotifyLinkDownloadedBody, kNotifyLinkDownloadedBodyFields, .inline_schema = true)

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<CreatePackageLinkCreated> Client::CreatePackageLink(
    const CreatePackageLinkParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  return runtime::Call<CreatePackageLinkDefault, CreatePackageLinkCreated>(*this, kCreatePackageLink, params,
                                                                           &auth, options);
}

runtime::CallResult<DeletePackageLinkNoContent> Client::DeletePackageLink(
    const DeletePackageLinkParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  return runtime::Call<DeletePackageLinkDefault, DeletePackageLinkNoContent>(*this, kDeletePackageLink,
                                                                             params, &auth, options);
}

runtime::CallResult2<GetLinkOK, GetLinkRequestProcessed> Client::GetLink(
    const GetLinkParams* params, const runtime::Options& options) const {
  return runtime::Call2<GetLinkDefault, GetLinkOK, GetLinkRequestProcessed>(*this, kGetLink, params, nullptr,
                                                                            options);
}

runtime::CallResult<GetPackageLinksOK> Client::GetPackageLinks(const GetPackageLinksParams* params,
                                                               const runtime::AuthHeaderWriter& auth,
                                                               const runtime::Options& options) const {
  return runtime::Call<GetPackageLinksDefault, GetPackageLinksOK>(*this, kGetPackageLinks, params, &auth,
                                                                  options);
}

runtime::CallResult<NotifyLinkDownloadedNoContent> Client::NotifyLinkDownloaded(
    const NotifyLinkDownloadedParams* params, const runtime::Options& options) const {
  return runtime::Call<NotifyLinkDownloadedDefault, NotifyLinkDownloadedNoContent>(
      *this, kNotifyLinkDownloaded, params, nullptr, options);
}

runtime::CallResult<ResendPackageLinkNoContent> Client::ResendPackageLink(
    const ResendPackageLinkParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  return runtime::Call<ResendPackageLinkDefault, ResendPackageLinkNoContent>(*this, kResendPackageLink,
                                                                             params, &auth, options);
}

runtime::CallResult<UpdatePackageLinkOK> Client::UpdatePackageLink(const UpdatePackageLinkParams* params,
                                                                   const runtime::AuthHeaderWriter& auth,
                                                                   const runtime::Options& options) const {
  return runtime::Call<UpdatePackageLinkDefault, UpdatePackageLinkOK>(*this, kUpdatePackageLink, params,
                                                                      &auth, options);
}

}  // namespace vusk::client::links
