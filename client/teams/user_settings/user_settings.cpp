/*
 * Sends the four settings operations and gives the two wrapped read answers their JSON key. The
 * reads decode into a body with a "settings" member, while the updates answer with the settings
 * record directly, so only the reads need a field table here. Each method forwards to
 * runtime::Call with the constant that describes its operation, and the current-user and by-id
 * variants differ just in that constant and its types.
 */
#include "client/teams/user_settings/user_settings.h"

#include "pkg/jsonmodel/fields.h"

namespace vusk::client::user_settings {

namespace {
// The key is optional, so an answer without "settings" breaks no rule and can leave the member
// empty.
constexpr jsonmodel::Field kGetCurrentUserSettingsOKBodyFields[] = {
    jsonmodel::F<&GetCurrentUserSettingsOKBody::Settings>("settings", jsonmodel::Optional()),
};
constexpr jsonmodel::Field kGetUserSettingsOKBodyFields[] = {
    jsonmodel::F<&GetUserSettingsOKBody::Settings>("settings", jsonmodel::Optional()),
};
}  // namespace

// Both bodies have the same shape but are separate types, each with its own table; a key changed
// in one has to be changed in the other as well.
VUSK_JSON_RECORD_DEFINE(GetCurrentUserSettingsOKBody, kGetCurrentUserSettingsOKBodyFields,
                        .inline_schema = true)
VUSK_JSON_RECORD_DEFINE(GetUserSettingsOKBody, kGetUserSettingsOKBodyFields, .inline_schema = true)

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  // Goes through the constructor inherited from ServiceClient, with no answer limit of its own.
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<GetCurrentUserSettingsOK> Client::GetCurrentUserSettings(
    const GetCurrentUserSettingsParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  return runtime::Call<GetCurrentUserSettingsDefault, GetCurrentUserSettingsOK>(
      *this, kGetCurrentUserSettings, params, &auth, options);
}

runtime::CallResult<GetUserSettingsOK> Client::GetUserSettings(const GetUserSettingsParams* params,
                                                               const runtime::AuthHeaderWriter& auth,
                                                               const runtime::Options& options) const {
  return runtime::Call<GetUserSettingsDefault, GetUserSettingsOK>(*this, kGetUserSettings, params, &auth,
                                                                  options);
}

runtime::CallResult<UpdateCurrentUserSettingsOK> Client::UpdateCurrentUserSettings(
    const UpdateCurrentUserSettingsParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  // The answer type wraps UserSettings itself, with no "settings" level to unpack as in the reads.
  return runtime::Call<UpdateCurrentUserSettingsDefault, UpdateCurrentUserSettingsOK>(
      *this, kUpdateCurrentUserSettings, params, &auth, options);
}

runtime::CallResult<UpdateUserSettingsOK> Client::UpdateUserSettings(const UpdateUserSettingsParams* params,
                                                                     const runtime::AuthHeaderWriter& auth,
                                                                     const runtime::Options& options) const {
  return runtime::Call<UpdateUserSettingsDefault, UpdateUserSettingsOK>(*this, kUpdateUserSettings, params,
                                                                        &auth, options);
}

}  // namespace vusk::client::user_settings
