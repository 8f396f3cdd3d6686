/*
 * Builds the client and forwards its single operation to runtime::Call, handing over the
 * operation's description and a null auth writer, because this check carries no credential.
 */
#include "client/billing/promotions/promotions.h"

namespace vusk::client::promotions {

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<ValidatePromotionCodeNoContent> Client::ValidatePromotionCode(
    const ValidatePromotionCodeParams* params, const runtime::Options& options) const {
  return runtime::Call<ValidatePromotionCodeDefault, ValidatePromotionCodeNoContent>(
      *this, kValidatePromotionCode, params, nullptr, options);
}

}  // namespace vusk::client::promotions
