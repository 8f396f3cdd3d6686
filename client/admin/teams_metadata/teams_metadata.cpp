/*
 * Sends a team's two form template operations through runtime::Call, pairing each operation's
 * constant description with the answer types built from it in the header; the methods add no
 * checks and keep no state of their own.
 */
#include "client/admin/teams_metadata/teams_metadata.h"

namespace vusk::client::teams_metadata {

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<CreateTeamMetadataFormTemplateCreated> Client::CreateTeamMetadataFormTemplate(
    const CreateTeamMetadataFormTemplateParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  // The default answer type comes first and the 201 type second; the method's result type names
  // only the second.
  return runtime::Call<CreateTeamMetadataFormTemplateDefault, CreateTeamMetadataFormTemplateCreated>(
      *this, kCreateTeamMetadataFormTemplate, params, &auth, options);
}

runtime::CallResult<GetTeamMetadataFormTemplatesOK> Client::GetTeamMetadataFormTemplates(
    const GetTeamMetadataFormTemplatesParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  return runtime::Call<GetTeamMetadataFormTemplatesDefault, GetTeamMetadataFormTemplatesOK>(
      *this, kGetTeamMetadataFormTemplates, params, &auth, options);
}

}  // namespace vusk::client::teams_metadata
