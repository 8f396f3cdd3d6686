/*
 * Describes one GET operation as constant data and puts a thin client around it. A caller fills
 * ValidatePromotionCodeParams and calls through ClientService; Client passes the params on to the
 * shared runtime together with kValidatePromotionCode, whose parameter table tells which member
 * belongs in the URL. The success answer is declared as a 204 with no record type.
 */
#pragma once

// The check of a promotion code, answered by its status alone; no credential.

#include <memory>
#include <optional>
#include <string>

#include "client/core/runtime/runtime.h"

namespace vusk::client::promotions {

struct ValidatePromotionCodeParams : runtime::Params {
  std::string PromoCode;
};
// The text "promoCode" has to equal the {promoCode} placeholder in the path below: a PromoCode of
// SAVE10 gives /v1/promotions/code/validate/SAVE10.
inline constexpr runtime::ParamDecl kValidatePromotionCodeParams[] = {
    runtime::Path<&ValidatePromotionCodeParams::PromoCode>("promoCode"),
};
// The closing false goes with the null auth writer that Client::ValidatePromotionCode passes;
// change the two together.
inline constexpr runtime::OperationInfo kValidatePromotionCode{"validatePromotionCode", "GET",
                                                               "/v1/promotions/code/validate/{promoCode}",
                                                               kValidatePromotionCodeParams, false};
using ValidatePromotionCodeNoContent = runtime::Answer<kValidatePromotionCode, 204>;
using ValidatePromotionCodeDefault = runtime::Default<kValidatePromotionCode>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  virtual ~ClientService() = default;
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
  virtual runtime::CallResult<ValidatePromotionCodeNoContent> ValidatePromotionCode(
      const ValidatePromotionCodeParams* params, const runtime::Options& options = {}) const = 0;
};

class Client final : public ClientService, public runtime::ServiceClient {
 public:
  using ServiceClient::ServiceClient;

  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
  runtime::CallResult<ValidatePromotionCodeNoContent> ValidatePromotionCode(
      const ValidatePromotionCodeParams* params, const runtime::Options& options = {}) const override;
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::promotions
