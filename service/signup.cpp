// New accounts and the account mails.

#include <fmt/format.h>

#include "client/core/vusk/vusk_client.h"
#include "pkg/jwt/jwt.h"
#include "service/account.h"
#include "service/calls.h"

namespace vusk::service {

namespace {

using SignUpAnswer = client::users::CreateUserCreatedBody;

FailureMapping signUpMapping() {
  return {.prefix = "POST signup: ", .mfa = MFATest::kAuthenticationRequired};
}
FailureMapping resendMapping() {
  return {
      .prefix = "PUT resend confirmation email: ", .mfa = MFATest::kAuthenticationRequired, .urlStep = false};
}
FailureMapping passwordResetMapping() {
  return {.prefix = "request password reset: ", .mfa = MFATest::kAuthenticationRequired};
}

// The request's secret goes into exactly one of two fields: Password when secretIsPassword is set,
// Token otherwise, with the other left empty. A secret of "secret-1" with provider "google"
// therefore ends up in Token.
client::records::UserSignUp signUpBody(const std::string& clientType, const SignUpRequest& r,
                                       const char* provider, bool secretIsPassword) {
  return {.ClientType = clientType,
          .Email = r.email,
          .Name = r.name,
          .Password = secretIsPassword ? r.secret : std::string(),
          .Plan = r.plan,
          .PlanQuantities = std::nullopt,
          .ProviderType = provider,
          .TeamName = r.teamName,
          .TeamSubdomain = r.teamSubdomain,
          .TimeZone = r.timeZone,
          .Token = secretIsPassword ? std::string() : r.secret};
}

Answer<SignUpAnswer> missing(const char* what) {
  return Refusal{500, errors::New(what, kCodeBackendMissingData)};
}

}  // namespace

// The three sign-up methods end here. The account is created first, then the answer is checked, a
// session is built from its token and user, and that session is installed. The answer is returned
// only when all of that worked; a refusal after CreateUser does not undo the creation call.
Answer<SignUpAnswer> AccountFacade::signup(const base::Context& ctx, client::records::UserSignUp body) {
  auto params = BackendParams<client::users::CreateUserParams>(ctx, callerClient_);
  params.User = std::move(body);
  auto [created, err] = vuskClient_->Users->CreateUser(&params);
  if (err) return Failed<SignUpAnswer>(err, signUpMapping(), *logger_);
  if (!created || !created->Payload) return missing("Response body missing from user creation");
  SignUpAnswer answer = *created->Payload;
  // Checked before the dereference below, which builds the session from *answer.User. The session
  // does not need the team, but an answer without one is refused as well.
  if (!answer.User) return missing("User data missing from user creation response");
  if (!answer.Team) return missing("Team data missing from user creation response");

  // Built before the lock is taken and before anything is installed, so a token that does not
  // parse leaves the current session as it was.
  auto [userSession, sessionRefusal] = userSessionFor(answer.Token, *answer.User);
  if (sessionRefusal) return sessionRefusal;
  // Taken only after the backend has answered, so nobody waiting for sessionLock_ waits for the
  // network, and held until the install is done.
  std::lock_guard lk(sessionLock_);
  if (auto saveRefusal = installUserSessionLocked(userSession)) return saveRefusal;
  return answer;
}

Answer<SignUpAnswer> AccountFacade::SignUpWithCredentials(const base::Context& ctx,
                                                          const SignUpRequest& request) {
  return signup(ctx, signUpBody(clientType_, request, "legacy", true));
}

Answer<SignUpAnswer> AccountFacade::SignUpWithAuth0(const base::Context& ctx, const SignUpRequest& request) {
  return signup(ctx, signUpBody(clientType_, request, "auth0", false));
}

Answer<SignUpAnswer> AccountFacade::SignUpWithGoogle(const base::Context& ctx, const SignUpRequest& request) {
  return signup(ctx, signUpBody(clientType_, request, "google", false));
}

// Needs a user session: the cast gives null both for no session and for one of another kind, such
// as an API key's, and both answer 401 before any call.
Refusal AccountFacade::ResendConfirmationEmail(const base::Context& ctx) {
  auto userSession = std::dynamic_pointer_cast<const session::UserSession>(GetSession());
  if (!userSession) return {401, errors::ErrNilSession};
  auto params = BackendParams<client::users::ResendConfirmUserEmailParams>(ctx, callerClient_);
  params.UserID = userSession->UserID();
  auto [ok, err] = vuskClient_->Users->ResendConfirmUserEmail(&params, userSession->UserAuth());
  if (err) return MapBackendFailure(err, resendMapping(), *logger_);
  return {};
}

// Needs no session: GetSession is not asked and the call is given no auth, only the email.
Refusal AccountFacade::RequestPasswordReset(const base::Context& ctx, const std::string& email) {
  auto params = BackendParams<client::users::RequestPasswordResetEmailParams>(ctx, callerClient_);
  params.Request.Email = email;
  auto [ok, err] = vuskClient_->Users->RequestPasswordResetEmail(&params);
  if (err) return MapBackendFailure(err, passwordResetMapping(), *logger_);
  return {};
}

}  // namespace vusk::service
