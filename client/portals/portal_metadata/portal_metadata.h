/*
 * Describes three form operations as compile-time data and offers them through an interface and
 * its client. For each operation a params struct holds the caller's input, a table ties the
 * struct's members to parameter names, and an OperationInfo joins that table to an id, an HTTP
 * method and a path. The info is in turn a template argument of the answer types, so every
 * operation gets answer types of its own. Client's methods hand these constants to runtime::Call,
 * so routes and parameters are changed here.
 */
#pragma once

// A portal's metadata form and the answers sent to it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/runtime/runtime.h"
#include "client/records/portals/create_metadata_form_payload.h"
#include "client/records/portals/metadata_form.h"
#include "client/records/portals/metadata_form_data.h"
#include "client/records/portals/metadata_form_submission.h"

namespace vusk::client::portal_metadata {

struct CreatePortalFormParams : runtime::Params {
  // Optional, so that a body never set can be told from a payload whose fields are all empty.
  std::optional<client::records::CreateMetadataFormPayload> Form;
  // A plain string rather than an optional: left alone it is the empty string, so the caller has
  // to fill it in for the path.
  std::string PortalID;
};
// The member pointers are checked by the compiler, the strings are not: "portalId" has to be
// spelled as in the path's {portalId}.
inline constexpr runtime::ParamDecl kCreatePortalFormParams[] = {
    runtime::Body<&CreatePortalFormParams::Form>("form"),
    runtime::Path<&CreatePortalFormParams::PortalID>("portalId"),
};
// With PortalID "p1" this is POST /v1/portals/p1/form; kGetPortalForm has the same path and
// differs in the GET.
inline constexpr runtime::OperationInfo kCreatePortalForm{
    "createPortalForm", "POST", "/v1/portals/{portalId}/form", kCreatePortalFormParams};
using CreatePortalFormCreated = runtime::Answer<kCreatePortalForm, 201, client::records::MetadataForm>;
using CreatePortalFormDefault = runtime::Default<kCreatePortalForm>;

struct CreatePortalFormResponseParams : runtime::Params {
  // What is sent is a MetadataFormSubmission, but the 201 answer declared below carries a
  // MetadataFormData, so the two can't be swapped.
  std::optional<client::records::MetadataFormSubmission> FormResponse;
  std::string PortalID;
};
inline constexpr runtime::ParamDecl kCreatePortalFormResponseParams[] = {
    runtime::Body<&CreatePortalFormResponseParams::FormResponse>("formResponse"),
    runtime::Path<&CreatePortalFormResponseParams::PortalID>("portalId"),
};
inline constexpr runtime::OperationInfo kCreatePortalFormResponse{"createPortalFormResponse", "POST",
                                                                  "/v1/portals/{portalId}/form/responses",
                                                                  kCreatePortalFormResponseParams};
using CreatePortalFormResponseCreated =
    runtime::Answer<kCreatePortalFormResponse, 201, client::records::MetadataFormData>;
using CreatePortalFormResponseDefault = runtime::Default<kCreatePortalFormResponse>;

struct GetPortalFormParams : runtime::Params {
  std::string PortalID;
};
inline constexpr runtime::ParamDecl kGetPortalFormParams[] = {
    runtime::Path<&GetPortalFormParams::PortalID>("portalId"),
};
inline constexpr runtime::OperationInfo kGetPortalForm{"getPortalForm", "GET", "/v1/portals/{portalId}/form",
                                                       kGetPortalFormParams};
using GetPortalFormOK = runtime::Answer<kGetPortalForm, 200, client::records::MetadataForm>;
using GetPortalFormDefault = runtime::Default<kGetPortalForm>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  virtual ~ClientService() = default;
  // The empty default for options is written again in the override, because a default argument
  // comes from the static type at the call; keep the two alike.
  virtual runtime::CallResult<CreatePortalFormCreated> CreatePortalForm(
      const CreatePortalFormParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<CreatePortalFormResponseCreated> CreatePortalFormResponse(
      const CreatePortalFormResponseParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetPortalFormOK> GetPortalForm(const GetPortalFormParams* params,
                                                             const runtime::AuthHeaderWriter& auth,
                                                             const runtime::Options& options = {}) const = 0;
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
};

// Inherits ServiceClient's constructors, so New's two arguments go straight to it and no answer
// limit is named here.
class Client final : public ClientService, public runtime::ServiceClient {
 public:
  using ServiceClient::ServiceClient;

  runtime::CallResult<CreatePortalFormCreated> CreatePortalForm(
      const CreatePortalFormParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<CreatePortalFormResponseCreated> CreatePortalFormResponse(
      const CreatePortalFormResponseParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<GetPortalFormOK> GetPortalForm(const GetPortalFormParams* params,
                                                     const runtime::AuthHeaderWriter& auth,
                                                     const runtime::Options& options = {}) const override;
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::portal_metadata
