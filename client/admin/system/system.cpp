/*
 * Sends the three reads of the system documents through runtime::Call. No method takes an auth
 * writer: each passes nullptr in its place, and names runtime::NoDefault where a default answer's
 * type would stand.
 */
#include "client/admin/system/system.h"

namespace vusk::client::system {

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<GetSystemConfigOK> Client::GetSystemConfig(const GetSystemConfigParams* params,
                                                               const runtime::Options& options) const {
  // NoDefault has to be written out because the success type is the second template argument.
  return runtime::Call<runtime::NoDefault, GetSystemConfigOK>(*this, kGetSystemConfig, params, nullptr,
                                                              options);
}

runtime::CallResult<GetSystemValidationRulesOK> Client::GetSystemValidationRules(
    const GetSystemValidationRulesParams* params, const runtime::Options& options) const {
  // params has no fields of its own here but is still passed on, since Call takes it in the same
  // place as for operations that have some.
  return runtime::Call<runtime::NoDefault, GetSystemValidationRulesOK>(*this, kGetSystemValidationRules,
                                                                       params, nullptr, options);
}

runtime::CallResult<GetSystemVersionOK> Client::GetSystemVersion(const GetSystemVersionParams* params,
                                                                 const runtime::Options& options) const {
  return runtime::Call<runtime::NoDefault, GetSystemVersionOK>(*this, kGetSystemVersion, params, nullptr,
                                                               options);
}

}  // namespace vusk::client::system
