#pragma once

// The backend's share links of a package.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/runtime/runtime.h"

namespace vusk::client::links {

inline constexpr runtime::OperationInfo kDeletePackageLink{"deletePackageLink", "DELETE",
                                                           "/v1/packages/{packageId}/links/{linkId}"};

struct DeletePackageLinkParams : runtime::Params {
  std::string LinkID;
  std::string PackageID;

  base::FailurePtr WriteToRequest(runtime::CloudRequest& r) const {
    r.SetTimeout(timeout);
    r.SetPathParam("linkId", LinkID);
    r.SetPathParam("packageId", PackageID);
    return nullptr;
  }
};
using DeletePackageLinkNoContent = runtime::Answer<kDeletePackageLink, 204>;
using DeletePackageLinkDefault = runtime::Default<kDeletePackageLink>;

class ClientService {
 public:
  virtual ~ClientService() = default;
  virtual runtime::CallResult<DeletePackageLinkNoContent> DeletePackageLink(
      const DeletePackageLinkParams* params, const runtime::AuthHeaderWriter& auth,
      const std::vector<runtime::ClientOption>& options = {}) const = 0;
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
};

class Client final : public ClientService {
 public:
  Client(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats)
      : transport_(std::move(transport)), formats_(formats) {}

  runtime::CallResult<DeletePackageLinkNoContent> DeletePackageLink(
      const DeletePackageLinkParams* params, const runtime::AuthHeaderWriter& auth,
      const std::vector<runtime::ClientOption>& options = {}) const override;
  void SetTransport(runtime::CloudTransportPtr transport) override { transport_ = std::move(transport); }
  const jsonmodel::Formats* Formats() const { return formats_; }

 private:
  runtime::CloudTransportPtr transport_;
  const jsonmodel::Formats* formats_;
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::links
