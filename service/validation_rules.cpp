// The backend's validation rules for user input, as the local API passes them on.

#include "client/admin/system/system.h"
#include "client/core/vusk/vusk_client.h"
#include "service/account.h"
#include "service/calls.h"

namespace vusk::service {

Answer<models::ValidationConfig> AccountFacade::BackendValidationRules(const base::Context& ctx) {
  // No default answer is declared, so any other status is a plain client failure: 502 with the prefix.
  static const FailureMapping kMapping{.prefix = "GET validation rules: ", .prefixOther = true};
  auto p = BackendParams<client::system::GetSystemValidationRulesParams>(ctx, callerClient_);
  auto [ok, err] = vuskClient_->System->GetSystemValidationRules(&p);
  if (err) return Failed<models::ValidationConfig>(err, kMapping, *logger_);
  const client::records::ValidationConfig answer = ValueOf(ok->Payload);
  // The banned passwords stay here. An answer without rules is passed on as one without password
  // rules, so the caller always finds the map.
  models::ValidationConfig out{.Rules = models::ValidationRules{}, .Version = answer.Version};
  if (answer.Rules) out.Rules->UserPassword = answer.Rules->UserPassword;
  return out;
}

}  // namespace vusk::service
