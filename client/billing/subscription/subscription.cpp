/*
 * Implements the team subscription client: each operation hands runtime::Call its own
 * OperationInfo, its answer types, the params and the address of the caller's auth writer. The
 * JSON mapping of the delete body is defined here too, so the header needs no field table.
 */
#include "client/billing/subscription/subscription.h"

#include "pkg/jsonmodel/fields.h"

namespace vusk::client::subscription {

namespace {

using namespace jsonmodel;

// Ties Reason to the JSON key "reason". Optional() is what allows the key to be missing, so a body
// without a reason is {} and one with the reason moved is {"reason":"moved"}.
constexpr Field kDeleteTeamSubscriptionBodyFields[] = {
    F<&DeleteTeamSubscriptionBody::Reason>("reason", Optional()),
};

}  // namespace

// Takes the field table by name, so the table has to stand before this line; a member added to the
// body needs an entry there to be part of the JSON.
VUSK_JSON_RECORD_DEFINE(DeleteTeamSubscriptionBody, kDeleteTeamSubscriptionBodyFields, .inline_schema = true)

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<CreateCheckoutNoContent> Client::CreateCheckout(const CreateCheckoutParams* params,
                                                                    const runtime::AuthHeaderWriter& auth,
                                                                    const runtime::Options& options) const {
  return runtime::Call<CreateCheckoutDefault, CreateCheckoutNoContent>(*this, kCreateCheckout, params, &auth,
                                                                       options);
}

// The params carry both the body and the team id; the table behind kDeleteTeamSubscription tells
// the runtime which is which.
runtime::CallResult<DeleteTeamSubscriptionNoContent> Client::DeleteTeamSubscription(
    const DeleteTeamSubscriptionParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  return runtime::Call<DeleteTeamSubscriptionDefault, DeleteTeamSubscriptionNoContent>(
      *this, kDeleteTeamSubscription, params, &auth, options);
}

runtime::CallResult<GetTeamSubscriptionOK> Client::GetTeamSubscription(
    const GetTeamSubscriptionParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  return runtime::Call<GetTeamSubscriptionDefault, GetTeamSubscriptionOK>(*this, kGetTeamSubscription, params,
                                                                          &auth, options);
}

runtime::CallResult<GetTeamSubscriptionOfferingsOK> Client::GetTeamSubscriptionOfferings(
    const GetTeamSubscriptionOfferingsParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  return runtime::Call<GetTeamSubscriptionOfferingsDefault, GetTeamSubscriptionOfferingsOK>(
      *this, kGetTeamSubscriptionOfferings, params, &auth, options);
}

}  // namespace vusk::client::subscription
