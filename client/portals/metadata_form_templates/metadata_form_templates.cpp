#include "client/portals/metadata_form_templates/metadata_form_templates.h"

namespace vusk::client::metadata_form_templates {

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<DeleteMetadataFormTemplateNoContent> Client::DeleteMetadataFormTemplate(
    const DeleteMetadataFormTemplateParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  return runtime::Call<DeleteMetadataFormTemplateDefault, DeleteMetadataFormTemplateNoContent>(
      *this, kDeleteMetadataFormTemplate, params, &auth, options);
}

runtime::CallResult<GetMetadataFormTemplateOK> Client::GetMetadataFormTemplate(
    const GetMetadataFormTemplateParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  return runtime::Call<GetMetadataFormTemplateDefault, GetMetadataFormTemplateOK>(
      *this, kGetMetadataFormTemplate, params, &auth, options);
}

runtime::CallResult<UpdateMetadataFormTemplateOK> Client::UpdateMetadataFormTemplate(
    const UpdateMetadataFormTemplateParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  return runtime::Call<UpdateMetadataFormTemplateDefault, UpdateMetadataFormTemplateOK>(
      *this, kUpdateMetadataFormTemplate, params, &auth, options);
}

}  // namespace vusk::client::metadata_form_templates
