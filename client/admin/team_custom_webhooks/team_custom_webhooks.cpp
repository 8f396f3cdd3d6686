/*
 * Sends the webhook calls by forwarding each one to runtime::Call together with the client itself
 * and the operation constant declared in the header, so paths, parameter bindings and expected
 * statuses are changed there and not here.
 */
#include "client/admin/team_custom_webhooks/team_custom_webhooks.h"

namespace vusk::client::team_custom_webhooks {

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<CreateCustomWebhookCreated> Client::CreateCustomWebhook(
    const CreateCustomWebhookParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  // auth arrives as a reference and goes on as a pointer, so this call always supplies a writer;
  // params is passed on as it came, null included.
  return runtime::Call<CreateCustomWebhookDefault, CreateCustomWebhookCreated>(*this, kCreateCustomWebhook,
                                                                               params, &auth, options);
}

runtime::CallResult<GetCustomWebhooksOK> Client::GetCustomWebhooks(const GetCustomWebhooksParams* params,
                                                                   const runtime::AuthHeaderWriter& auth,
                                                                   const runtime::Options& options) const {
  return runtime::Call<GetCustomWebhooksDefault, GetCustomWebhooksOK>(*this, kGetCustomWebhooks, params,
                                                                      &auth, options);
}

}  // namespace vusk::client::team_custom_webhooks
