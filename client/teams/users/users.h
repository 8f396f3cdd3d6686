/*
 * Declares the users service: its inline bodies, a group of declarations per operation, the
 * abstract ClientService and the concrete Client. Each group runs from a Params struct, through a
 * table tying its members to wire names, to an OperationInfo constant with id, method and path,
 * and ends in the success and default answer types. Those types are built on the constant, so the
 * order within a group matters. A caller fills the Params, calls the method through ClientService
 * and gets a CallResult holding either the success or an error. The path, the parameter table and
 * the method signature of an operation must change together.
 */
#pragma once

// Users by id, and the account operations that need no sign-in: sign-up, the password-reset mail,
// the reset itself and the confirmation of an address.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/runtime/runtime.h"
#include "client/records/teams/statistic.h"
#include "client/records/teams/user.h"
#include "client/records/teams/user_sign_up.h"
#include "client/records/teams/user_team.h"
#include "client/records/teams/user_team_membership.h"

namespace vusk::client::users {

// The body of ConfirmUserEmailAddress, always sent (unset fields as null).
struct ConfirmUserEmailAddressBody {
  // An optional keeps an unset value apart from an empty one: unset is written as null, while ""
  // is written as an empty string.
  std::optional<std::string> ID{};
  std::optional<std::string> Secret{};
  // The name given here is the wire name of the body parameter in kConfirmUserEmailAddressParams.
  // Keep the two equal, as validation failures are reported below this name, in the form
  // "request.id in body".
  VUSK_CLOUD_INLINE_BODY(ConfirmUserEmailAddressBody, "request")
};

// The 201 answer of CreateUser. The token is a JWT.
struct CreateUserCreatedBody {
  // Has to be tested before use, because the key is optional in the answer and its absence leaves
  // this empty.
  std::optional<client::records::UserTeam> Team{};
  // A plain string, so an absent token and an empty one both read as "".
  std::string Token{};
  std::optional<client::records::User> User{};
  // Answer bodies take the operation id plus the status word as their name, here createUser and
  // Created.
  VUSK_CLOUD_INLINE_BODY(CreateUserCreatedBody, "createUserCreated")
};

// The 200 answer of GetUser.
struct GetUserOKBody {
  // Reads as "" when the answer lacks the key, so compare with the empty string rather than look
  // for a null.
  std::string ContactToken{};
  // Can be empty even on a 200, since the key is optional; check it before dereferencing.
  std::optional<client::records::User> User{};
  VUSK_CLOUD_INLINE_BODY(GetUserOKBody, "getUserOK")
};

// The body of RequestPasswordResetEmail, always sent (an unset address as null).
struct RequestPasswordResetEmailBody {
  // Checked for the email format as well as for presence when the body is validated.
  std::optional<std::string> Email{};
  VUSK_CLOUD_INLINE_BODY(RequestPasswordResetEmailBody, "request")
};

// The body of ResetPassword, always sent (unset fields as null).
struct ResetPasswordBody {
  std::optional<std::string> Password{};
  // The id and the secret are separate values on the wire and both are required; neither is
  // derived from the other here.
  std::optional<std::string> TokenID{};
  std::optional<std::string> TokenSecret{};
  VUSK_CLOUD_INLINE_BODY(ResetPasswordBody, "request")
};

// The body of UpdateUserEmail, always sent (unset fields as null).
struct UpdateUserEmailBody {
  // The only field of this body with a format rule.
  std::optional<std::string> NewEmail{};
  // Sent along with the new address although the call is already signed in through its auth
  // header.
  std::optional<std::string> Password{};
  // Named "user" and not "request", because that is the wire name of the parameter that carries
  // this body.
  VUSK_CLOUD_INLINE_BODY(UpdateUserEmailBody, "user")
};

// The body of UpdateUserPassword, always sent (unset fields as null).
struct UpdateUserPasswordBody {
  // Required next to NewPassword, so a signed-in caller still has to supply the old password.
  std::optional<std::string> CurrentPassword{};
  std::optional<std::string> NewPassword{};
  VUSK_CLOUD_INLINE_BODY(UpdateUserPasswordBody, "user")
};

// Holds its body by value, so there is always one to send, even when the caller sets nothing.
struct ConfirmUserEmailAddressParams : runtime::Params {
  ConfirmUserEmailAddressBody Request;
};
// Ties the member to its wire name at compile time: the member pointer is a template argument, so
// renaming the member without this row fails to build.
inline constexpr runtime::ParamDecl kConfirmUserEmailAddressParams[] = {
    runtime::Body<&ConfirmUserEmailAddressParams::Request>("request"),
};
// The trailing false is the secured flag. It goes with the missing auth parameter on the method;
// operations that leave the flag out take an AuthHeaderWriter.
inline constexpr runtime::OperationInfo kConfirmUserEmailAddress{
    "confirmUserEmailAddress", "POST", "/v1/users/email/confirm", kConfirmUserEmailAddressParams, false};
using ConfirmUserEmailAddressNoContent = runtime::Answer<kConfirmUserEmailAddress, 204>;
using ConfirmUserEmailAddressDefault = runtime::Default<kConfirmUserEmailAddress>;

struct CreateUserParams : runtime::Params {
  // An optional body, unlike the by-value ones: it has to be filled with emplace() or an
  // assignment before there is a sign-up record to send.
  std::optional<client::records::UserSignUp> User;
};
inline constexpr runtime::ParamDecl kCreateUserParams[] = {
    runtime::Body<&CreateUserParams::User>("user"),
};
// The success type below matches 201 alone. Another 2xx status, such as 200, is not treated as
// this success and comes back as an error.
inline constexpr runtime::OperationInfo kCreateUser{"createUser", "POST", "/v1/users", kCreateUserParams,
                                                    false};
using CreateUserCreated = runtime::Answer<kCreateUser, 201, CreateUserCreatedBody>;
using CreateUserDefault = runtime::Default<kCreateUser>;

struct GetUserParams : runtime::Params {
  // Goes into the path as it stands and is not checked for being empty: "u1" gives /v1/users/u1,
  // and "" leaves an empty segment, /v1/users/.
  std::string UserID;
};
// The name "userId" must equal the placeholder in the operation's path, letter for letter, or the
// value has nowhere to go.
inline constexpr runtime::ParamDecl kGetUserParams[] = {
    runtime::Path<&GetUserParams::UserID>("userId"),
};
// No secured flag is given, so the default applies, which fits GetUser taking an auth writer.
inline constexpr runtime::OperationInfo kGetUser{"getUser", "GET", "/v1/users/{userId}", kGetUserParams};
using GetUserOK = runtime::Answer<kGetUser, 200, GetUserOKBody>;
using GetUserDefault = runtime::Default<kGetUser>;

struct GetUserStatisticsParams : runtime::Params {
  // An empty ID is easy to overlook here, as it still forms a full path: /v1/users//statistics.
  std::string UserID;
};
inline constexpr runtime::ParamDecl kGetUserStatisticsParams[] = {
    runtime::Path<&GetUserStatisticsParams::UserID>("userId"),
};
// The payload is a list whose elements are optionals, so a null entry in the JSON array can be
// held; check each element before reading it.
inline constexpr runtime::OperationInfo kGetUserStatistics{
    "getUserStatistics", "GET", "/v1/users/{userId}/statistics", kGetUserStatisticsParams};
using GetUserStatisticsOK =
    runtime::Answer<kGetUserStatistics, 200, std::vector<std::optional<client::records::Statistic>>>;
using GetUserStatisticsDefault = runtime::Default<kGetUserStatistics>;

// Both members are plain strings, so the compiler does not catch swapped ids.
struct GetUserTeamParams : runtime::Params {
  std::string TeamID;
  std::string UserID;
};
// Values reach the path by name and not by position. This table lists teamId first although the
// path has userId first, and TeamID "t" with UserID "u" still gives /v1/users/u/teams/t.
inline constexpr runtime::ParamDecl kGetUserTeamParams[] = {
    runtime::Path<&GetUserTeamParams::TeamID>("teamId"),
    runtime::Path<&GetUserTeamParams::UserID>("userId"),
};
// Differs from getUserTeams by the last segment only, and answers with one membership instead of a
// list.
inline constexpr runtime::OperationInfo kGetUserTeam{"getUserTeam", "GET",
                                                     "/v1/users/{userId}/teams/{teamId}", kGetUserTeamParams};
using GetUserTeamOK = runtime::Answer<kGetUserTeam, 200, client::records::UserTeamMembership>;
using GetUserTeamDefault = runtime::Default<kGetUserTeam>;

struct GetUserTeamsParams : runtime::Params {
  std::string UserID;
};
// Takes the user alone; adding a team here would need a matching placeholder in the path below.
inline constexpr runtime::ParamDecl kGetUserTeamsParams[] = {
    runtime::Path<&GetUserTeamsParams::UserID>("userId"),
};
// As with the statistics, the elements of the list are optionals and may be empty.
inline constexpr runtime::OperationInfo kGetUserTeams{"getUserTeams", "GET", "/v1/users/{userId}/teams",
                                                      kGetUserTeamsParams};
using GetUserTeamsOK =
    runtime::Answer<kGetUserTeams, 200, std::vector<std::optional<client::records::UserTeamMembership>>>;
using GetUserTeamsDefault = runtime::Default<kGetUserTeams>;

struct RequestPasswordResetEmailParams : runtime::Params {
  // By value, so forgetting the address does not stop the request; it goes out with a null email.
  RequestPasswordResetEmailBody Request;
};
inline constexpr runtime::ParamDecl kRequestPasswordResetEmailParams[] = {
    runtime::Body<&RequestPasswordResetEmailParams::Request>("request"),
};
// The path is that of resetPassword with /send added. This one asks for the mail, the other
// redeems what the mail led to, so they are called in that order.
inline constexpr runtime::OperationInfo kRequestPasswordResetEmail{"requestPasswordResetEmail", "POST",
                                                                   "/v1/users/password/reset/send",
                                                                   kRequestPasswordResetEmailParams, false};
using RequestPasswordResetEmailAccepted = runtime::Answer<kRequestPasswordResetEmail, 202>;
using RequestPasswordResetEmailDefault = runtime::Default<kRequestPasswordResetEmail>;

// Has only a path parameter: the PUT carries no body, and the address to write to is not the
// caller's to choose here.
struct ResendConfirmUserEmailParams : runtime::Params {
  std::string UserID;
};
inline constexpr runtime::ParamDecl kResendConfirmUserEmailParams[] = {
    runtime::Path<&ResendConfirmUserEmailParams::UserID>("userId"),
};
// The success type has no payload type, so a 204 tells the caller only that the call went through.
inline constexpr runtime::OperationInfo kResendConfirmUserEmail{
    "resendConfirmUserEmail", "PUT", "/v1/users/{userId}/email/resend", kResendConfirmUserEmailParams};
using ResendConfirmUserEmailNoContent = runtime::Answer<kResendConfirmUserEmail, 204>;
using ResendConfirmUserEmailDefault = runtime::Default<kResendConfirmUserEmail>;

struct ResetPasswordParams : runtime::Params {
  // No user id goes with it: the token id in the body is what identifies the reset.
  ResetPasswordBody Request;
};
inline constexpr runtime::ParamDecl kResetPasswordParams[] = {
    runtime::Body<&ResetPasswordParams::Request>("request"),
};
// Unsecured, as someone who has lost the password has no session to sign with.
inline constexpr runtime::OperationInfo kResetPassword{"resetPassword", "POST", "/v1/users/password/reset",
                                                       kResetPasswordParams, false};
using ResetPasswordNoContent = runtime::Answer<kResetPassword, 204>;
using ResetPasswordDefault = runtime::Default<kResetPassword>;

// The id in the path comes from UserID alone; setting fields of the User record does not fill it.
struct UpdateUserParams : runtime::Params {
  std::optional<client::records::User> User;
  std::string UserID;
};
// Rows are in alphabetical order of their wire names, with the body among the path parameters. The
// kind of each row, not its place, decides where the value is written.
inline constexpr runtime::ParamDecl kUpdateUserParams[] = {
    runtime::Body<&UpdateUserParams::User>("user"),
    runtime::Path<&UpdateUserParams::UserID>("userId"),
};
// Shares its path with getUser and is told apart by the method. The 200 carries the user record as
// its payload.
inline constexpr runtime::OperationInfo kUpdateUser{"updateUser", "PUT", "/v1/users/{userId}",
                                                    kUpdateUserParams};
using UpdateUserOK = runtime::Answer<kUpdateUser, 200, client::records::User>;
using UpdateUserDefault = runtime::Default<kUpdateUser>;

struct UpdateUserEmailParams : runtime::Params {
  // Named User after its wire name, but it is the small email body and not the user record that
  // UpdateUserParams holds.
  UpdateUserEmailBody User;
  std::string UserID;
};
inline constexpr runtime::ParamDecl kUpdateUserEmailParams[] = {
    runtime::Body<&UpdateUserEmailParams::User>("user"),
    runtime::Path<&UpdateUserEmailParams::UserID>("userId"),
};
// Answers 204 without a payload, in contrast to updateUser, which returns the record.
inline constexpr runtime::OperationInfo kUpdateUserEmail{"updateUserEmail", "PUT", "/v1/users/{userId}/email",
                                                         kUpdateUserEmailParams};
using UpdateUserEmailNoContent = runtime::Answer<kUpdateUserEmail, 204>;
using UpdateUserEmailDefault = runtime::Default<kUpdateUserEmail>;

struct UpdateUserPasswordParams : runtime::Params {
  // Again a body of its own behind the name User, with the current and the new password.
  UpdateUserPasswordBody User;
  std::string UserID;
};
inline constexpr runtime::ParamDecl kUpdateUserPasswordParams[] = {
    runtime::Body<&UpdateUserPasswordParams::User>("user"),
    runtime::Path<&UpdateUserPasswordParams::UserID>("userId"),
};
// A POST where the email change is a PUT, and a 200 where that one answers 204. The 200 is
// declared without a payload type.
inline constexpr runtime::OperationInfo kUpdateUserPassword{
    "updateUserPassword", "POST", "/v1/users/{userId}/password", kUpdateUserPasswordParams};
using UpdateUserPasswordOK = runtime::Answer<kUpdateUserPassword, 200>;
using UpdateUserPasswordDefault = runtime::Default<kUpdateUserPassword>;

// The service; callers reach the operations only through it.
class ClientService {
 public:
  // Virtual, because a Client may be destroyed through a pointer to this interface.
  virtual ~ClientService() = default;
  // Default arguments are taken from the static type of the pointer, not from the override. The "=
  // {}" is therefore repeated in Client, and both must stay the same or a call would change with
  // the type it is made through.
  virtual runtime::CallResult<ConfirmUserEmailAddressNoContent> ConfirmUserEmailAddress(
      const ConfirmUserEmailAddressParams* params, const runtime::Options& options = {}) const = 0;
  // Operations without an auth parameter are the ones marked unsecured in their OperationInfo; the
  // signature leaves no place to pass a credential.
  virtual runtime::CallResult<CreateUserCreated> CreateUser(const CreateUserParams* params,
                                                            const runtime::Options& options = {}) const = 0;
  // The auth writer comes before the options and has no default, so a signed-in call cannot be
  // written without naming a credential.
  virtual runtime::CallResult<GetUserOK> GetUser(const GetUserParams* params,
                                                 const runtime::AuthHeaderWriter& auth,
                                                 const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetUserStatisticsOK> GetUserStatistics(
      const GetUserStatisticsParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetUserTeamOK> GetUserTeam(const GetUserTeamParams* params,
                                                         const runtime::AuthHeaderWriter& auth,
                                                         const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<GetUserTeamsOK> GetUserTeams(const GetUserTeamsParams* params,
                                                           const runtime::AuthHeaderWriter& auth,
                                                           const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<RequestPasswordResetEmailAccepted> RequestPasswordResetEmail(
      const RequestPasswordResetEmailParams* params, const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<ResendConfirmUserEmailNoContent> ResendConfirmUserEmail(
      const ResendConfirmUserEmailParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<ResetPasswordNoContent> ResetPassword(
      const ResetPasswordParams* params, const runtime::Options& options = {}) const = 0;
  // The only member function here that is not const: the operations leave the client as it is,
  // this one swaps what they send through.
  virtual void SetTransport(runtime::CloudTransportPtr transport) = 0;
  virtual runtime::CallResult<UpdateUserOK> UpdateUser(const UpdateUserParams* params,
                                                       const runtime::AuthHeaderWriter& auth,
                                                       const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<UpdateUserEmailNoContent> UpdateUserEmail(
      const UpdateUserEmailParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
  virtual runtime::CallResult<UpdateUserPasswordOK> UpdateUserPassword(
      const UpdateUserPasswordParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const = 0;
};

// Joins the interface to the shared machinery: ClientService gives the callers' view,
// ServiceClient is what runtime::Call receives when a method passes *this. It has no data members,
// so the bodies stay one-line forwards.
class Client final : public ClientService, public runtime::ServiceClient {
 public:
  // Its answers hold listings.
  Client(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats)
      : ServiceClient(std::move(transport), formats, runtime::kListingAnswerLimit) {}

  runtime::CallResult<ConfirmUserEmailAddressNoContent> ConfirmUserEmailAddress(
      const ConfirmUserEmailAddressParams* params, const runtime::Options& options = {}) const override;
  runtime::CallResult<CreateUserCreated> CreateUser(const CreateUserParams* params,
                                                    const runtime::Options& options = {}) const override;
  runtime::CallResult<GetUserOK> GetUser(const GetUserParams* params, const runtime::AuthHeaderWriter& auth,
                                         const runtime::Options& options = {}) const override;
  runtime::CallResult<GetUserStatisticsOK> GetUserStatistics(
      const GetUserStatisticsParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<GetUserTeamOK> GetUserTeam(const GetUserTeamParams* params,
                                                 const runtime::AuthHeaderWriter& auth,
                                                 const runtime::Options& options = {}) const override;
  runtime::CallResult<GetUserTeamsOK> GetUserTeams(const GetUserTeamsParams* params,
                                                   const runtime::AuthHeaderWriter& auth,
                                                   const runtime::Options& options = {}) const override;
  runtime::CallResult<RequestPasswordResetEmailAccepted> RequestPasswordResetEmail(
      const RequestPasswordResetEmailParams* params, const runtime::Options& options = {}) const override;
  runtime::CallResult<ResendConfirmUserEmailNoContent> ResendConfirmUserEmail(
      const ResendConfirmUserEmailParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<ResetPasswordNoContent> ResetPassword(
      const ResetPasswordParams* params, const runtime::Options& options = {}) const override;
  // Inline because it only renames the base class's operation for the interface. The pointer is
  // taken by value and moved on, so the caller keeps its own copy if it passed one.
  void SetTransport(runtime::CloudTransportPtr transport) override { ReplaceTransport(std::move(transport)); }
  runtime::CallResult<UpdateUserOK> UpdateUser(const UpdateUserParams* params,
                                               const runtime::AuthHeaderWriter& auth,
                                               const runtime::Options& options = {}) const override;
  runtime::CallResult<UpdateUserEmailNoContent> UpdateUserEmail(
      const UpdateUserEmailParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
  runtime::CallResult<UpdateUserPasswordOK> UpdateUserPassword(
      const UpdateUserPasswordParams* params, const runtime::AuthHeaderWriter& auth,
      const runtime::Options& options = {}) const override;
};

// formats null: the default registry.
std::shared_ptr<Client> New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats);

}  // namespace vusk::client::users
