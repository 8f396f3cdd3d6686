#include "client/portals/metadata_forms/metadata_forms.h"

namespace vusk::client::metadata_forms {

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<DeleteMetadataFormNoContent> Client::DeleteMetadataForm(
    const DeleteMetadataFormParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  return runtime::Call<DeleteMetadataFormDefault, DeleteMetadataFormNoContent>(*this, kDeleteMetadataForm,
                                                                               params, &auth, options);
}

runtime::CallResult<GetMetadataFormOK> Client::GetMetadataForm(const GetMetadataFormParams* params,
                                                               const runtime::AuthHeaderWriter& auth,
                                                               const runtime::Options& options) const {
  return runtime::Call<GetMetadataFormDefault, GetMetadataFormOK>(*this, kGetMetadataForm, params, &auth,
                                                                  options);
}

runtime::CallResult<UpdateMetadataFormOK> Client::UpdateMetadataForm(const UpdateMetadataFormParams* params,
                                                                     const runtime::AuthHeaderWriter& auth,
                                                                     const runtime::Options& options) const {
  return runtime::Call<UpdateMetadataFormDefault, UpdateMetadataFormOK>(*this, kUpdateMetadataForm, params,
                                                                        &auth, options);
}

}  // namespace vusk::client::metadata_forms
