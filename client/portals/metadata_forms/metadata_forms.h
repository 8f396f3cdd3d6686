#pragma once

// Metadata forms by id: read, replaced and deleted.

#include <memory>
#include <optional>
#include <string>

#include "client/core/runtime/runtime.h"
#include "client/records/portals/metadata_form.h"

namespace vusk::client::metadata_forms {

struct DeleteMetadataFormParams : runtime::Params {
  std::string FormID;
};
inline constexpr runtime::ParamDecl kDeleteMetadataFormParams[] = {
    runtime::Path<&DeleteMetadataFormParams::FormID>("formId"),
};
inline constexpr runtime::OperationInfo kDeleteMetadataForm{
    "deleteMetadataForm", "DELETE", "/v1/metadata/forms/{formId}", kDeleteMetadataFormParams};
using DeleteMetadataFormNoContent = runtime::Answer<kDeleteMetadataForm, 204>;
using DeleteMetadataFormDefault = runtime::Default<kDeleteMetadataForm>;

struct GetMetadataFormParams : runtime::Params {
  std::string FormID;
};
inline constexpr runtime::ParamDecl kGetMetadataFormParams[] = {
    runtime::Path<&GetMetadataFormParams::FormID>("formId"),
};
inline constexpr runtime::OperationInfo kGetMetadataForm{
    "getMetadataForm", "GET", "/v1/metadata/forms/{formId}", kGetMetadataFormParams};
using GetMetadataFormOK = runtime::Answer<kGetMetadataForm, 200, client::records::MetadataForm>;
using GetMetadataFormDefault = runtime::Default<kGetMetadataForm>;

struct UpdateMetadataFormParams : runtime::Params {
  std::optional<client::records::MetadataForm> Form;
  std::string FormID;
};
inline constexpr runtime::ParamDecl kUpdateMetadataFormParams[] = {
    runtime::Body<&UpdateMetadataFormParams::Form>("form"),
    runtime::Path<&UpdateMetadataFormParams::FormID>("formId"),
};
inline constexpr runtime::OperationInfo kUpdateMetadataForm{
    "updateMetadataForm", "PUT", "/v1/metadata/forms/{formId}", kUpdateMetadataFormParams};
using UpdateMetadataFormOK = runtime::Answer<kUpdateMetadataForm, 200, client::records::MetadataForm>;
using UpdateMetadataFormDefault = runtime::Default<kUpdateMetadataForm>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  virtual ~ClientService() = default;
  virtual runtime::CallResult<DeleteMetadataFormNoContent> DeleteMetadataForm(
      const DeleteMetadataFormParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetMetadataFormOK> GetMetadataForm(
      const GetMetadataFormParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
  virtual runtime::CallResult<UpdateMetadataFormOK> UpdateMetadataForm(
      const UpdateMetadataFormParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
};

class Client final : public ClientService, public runtime::ServiceClient {
 public:
  using ServiceClient::ServiceClient;

  runtime::CallResult<DeleteMetadataFormNoContent> DeleteMetadataForm(
      const DeleteMetadataFormParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<GetMetadataFormOK> GetMetadataForm(const GetMetadataFormParams* params,
                                                         const runtime::AuthHeaderWriter& auth,
                                                         const runtime::Options& options = {}) const override;
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
  runtime::CallResult<UpdateMetadataFormOK> UpdateMetadataForm(
      const UpdateMetadataFormParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::metadata_forms
