/*
 * Describes two HTTP operations on one path as compile-time data and declares the client that runs
 * them. For each operation a params struct holds the caller's values, a ParamDecl table ties its
 * fields to wire names, and an OperationInfo joins that table to the HTTP method and path. The
 * answer aliases take the OperationInfo as a template argument, so the declarations have to stand
 * in this order. ClientService is the abstract interface, and Client implements it on top of
 * runtime::ServiceClient.
 */
#pragma once

// A team's metadata form templates: listed and created.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/runtime/runtime.h"
#include "client/records/admin/create_metadata_form_template_payload.h"
#include "client/records/admin/metadata_form_template.h"

namespace vusk::client::teams_metadata {

struct CreateTeamMetadataFormTemplateParams : runtime::Params {
  std::string TeamID;
  // An empty optional means no template was supplied, which is not the same as a payload whose own
  // fields are all at their defaults.
  std::optional<client::records::CreateMetadataFormTemplatePayload> Template;
};
// Fields are bound by member pointer, so reordering the struct changes nothing here, but the name
// teamId has to stay equal to the placeholder in the path.
inline constexpr runtime::ParamDecl kCreateTeamMetadataFormTemplateParams[] = {
    runtime::Path<&CreateTeamMetadataFormTemplateParams::TeamID>("teamId"),
    runtime::Body<&CreateTeamMetadataFormTemplateParams::Template>("template"),
};
inline constexpr runtime::OperationInfo kCreateTeamMetadataFormTemplate{
    "createTeamMetadataFormTemplate", "POST", "/v1/teams/{teamId}/forms/templates",
    kCreateTeamMetadataFormTemplateParams};
using CreateTeamMetadataFormTemplateCreated =
    runtime::Answer<kCreateTeamMetadataFormTemplate, 201, client::records::MetadataFormTemplate>;
using CreateTeamMetadataFormTemplateDefault = runtime::Default<kCreateTeamMetadataFormTemplate>;

struct GetTeamMetadataFormTemplatesParams : runtime::Params {
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kGetTeamMetadataFormTemplatesParams[] = {
    runtime::Path<&GetTeamMetadataFormTemplatesParams::TeamID>("teamId"),
};
// The path is the same as for the create operation, and only the method tells them apart. Elements
// of the 200 list are optionals, so test each one before reading it.
inline constexpr runtime::OperationInfo kGetTeamMetadataFormTemplates{"getTeamMetadataFormTemplates", "GET",
                                                                      "/v1/teams/{teamId}/forms/templates",
                                                                      kGetTeamMetadataFormTemplatesParams};
using GetTeamMetadataFormTemplatesOK =
    runtime::Answer<kGetTeamMetadataFormTemplates, 200,
                    std::vector<std::optional<client::records::MetadataFormTemplate>>>;
using GetTeamMetadataFormTemplatesDefault = runtime::Default<kGetTeamMetadataFormTemplates>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  virtual ~ClientService() = default;
  virtual runtime::CallResult<CreateTeamMetadataFormTemplateCreated> CreateTeamMetadataFormTemplate(
      const CreateTeamMetadataFormTemplateParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetTeamMetadataFormTemplatesOK> GetTeamMetadataFormTemplates(
      const GetTeamMetadataFormTemplatesParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
};

// Default arguments of virtual functions follow the static type of the call, so the empty options
// here have to match those in ClientService.
class Client final : public ClientService, public runtime::ServiceClient {
 public:
  using ServiceClient::ServiceClient;

  runtime::CallResult<CreateTeamMetadataFormTemplateCreated> CreateTeamMetadataFormTemplate(
      const CreateTeamMetadataFormTemplateParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<GetTeamMetadataFormTemplatesOK> GetTeamMetadataFormTemplates(
      const GetTeamMetadataFormTemplatesParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::teams_metadata
