#pragma once

// Metadata form templates by id: read, replaced and deleted.

#include <memory>
#include <optional>
#include <string>

#include "client/core/runtime/runtime.h"
#include "client/records/admin/metadata_form_template.h"

namespace vusk::client::metadata_form_templates {

struct DeleteMetadataFormTemplateParams : runtime::Params {
  std::string FormTemplateID;
};
inline constexpr runtime::ParamDecl kDeleteMetadataFormTemplateParams[] = {
    runtime::Path<&DeleteMetadataFormTemplateParams::FormTemplateID>("formTemplateId"),
};
inline constexpr runtime::OperationInfo kDeleteMetadataFormTemplate{
    "deleteMetadataFormTemplate", "DELETE", "/v1/metadata/forms/templates/{formTemplateId}",
    kDeleteMetadataFormTemplateParams};
using DeleteMetadataFormTemplateNoContent = runtime::Answer<kDeleteMetadataFormTemplate, 204>;
using DeleteMetadataFormTemplateDefault = runtime::Default<kDeleteMetadataFormTemplate>;

struct GetMetadataFormTemplateParams : runtime::Params {
  std::string FormTemplateID;
};
inline constexpr runtime::ParamDecl kGetMetadataFormTemplateParams[] = {
    runtime::Path<&GetMetadataFormTemplateParams::FormTemplateID>("formTemplateId"),
};
inline constexpr runtime::OperationInfo kGetMetadataFormTemplate{
    "getMetadataFormTemplate", "GET", "/v1/metadata/forms/templates/{formTemplateId}",
    kGetMetadataFormTemplateParams};
using GetMetadataFormTemplateOK =
    runtime::Answer<kGetMetadataFormTemplate, 200, client::records::MetadataFormTemplate>;
using GetMetadataFormTemplateDefault = runtime::Default<kGetMetadataFormTemplate>;

struct UpdateMetadataFormTemplateParams : runtime::Params {
  std::string FormTemplateID;
  std::optional<client::records::MetadataFormTemplate> FormTemplate;
};
inline constexpr runtime::ParamDecl kUpdateMetadataFormTemplateParams[] = {
    runtime::Path<&UpdateMetadataFormTemplateParams::FormTemplateID>("formTemplateId"),
    runtime::Body<&UpdateMetadataFormTemplateParams::FormTemplate>("formTemplate"),
};
inline constexpr runtime::OperationInfo kUpdateMetadataFormTemplate{
    "updateMetadataFormTemplate", "PUT", "/v1/metadata/forms/templates/{formTemplateId}",
    kUpdateMetadataFormTemplateParams};
using UpdateMetadataFormTemplateOK =
    runtime::Answer<kUpdateMetadataFormTemplate, 200, client::records::MetadataFormTemplate>;
using UpdateMetadataFormTemplateDefault = runtime::Default<kUpdateMetadataFormTemplate>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  virtual ~ClientService() = default;
  virtual runtime::CallResult<DeleteMetadataFormTemplateNoContent> DeleteMetadataFormTemplate(
      const DeleteMetadataFormTemplateParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetMetadataFormTemplateOK> GetMetadataFormTemplate(
      const GetMetadataFormTemplateParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
  virtual runtime::CallResult<UpdateMetadataFormTemplateOK> UpdateMetadataFormTemplate(
      const UpdateMetadataFormTemplateParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
};

class Client final : public ClientService, public runtime::ServiceClient {
 public:
  using ServiceClient::ServiceClient;

  runtime::CallResult<DeleteMetadataFormTemplateNoContent> DeleteMetadataFormTemplate(
      const DeleteMetadataFormTemplateParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<GetMetadataFormTemplateOK> GetMetadataFormTemplate(
      const GetMetadataFormTemplateParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
  runtime::CallResult<UpdateMetadataFormTemplateOK> UpdateMetadataFormTemplate(
      const UpdateMetadataFormTemplateParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::metadata_form_templates
