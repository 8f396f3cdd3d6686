/*
 * Describes two HTTP operations as compile-time constants and puts them behind an abstract service
 * with one client. A params struct holds the values of one call, a table ties its members to named
 * request parts, and an OperationInfo joins that table to a method and a path. The answer aliases
 * then attach a status and a body type to the operation. Transport and formats are given to the
 * client once and shared by its calls, while params, auth and options are given per call.
 */
#pragma once

// A team's custom webhooks: listed and created.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/runtime/runtime.h"
#include "client/records/admin/team_custom_webhook.h"

namespace vusk::client::team_custom_webhooks {

struct CreateCustomWebhookParams : runtime::Params {
  // An empty optional means that no webhook was set, which is distinct from a default-constructed
  // one.
  std::optional<client::records::TeamCustomWebhook> CustomWebhook;
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kCreateCustomWebhookParams[] = {
    runtime::Body<&CreateCustomWebhookParams::CustomWebhook>("customWebhook"),
    runtime::Path<&CreateCustomWebhookParams::TeamID>("teamId"),
};
// With TeamID "t1" this becomes POST /v1/teams/t1/custom_webhooks; the answer declared for success
// is 201 with a webhook record as its body.
inline constexpr runtime::OperationInfo kCreateCustomWebhook{
    "createCustomWebhook", "POST", "/v1/teams/{teamId}/custom_webhooks", kCreateCustomWebhookParams};
using CreateCustomWebhookCreated =
    runtime::Answer<kCreateCustomWebhook, 201, client::records::TeamCustomWebhook>;
using CreateCustomWebhookDefault = runtime::Default<kCreateCustomWebhook>;

struct GetCustomWebhooksParams : runtime::Params {
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kGetCustomWebhooksParams[] = {
    runtime::Path<&GetCustomWebhooksParams::TeamID>("teamId"),
};
// Shares its path with the creation and differs by method. Elements of the answered vector are
// optionals, so test each before reading it.
inline constexpr runtime::OperationInfo kGetCustomWebhooks{
    "getCustomWebhooks", "GET", "/v1/teams/{teamId}/custom_webhooks", kGetCustomWebhooksParams};
using GetCustomWebhooksOK =
    runtime::Answer<kGetCustomWebhooks, 200, std::vector<std::optional<client::records::TeamCustomWebhook>>>;
using GetCustomWebhooksDefault = runtime::Default<kGetCustomWebhooks>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  virtual ~ClientService() = default;
  virtual runtime::CallResult<CreateCustomWebhookCreated> CreateCustomWebhook(
      const CreateCustomWebhookParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetCustomWebhooksOK> GetCustomWebhooks(
      const GetCustomWebhooksParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  // Not const, unlike the operations, because it changes what later calls go through.
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
};

class Client final : public ClientService, public runtime::ServiceClient {
 public:
  // Its answers hold listings.
  Client(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats)
      : ServiceClient(std::move(transport), formats, runtime::kListingAnswerLimit) {}

  runtime::CallResult<CreateCustomWebhookCreated> CreateCustomWebhook(
      const CreateCustomWebhookParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<GetCustomWebhooksOK> GetCustomWebhooks(
      const GetCustomWebhooksParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::team_custom_webhooks
