/*
 * Describes four operations on one team's subscription as compile-time data and offers them
 * through an abstract service. For each operation a params struct holds the input, a ParamDecl
 * table maps its members to the path or body, and an OperationInfo joins that table with the
 * method and URL. The Answer and Default aliases are built from the OperationInfo, and Client
 * passes all of these to the runtime. A new operation therefore needs each of these pieces, plus a
 * method in both classes.
 */
#pragma once

// A team's subscription: reading it and its offerings, starting a checkout, ending it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/runtime/runtime.h"
#include "client/records/billing/team_subscription.h"
#include "client/records/billing/team_subscription_offering.h"

namespace vusk::client::subscription {

// The body of DeleteTeamSubscription (the stated reason), always sent ({} without one).
struct DeleteTeamSubscriptionBody {
  std::string Reason{};
  // The name "data" is the same one that kDeleteTeamSubscriptionParams gives the body; keep the
  // two equal.
  VUSK_CLOUD_INLINE_BODY(DeleteTeamSubscriptionBody, "data")
};

struct CreateCheckoutParams : runtime::Params {
  std::string TeamID;
};
// The wire name must match the placeholder in the operation's path, including case: with a TeamID
// of t1 the call goes to /v1/teams/t1/subscription/checkout.
inline constexpr runtime::ParamDecl kCreateCheckoutParams[] = {
    runtime::Path<&CreateCheckoutParams::TeamID>("teamId"),
};
// A POST that declares no body: the path parameter is its whole declared input. Success is a 204
// without a record type, so the caller learns the outcome but gets no checkout data back.
inline constexpr runtime::OperationInfo kCreateCheckout{
    "createCheckout", "POST", "/v1/teams/{teamId}/subscription/checkout", kCreateCheckoutParams};
using CreateCheckoutNoContent = runtime::Answer<kCreateCheckout, 204>;
using CreateCheckoutDefault = runtime::Default<kCreateCheckout>;

// Data is a plain member and not an optional, so default-built params already hold a body and a
// caller who has no reason to state can leave it alone.
struct DeleteTeamSubscriptionParams : runtime::Params {
  DeleteTeamSubscriptionBody Data;
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kDeleteTeamSubscriptionParams[] = {
    runtime::Body<&DeleteTeamSubscriptionParams::Data>("data"),
    runtime::Path<&DeleteTeamSubscriptionParams::TeamID>("teamId"),
};
// Shares its path with kGetTeamSubscription; the method alone tells ending the subscription from
// reading it.
inline constexpr runtime::OperationInfo kDeleteTeamSubscription{
    "deleteTeamSubscription", "DELETE", "/v1/teams/{teamId}/subscription", kDeleteTeamSubscriptionParams};
using DeleteTeamSubscriptionNoContent = runtime::Answer<kDeleteTeamSubscription, 204>;
using DeleteTeamSubscriptionDefault = runtime::Default<kDeleteTeamSubscription>;

struct GetTeamSubscriptionParams : runtime::Params {
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kGetTeamSubscriptionParams[] = {
    runtime::Path<&GetTeamSubscriptionParams::TeamID>("teamId"),
};
inline constexpr runtime::OperationInfo kGetTeamSubscription{
    "getTeamSubscription", "GET", "/v1/teams/{teamId}/subscription", kGetTeamSubscriptionParams};
using GetTeamSubscriptionOK = runtime::Answer<kGetTeamSubscription, 200, client::records::TeamSubscription>;
using GetTeamSubscriptionDefault = runtime::Default<kGetTeamSubscription>;

struct GetTeamSubscriptionOfferingsParams : runtime::Params {
  std::string TeamID;
};
inline constexpr runtime::ParamDecl kGetTeamSubscriptionOfferingsParams[] = {
    runtime::Path<&GetTeamSubscriptionOfferingsParams::TeamID>("teamId"),
};
// The answer is a list whose elements are optionals, so test each element before reading the
// offering in it.
inline constexpr runtime::OperationInfo kGetTeamSubscriptionOfferings{
    "getTeamSubscriptionOfferings", "GET", "/v1/teams/{teamId}/subscription/offerings",
    kGetTeamSubscriptionOfferingsParams};
using GetTeamSubscriptionOfferingsOK =
    runtime::Answer<kGetTeamSubscriptionOfferings, 200,
                    std::vector<std::optional<client::records::TeamSubscriptionOffering>>>;
using GetTeamSubscriptionOfferingsDefault = runtime::Default<kGetTeamSubscriptionOfferings>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  // Lets a Client be destroyed through a pointer to ClientService.
  virtual ~ClientService() = default;
  // Default arguments follow the static type of the object, so the {} for options is repeated in
  // Client; a different default there would make the same call behave differently through the two
  // types.
  virtual runtime::CallResult<CreateCheckoutNoContent> CreateCheckout(
      const CreateCheckoutParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<DeleteTeamSubscriptionNoContent> DeleteTeamSubscription(
      const DeleteTeamSubscriptionParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetTeamSubscriptionOK> GetTeamSubscription(
      const GetTeamSubscriptionParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetTeamSubscriptionOfferingsOK> GetTeamSubscriptionOfferings(
      const GetTeamSubscriptionOfferingsParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  // Not const, unlike the operations: whoever holds a const ClientService can make calls but can't
  // swap the transport under other users.
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
};

// The inherited ServiceClient constructors are what New uses to pass on the transport and formats;
// Client adds no state of its own.
class Client final : public ClientService, public runtime::ServiceClient {
 public:
  using ServiceClient::ServiceClient;

  runtime::CallResult<CreateCheckoutNoContent> CreateCheckout(
      const CreateCheckoutParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<DeleteTeamSubscriptionNoContent> DeleteTeamSubscription(
      const DeleteTeamSubscriptionParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<GetTeamSubscriptionOK> GetTeamSubscription(
      const GetTeamSubscriptionParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<GetTeamSubscriptionOfferingsOK> GetTeamSubscriptionOfferings(
      const GetTeamSubscriptionOfferingsParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::subscription
