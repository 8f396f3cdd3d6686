/*
 * Describes one GET operation as data, from the parameter struct through its path binding to the
 * answer types, and gives it an interface and a client that hands them to the runtime.
 */
#pragma once

// The answers given to a package's metadata form.

#include <memory>
#include <optional>
#include <string>

#include "client/core/runtime/runtime.h"
#include "client/records/files/package_metadata_response.h"

namespace vusk::client::package_metadata {

struct GetMetadataFormResponseParams : runtime::Params {
  std::string PackageID;
};
// PackageID "p1" gives /v1/packages/p1/metadata, as the name here matches the placeholder in the
// path.
inline constexpr runtime::ParamDecl kGetMetadataFormResponseParams[] = {
    runtime::Path<&GetMetadataFormResponseParams::PackageID>("packageId"),
};
// The 200 answer is a single record, not a list.
inline constexpr runtime::OperationInfo kGetMetadataFormResponse{
    "getMetadataFormResponse", "GET", "/v1/packages/{packageId}/metadata", kGetMetadataFormResponseParams};
using GetMetadataFormResponseOK =
    runtime::Answer<kGetMetadataFormResponse, 200, client::records::PackageMetadataResponse>;
using GetMetadataFormResponseDefault = runtime::Default<kGetMetadataFormResponse>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  virtual ~ClientService() = default;
  virtual runtime::CallResult<GetMetadataFormResponseOK> GetMetadataFormResponse(
      const GetMetadataFormResponseParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
};

// Inherits the constructors of ServiceClient, so no listing limit is passed here, unlike in the
// clients whose answers hold listings. New relies on the base accepting a transport and formats
// alone.
class Client final : public ClientService, public runtime::ServiceClient {
 public:
  using ServiceClient::ServiceClient;

  runtime::CallResult<GetMetadataFormResponseOK> GetMetadataFormResponse(
      const GetMetadataFormResponseParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::package_metadata
