/*
 * Ties the wrapped answer of a settings read to its JSON key and forwards the read and the update
 * to runtime::Call. Only the read needs a record defined here; the update answers with a shared
 * record type.
 */
#include "client/teams/team_membership_settings/team_membership_settings.h"

#include "pkg/jsonmodel/fields.h"

namespace vusk::client::team_membership_settings {

namespace {
// The single key is optional, so an answer without "settings" is allowed and leaves the caller an
// empty optional to check.
constexpr jsonmodel::Field kGetTeamMembershipSettingsOKBodyFields[] = {
    jsonmodel::F<&GetTeamMembershipSettingsOKBody::Settings>("settings", jsonmodel::Optional()),
};
}  // namespace

VUSK_JSON_RECORD_DEFINE(GetTeamMembershipSettingsOKBody, kGetTeamMembershipSettingsOKBodyFields,
                        .inline_schema = true)

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<GetTeamMembershipSettingsOK> Client::GetTeamMembershipSettings(
    const GetTeamMembershipSettingsParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  return runtime::Call<GetTeamMembershipSettingsDefault, GetTeamMembershipSettingsOK>(
      *this, kGetTeamMembershipSettings, params, &auth, options);
}

runtime::CallResult<UpdateTeamMembershipSettingsOK> Client::UpdateTeamMembershipSettings(
    const UpdateTeamMembershipSettingsParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  // The success type holds the settings record directly, so its payload is not interchangeable
  // with the one from the read above.
  return runtime::Call<UpdateTeamMembershipSettingsDefault, UpdateTeamMembershipSettingsOK>(
      *this, kUpdateTeamMembershipSettings, params, &auth, options);
}

}  // namespace vusk::client::team_membership_settings
