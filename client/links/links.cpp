#include "client/links/links.h"

#include "pkg/jsonmodel/formats.h"

namespace vusk::client::links {

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  return std::make_shared<Client>(std::move(transport), formats ? formats : &jsonmodel::Formats::Default());
}

runtime::CallResult<DeletePackageLinkNoContent> Client::DeletePackageLink(
    const DeletePackageLinkParams* params, const runtime::AuthHeaderWriter& auth,
    const std::vector<runtime::ClientOption>& options) const {
  return runtime::Call<DeletePackageLinkNoContent, DeletePackageLinkDefault>(*transport_, kDeletePackageLink, params,
                                                                             auth, options);
}

}  // namespace vusk::client::links
