/*
 * Maps the wrapped answer of the settings read to JSON fields and forwards the read and the update
 * to runtime::Call with their operation constants.
 */
#include "client/admin/team_settings/team_settings.h"

#include "pkg/jsonmodel/fields.h"

namespace vusk::client::team_settings {

namespace {
// Marked Optional to match the std::optional member: the wrapper may come without a settings key,
// so a reader has to test Settings first.
constexpr jsonmodel::Field kGetTeamSettingsOKBodyFields[] = {
    jsonmodel::F<&GetTeamSettingsOKBody::Settings>("settings", jsonmodel::Optional()),
};
}  // namespace

// The table must be defined above this line because the macro names it; a field added to the
// struct in the header needs an entry there as well.
VUSK_JSON_RECORD_DEFINE(GetTeamSettingsOKBody, kGetTeamSettingsOKBodyFields, .inline_schema = true)

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<GetTeamSettingsOK> Client::GetTeamSettings(const GetTeamSettingsParams* params,
                                                               const runtime::AuthHeaderWriter& auth,
                                                               const runtime::Options& options) const {
  return runtime::Call<GetTeamSettingsDefault, GetTeamSettingsOK>(*this, kGetTeamSettings, params, &auth,
                                                                  options);
}

runtime::CallResult<UpdateTeamSettingsOK> Client::UpdateTeamSettings(const UpdateTeamSettingsParams* params,
                                                                     const runtime::AuthHeaderWriter& auth,
                                                                     const runtime::Options& options) const {
  return runtime::Call<UpdateTeamSettingsDefault, UpdateTeamSettingsOK>(*this, kUpdateTeamSettings, params,
                                                                        &auth, options);
}

}  // namespace vusk::client::team_settings
