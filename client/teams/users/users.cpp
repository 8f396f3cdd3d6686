/*
 * Implements the users service as thin forwards into runtime::Call, plus the field tables that let
 * its inline bodies be read and written as JSON. A call passes Client itself, the operation's
 * constant from the header, the caller's params and, for operations that need sign-in, the address
 * of the auth writer. The template arguments name the failure type first and the success type
 * second, and Call picks between them by status. Client adds no state of its own, so anything that
 * lasts between calls sits in its ServiceClient base.
 */
#include "client/teams/users/users.h"

#include "pkg/jsonmodel/fields.h"

namespace vusk::client::users {

namespace {

using namespace jsonmodel;

// Each row binds a member to its JSON key, so a key can be changed here without touching callers.
// Required() is a rule for Validate and does not stop writing: an unset member still goes out as
// null.
constexpr Field kConfirmUserEmailAddressBodyFields[] = {
    F<&ConfirmUserEmailAddressBody::ID>("id", Required()),
    F<&ConfirmUserEmailAddressBody::Secret>("secret", Required()),
};

// The members behind Optional() rows differ in what absence looks like: Team and User stay empty
// optionals, while Token stays an empty string.
constexpr Field kCreateUserCreatedBodyFields[] = {
    F<&CreateUserCreatedBody::Team>("team", Optional()),
    F<&CreateUserCreatedBody::Token>("token", Optional()),
    F<&CreateUserCreatedBody::User>("user", Optional()),
};

// Same split as above: a missing user is an empty optional, a missing contact_token is "".
constexpr Field kGetUserOKBodyFields[] = {
    F<&GetUserOKBody::ContactToken>("contact_token", Optional()),
    F<&GetUserOKBody::User>("user", Optional()),
};

// Email() is chained onto Required(), so the address must be present and also pass the email
// format. A malformed but present address is therefore a different failure from an unset one.
constexpr Field kRequestPasswordResetEmailBodyFields[] = {
    F<&RequestPasswordResetEmailBody::Email>("email", Required().Email()),
};

// The new password travels with both halves of the reset token, and these three values replace a
// sign-in, since ResetPassword passes no auth writer.
constexpr Field kResetPasswordBodyFields[] = {
    F<&ResetPasswordBody::Password>("password", Required()),
    F<&ResetPasswordBody::TokenID>("token_id", Required()),
    F<&ResetPasswordBody::TokenSecret>("token_secret", Required()),
};

// Only the new address carries a format rule; the password is checked for presence alone, so its
// content is left to the server.
constexpr Field kUpdateUserEmailBodyFields[] = {
    F<&UpdateUserEmailBody::NewEmail>("new_email", Required().Email()),
    F<&UpdateUserEmailBody::Password>("password", Required()),
};

// Both passwords are checked for presence only. Nothing here compares them, so equal values pass
// these rules.
constexpr Field kUpdateUserPasswordBodyFields[] = {
    F<&UpdateUserPasswordBody::CurrentPassword>("current_password", Required()),
    F<&UpdateUserPasswordBody::NewPassword>("new_password", Required()),
};

}  // namespace

// Joins each record to its table. The tables live in the unnamed namespace above, so these
// definitions must stay in this file and after them.
VUSK_JSON_RECORD_DEFINE(ConfirmUserEmailAddressBody, kConfirmUserEmailAddressBodyFields,
                        .inline_schema = true)
VUSK_JSON_RECORD_DEFINE(CreateUserCreatedBody, kCreateUserCreatedBodyFields, .inline_schema = true)
VUSK_JSON_RECORD_DEFINE(GetUserOKBody, kGetUserOKBodyFields, .inline_schema = true)
VUSK_JSON_RECORD_DEFINE(RequestPasswordResetEmailBody, kRequestPasswordResetEmailBodyFields,
                        .inline_schema = true)
VUSK_JSON_RECORD_DEFINE(ResetPasswordBody, kResetPasswordBodyFields, .inline_schema = true)
VUSK_JSON_RECORD_DEFINE(UpdateUserEmailBody, kUpdateUserEmailBodyFields, .inline_schema = true)
VUSK_JSON_RECORD_DEFINE(UpdateUserPasswordBody, kUpdateUserPasswordBodyFields, .inline_schema = true)

std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  // The transport pointer is moved along into the client, while formats is handed on as a raw
  // pointer that this function does not take ownership of.
  return std::make_shared<Client>(std::move(transport), formats);
}

runtime::CallResult<ConfirmUserEmailAddressNoContent> Client::ConfirmUserEmailAddress(
    const ConfirmUserEmailAddressParams* params, const runtime::Options& options) const {
  // The nullptr fills the place of the auth writer and must agree with the trailing false in
  // kConfirmUserEmailAddress. An operation changed to need sign-in has to change in both places
  // and in the signature.
  return runtime::Call<ConfirmUserEmailAddressDefault, ConfirmUserEmailAddressNoContent>(
      *this, kConfirmUserEmailAddress, params, nullptr, options);
}

runtime::CallResult<CreateUserCreated> Client::CreateUser(const CreateUserParams* params,
                                                          const runtime::Options& options) const {
  // Only a 201 yields CreateUserCreated; a failing status such as 400 comes back as
  // CreateUserDefault in the error.
  return runtime::Call<CreateUserDefault, CreateUserCreated>(*this, kCreateUser, params, nullptr, options);
}

runtime::CallResult<GetUserOK> Client::GetUser(const GetUserParams* params,
                                               const runtime::AuthHeaderWriter& auth,
                                               const runtime::Options& options) const {
  // The writer is passed by address, so the caller's object is used directly and must stay alive
  // for the length of the call.
  return runtime::Call<GetUserDefault, GetUserOK>(*this, kGetUser, params, &auth, options);
}

runtime::CallResult<GetUserStatisticsOK> Client::GetUserStatistics(const GetUserStatisticsParams* params,
                                                                   const runtime::AuthHeaderWriter& auth,
                                                                   const runtime::Options& options) const {
  return runtime::Call<GetUserStatisticsDefault, GetUserStatisticsOK>(*this, kGetUserStatistics, params,
                                                                      &auth, options);
}

runtime::CallResult<GetUserTeamOK> Client::GetUserTeam(const GetUserTeamParams* params,
                                                       const runtime::AuthHeaderWriter& auth,
                                                       const runtime::Options& options) const {
  return runtime::Call<GetUserTeamDefault, GetUserTeamOK>(*this, kGetUserTeam, params, &auth, options);
}

runtime::CallResult<GetUserTeamsOK> Client::GetUserTeams(const GetUserTeamsParams* params,
                                                         const runtime::AuthHeaderWriter& auth,
                                                         const runtime::Options& options) const {
  return runtime::Call<GetUserTeamsDefault, GetUserTeamsOK>(*this, kGetUserTeams, params, &auth, options);
}

runtime::CallResult<RequestPasswordResetEmailAccepted> Client::RequestPasswordResetEmail(
    const RequestPasswordResetEmailParams* params, const runtime::Options& options) const {
  // Success is a 202, which in HTTP means the request was accepted, not that its work is finished.
  return runtime::Call<RequestPasswordResetEmailDefault, RequestPasswordResetEmailAccepted>(
      *this, kRequestPasswordResetEmail, params, nullptr, options);
}

runtime::CallResult<ResendConfirmUserEmailNoContent> Client::ResendConfirmUserEmail(
    const ResendConfirmUserEmailParams* params, const runtime::AuthHeaderWriter& auth,
    const runtime::Options& options) const {
  // Signed in although its sibling ConfirmUserEmailAddress is not: this one names the user in the
  // path, the other proves itself with the id and secret in its body.
  return runtime::Call<ResendConfirmUserEmailDefault, ResendConfirmUserEmailNoContent>(
      *this, kResendConfirmUserEmail, params, &auth, options);
}

runtime::CallResult<ResetPasswordNoContent> Client::ResetPassword(const ResetPasswordParams* params,
                                                                  const runtime::Options& options) const {
  return runtime::Call<ResetPasswordDefault, ResetPasswordNoContent>(*this, kResetPassword, params, nullptr,
                                                                     options);
}

runtime::CallResult<UpdateUserOK> Client::UpdateUser(const UpdateUserParams* params,
                                                     const runtime::AuthHeaderWriter& auth,
                                                     const runtime::Options& options) const {
  return runtime::Call<UpdateUserDefault, UpdateUserOK>(*this, kUpdateUser, params, &auth, options);
}

runtime::CallResult<UpdateUserEmailNoContent> Client::UpdateUserEmail(const UpdateUserEmailParams* params,
                                                                      const runtime::AuthHeaderWriter& auth,
                                                                      const runtime::Options& options) const {
  // Success carries no payload, so a caller that needs the changed user has to fetch it with
  // GetUser.
  return runtime::Call<UpdateUserEmailDefault, UpdateUserEmailNoContent>(*this, kUpdateUserEmail, params,
                                                                         &auth, options);
}

runtime::CallResult<UpdateUserPasswordOK> Client::UpdateUserPassword(const UpdateUserPasswordParams* params,
                                                                     const runtime::AuthHeaderWriter& auth,
                                                                     const runtime::Options& options) const {
  return runtime::Call<UpdateUserPasswordDefault, UpdateUserPasswordOK>(*this, kUpdateUserPassword, params,
                                                                        &auth, options);
}

}  // namespace vusk::client::users
