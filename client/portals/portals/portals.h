/*
 * Declares the delete, get and update operations for a portal that already exists. All of them use
 * the path /v1/portals/{portalId} and differ in HTTP method, input and expected answer, so each
 * has its own params struct, parameter table and OperationInfo. Those constants give the answer
 * types their identity and are what Client's methods pass to runtime::Call. The transport is
 * handed to ServiceClient and can be replaced through SetTransport.
 */
#pragma once

// One upload portal by its id, under /v1/portals/{portalId}.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/runtime/runtime.h"
#include "client/records/portals/portal.h"
#include "client/records/portals/portal_with_fields.h"
#include "client/records/portals/update_portal.h"

namespace vusk::client::portals {

struct DeletePortalParams : runtime::Params {
  // Empty until the caller sets it; with "p1" the request is DELETE /v1/portals/p1.
  std::string PortalID;
};
inline constexpr runtime::ParamDecl kDeletePortalParams[] = {
    runtime::Path<&DeletePortalParams::PortalID>("portalId"),
};
// The info refers to the table by name, so the table has to be declared first; the answer aliases
// below in turn need the info.
inline constexpr runtime::OperationInfo kDeletePortal{"deletePortal", "DELETE", "/v1/portals/{portalId}",
                                                      kDeletePortalParams};
using DeletePortalNoContent = runtime::Answer<kDeletePortal, 204>;
using DeletePortalDefault = runtime::Default<kDeletePortal>;

struct GetPortalParams : runtime::Params {
  std::string PortalID;
};
inline constexpr runtime::ParamDecl kGetPortalParams[] = {
    runtime::Path<&GetPortalParams::PortalID>("portalId"),
};
// A 200 brings a PortalWithFields, a different record from the Portal that an update returns, so
// the two answers can't share one variable.
inline constexpr runtime::OperationInfo kGetPortal{"getPortal", "GET", "/v1/portals/{portalId}",
                                                   kGetPortalParams};
using GetPortalOK = runtime::Answer<kGetPortal, 200, client::records::PortalWithFields>;
using GetPortalDefault = runtime::Default<kGetPortal>;

struct UpdatePortalParams : runtime::Params {
  // Optional, so an update never filled in differs from one that holds an UpdatePortal with
  // nothing changed.
  std::optional<client::records::UpdatePortal> Portal;
  std::string PortalID;
};
// Body and path entries are told apart by the template used, so moving a member from one place to
// the other means changing its entry here.
inline constexpr runtime::ParamDecl kUpdatePortalParams[] = {
    runtime::Body<&UpdatePortalParams::Portal>("portal"),
    runtime::Path<&UpdatePortalParams::PortalID>("portalId"),
};
inline constexpr runtime::OperationInfo kUpdatePortal{"updatePortal", "PUT", "/v1/portals/{portalId}",
                                                      kUpdatePortalParams};
using UpdatePortalOK = runtime::Answer<kUpdatePortal, 200, client::records::Portal>;
using UpdatePortalDefault = runtime::Default<kUpdatePortal>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  virtual ~ClientService() = default;
  virtual runtime::CallResult<DeletePortalNoContent> DeletePortal(
      const DeletePortalParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetPortalOK> GetPortal(const GetPortalParams* params,
                                                     const runtime::AuthHeaderWriter& auth,
                                                     const runtime::Options& options = {}) const = 0;
  // Not const, unlike the operations: a caller with a const ClientService can send requests but
  // can't change the transport.
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
  virtual runtime::CallResult<UpdatePortalOK> UpdatePortal(const UpdatePortalParams* params,
                                                           const runtime::AuthHeaderWriter& auth,
                                                           const runtime::Options& options = {}) const = 0;
};

class Client final : public ClientService, public runtime::ServiceClient {
 public:
  using ServiceClient::ServiceClient;

  runtime::CallResult<DeletePortalNoContent> DeletePortal(
      const DeletePortalParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<GetPortalOK> GetPortal(const GetPortalParams* params,
                                             const runtime::AuthHeaderWriter& auth,
                                             const runtime::Options& options = {}) const override;
  // Moves its by-value argument on, so a caller that wants to keep its own pointer passes a copy.
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
  runtime::CallResult<UpdatePortalOK> UpdatePortal(const UpdatePortalParams* params,
                                                   const runtime::AuthHeaderWriter& auth,
                                                   const runtime::Options& options = {}) const override;
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::portals
