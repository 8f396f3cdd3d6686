/*
 * Sends the account operations of the signed-in user and gives three inline bodies their JSON keys
 * and rules. Each operation method is one forward to runtime::Call, which receives the client
 * itself, the operation constant from the header, the caller's params, the auth writer and the
 * options. The two template arguments name the default answer first and the success answer second,
 * both built from that same constant. The methods add no checks or state of their own, so a change
 * to a path, verb or input belongs in the header, and a change to a body's keys in the tables
 * here.
 */
#include "client/teams/user/user.h"

#include "pkg/jsonmodel/fields.h"

namespace vusk::client::user {

namespace {

using namespace jsonmodel;

// With both keys optional, an answer that lacks one of them breaks no rule of this table, so
// readers must look at the members before relying on them.
constexpr Field kGetCurrentUserOKBodyFields[] = {
    F<&GetCurrentUserOKBody::ContactToken>("contact_token", Optional()),
    F<&GetCurrentUserOKBody::User>("user", Optional()),
};

// Required here and std::optional in the struct work together: the member can express "not set",
// and the rule marks that state as invalid. Only new_email carries the extra e-mail format rule.
constexpr Field kUpdateCurrentUserEmailBodyFields[] = {
    F<&UpdateCurrentUserEmailBody::NewEmail>("new_email", Required().Email()),
    F<&UpdateCurrentUserEmailBody::Password>("password", Required()),
};

// Being present is the only rule for either key; the table neither compares the two passwords nor
// limits their length.
constexpr Field kUpdateCurrentUserPasswordBodyFields[] = {
    F<&UpdateCurrentUserPasswordBody::CurrentPassword>("current_password", Required()),
    F<&UpdateCurrentUserPasswordBody::NewPassword>("new_password", Required()),
};

}  // namespace

// Each definition ties a struct to its own table, so a member added to one of these structs also
// needs a row in that table to get a JSON key.
VUSK_JSON_RECORD_DEFINE(GetCurrentUserOKBody, kGetCurrentUserOKBodyFields, .inline_schema = true)
VUSK_JSON_RECORD_DEFINE(UpdateCurrentUserEmailBody, kUpdateCurrentUserEmailBodyFields, .inline_schema = true)
VUSK_JSON_RECORD_DEFINE(UpdateCurrentUserPasswordBody, kUpdateCurrentUserPasswordBodyFields,
                        .inline_schema = true)

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<DeleteCurrentUserEmailRecordNoContent> Client::DeleteCurrentUserEmailRecord(
    const DeleteCurrentUserEmailRecordParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  // The auth parameter is a reference, so the pointer handed on here is never null; an operation
  // of this client cannot be called without an auth writer.
  return runtime::Call<DeleteCurrentUserEmailRecordDefault, DeleteCurrentUserEmailRecordNoContent>(
      *this, kDeleteCurrentUserEmailRecord, params, &auth, options);
}

runtime::CallResult<GetCurrentUserOK> Client::GetCurrentUser(const GetCurrentUserParams* params,
                                                             const runtime::AuthHeaderWriter& auth,
                                                             const runtime::Options& options) const {
  return runtime::Call<GetCurrentUserDefault, GetCurrentUserOK>(*this, kGetCurrentUser, params, &auth,
                                                                options);
}

runtime::CallResult<GetCurrentUserEmailHistoryOK> Client::GetCurrentUserEmailHistory(
    const GetCurrentUserEmailHistoryParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  return runtime::Call<GetCurrentUserEmailHistoryDefault, GetCurrentUserEmailHistoryOK>(
      *this, kGetCurrentUserEmailHistory, params, &auth, options);
}

runtime::CallResult<GetCurrentUserStatisticsOK> Client::GetCurrentUserStatistics(
    const GetCurrentUserStatisticsParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  return runtime::Call<GetCurrentUserStatisticsDefault, GetCurrentUserStatisticsOK>(
      *this, kGetCurrentUserStatistics, params, &auth, options);
}

runtime::CallResult<GetCurrentUserTeamOK> Client::GetCurrentUserTeam(const GetCurrentUserTeamParams* params,
                                                                     const runtime::AuthHeaderWriter& auth,
                                                                     const runtime::Options& options) const {
  // The team id travels inside params; the table attached to kGetCurrentUserTeam says where it
  // goes in the path.
  return runtime::Call<GetCurrentUserTeamDefault, GetCurrentUserTeamOK>(*this, kGetCurrentUserTeam, params,
                                                                        &auth, options);
}

runtime::CallResult<GetCurrentUserTeamsOK> Client::GetCurrentUserTeams(
    const GetCurrentUserTeamsParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  return runtime::Call<GetCurrentUserTeamsDefault, GetCurrentUserTeamsOK>(*this, kGetCurrentUserTeams, params,
                                                                          &auth, options);
}

runtime::CallResult<ResendConfirmCurrentUserEmailNoContent> Client::ResendConfirmCurrentUserEmail(
    const ResendConfirmCurrentUserEmailParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  return runtime::Call<ResendConfirmCurrentUserEmailDefault, ResendConfirmCurrentUserEmailNoContent>(
      *this, kResendConfirmCurrentUserEmail, params, &auth, options);
}

runtime::CallResult<UpdateCurrentUserOK> Client::UpdateCurrentUser(const UpdateCurrentUserParams* params,
                                                                   const runtime::AuthHeaderWriter& auth,
                                                                   const runtime::Options& options) const {
  return runtime::Call<UpdateCurrentUserDefault, UpdateCurrentUserOK>(*this, kUpdateCurrentUser, params,
                                                                      &auth, options);
}

runtime::CallResult<UpdateCurrentUserEmailNoContent> Client::UpdateCurrentUserEmail(
    const UpdateCurrentUserEmailParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  return runtime::Call<UpdateCurrentUserEmailDefault, UpdateCurrentUserEmailNoContent>(
      *this, kUpdateCurrentUserEmail, params, &auth, options);
}

runtime::CallResult<UpdateCurrentUserPasswordOK> Client::UpdateCurrentUserPassword(
    const UpdateCurrentUserPasswordParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  // Success here is a 200, whereas the e-mail change above succeeds with a 204.
  return runtime::Call<UpdateCurrentUserPasswordDefault, UpdateCurrentUserPasswordOK>(
      *this, kUpdateCurrentUserPassword, params, &auth, options);
}

}  // namespace vusk::client::user
