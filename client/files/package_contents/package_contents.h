/*
 * Describes one GET operation as data and puts a client over it: the parameter struct is bound by
 * its table to the path template, and the descriptor and answer types tell the runtime how to send
 * and read the call.
 */
#pragma once

// The listing of a package's contents.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/runtime/runtime.h"
#include "client/records/files/package_contents_file.h"

namespace vusk::client::package_contents {

struct GetPackageContentsParams : runtime::Params {
  std::string PackageID;
};
// The name has to match the placeholder in the path below: PackageID "p1" gives
// /v1/packages/p1/contents.
inline constexpr runtime::ParamDecl kGetPackageContentsParams[] = {
    runtime::Path<&GetPackageContentsParams::PackageID>("packageId"),
};
// The entries of the 200 list are optional, so test each before reading it.
inline constexpr runtime::OperationInfo kGetPackageContents{
    "getPackageContents", "GET", "/v1/packages/{packageId}/contents", kGetPackageContentsParams};
using GetPackageContentsOK =
    runtime::Answer<kGetPackageContents, 200,
                    std::vector<std::optional<client::records::PackageContentsFile>>>;
using GetPackageContentsDefault = runtime::Default<kGetPackageContents>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  virtual ~ClientService() = default;
  virtual runtime::CallResult<GetPackageContentsOK> GetPackageContents(
      const GetPackageContentsParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
};

// Passes the listing limit to the base, so a client built through New gets it without the caller
// naming it.
class Client final : public ClientService, public runtime::ServiceClient {
 public:
  // Its answers hold listings.
  Client(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats)
      : ServiceClient(std::move(transport), formats, runtime::kListingAnswerLimit) {}

  runtime::CallResult<GetPackageContentsOK> GetPackageContents(
      const GetPackageContentsParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::package_contents
