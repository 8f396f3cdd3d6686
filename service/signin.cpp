// The ways of signing in and the reads of the signed-in user.

#include <fmt/format.h>
#include <malloc.h>

#include "client/core/vusk/vusk_client.h"
#include "pkg/events/hub.h"
#include "pkg/jwt/jwt.h"
#include "service/account.h"
#include "service/calls.h"

namespace vusk::service {

namespace {

// The prefix is put ahead of the backend's message, so "bad password" reaches the caller as "POST
// auth: bad password". The mfa choice is what makes a 401 carrying additional_auth_factor_required
// come back as a 403.
FailureMapping loginMapping() { return {.prefix = "POST auth: ", .mfa = MFATest::kAuthenticationRequired}; }
FailureMapping currentUserMapping() {
  return {.prefix = "GET current user: ", .mfa = MFATest::kAuthenticationRequired};
}
// Used for the same backend call as currentUserMapping, but under another prefix, so the message
// tells GetUserAuth's read from the others.
FailureMapping getUserMapping() { return {.prefix = "GET user: ", .mfa = MFATest::kAuthenticationRequired}; }
// Tests for two codes, the second-factor one first: an answer that carries both is reported as a
// missing second factor.
FailureMapping userTeamsMapping() {
  return {.prefix = "GET user teams: ", .mfa = MFATest::kAuthenticationRequiredThenNotEnabled};
}

// A caller passes an empty string for the credential its provider does not use, and the empty
// field is left out of the JSON that is sent.
client::auth::AuthenticateBody loginBody(const std::string& clientType, const std::string& email,
                                         const char* provider, std::string password, std::string token) {
  return {.ClientType = clientType,
          .Email = email,
          .Password = std::move(password),
          .ProviderType = provider,
          .Token = std::move(token)};
}

}  // namespace

// Builds a session without installing it; the caller does that under sessionLock_. The expiry
// comes from the token's claims, while ID and e-mail come from the user record. A missing e-mail
// becomes "" and a missing confirmation counts as unconfirmed.
Answer<session::UserSessionPtr> AccountFacade::userSessionFor(const std::string& token,
                                                              const client::records::User& user) {
  // A token without an expiry claim still parses and gives the zero time. Text that is no JWT ends
  // here with a 500.
  auto [claims, err] = jwt::Parse(token);
  if (err) {
    return Refusal{500,
                   errors::New(fmt::format("parse jwt token: {}", base::Message(err)), kCodeBackendParseJWT)};
  }
  return session::NewUserSession(backend_, user.ID, user.Email.value_or(""), token,
                                 user.EmailConfirmed.value_or(false), claims.Exp, clock_->WallNow());
}

// The common path of the credential and provider sign-ins: ask the backend, check the token, check
// the user, build the session, then install it. Each check returns before the install, so a
// refused or unusable answer leaves the current session alone.
Answer<AccountFacade::LoginAnswer> AccountFacade::login(const base::Context& ctx,
                                                        const transport::ClientPtr& client,
                                                        const std::optional<std::string>& mfaToken,
                                                        client::auth::AuthenticateBody body) {
  auto params = BackendParams<client::auth::AuthenticateParams>(ctx, client);
  // Without a value the X-MFA-Token header is not sent at all.
  params.XMFAToken = mfaToken;
  params.Auth = std::move(body);
  auto [ok, err] = vuskClient_->Auth->Authenticate(&params);
  if (err) return Failed<LoginAnswer>(err, loginMapping(), *logger_);
  LoginAnswer answer = ValueOf(ok->Payload);
  // The claims are not needed here, as userSessionFor parses the token again for its expiry. This
  // check runs ahead of the user check, so an answer lacking both a readable token and a user is
  // reported as a token error.
  if (auto [claims, jwtErr] = jwt::Parse(answer.Token); jwtErr) {
    return Refusal{
        500, errors::New(fmt::format("parse jwt token: {}", base::Message(jwtErr)), kCodeBackendParseJWT)};
  }
  // A session without a user could not be used for anything the user owns.
  if (!answer.User)
    return Refusal{500, errors::New("User data missing from log-in response", kCodeBackendMissingData)};
  auto [userSession, sessionRefusal] = userSessionFor(answer.Token, *answer.User);
  if (sessionRefusal) return sessionRefusal;
  {
    // The lock is taken after the backend has answered, so a slow sign-in does not keep other
    // threads from reading the session. installUserSessionLocked relies on its caller holding it.
    std::lock_guard lk(sessionLock_);
    if (auto saveRefusal = installUserSessionLocked(userSession)) return saveRefusal;
    // Reached after a successful install and still under sessionLock_, so no event goes out for a
    // sign-in whose install was refused.
    events::Hub::Process().Publish("signin", {{"state", std::string_view("signed in")}});
  }
  // A sign-in mostly ends a start-up that then waits: what the two freed goes back to the system.
  ::malloc_trim(0);
  return answer;
}

Answer<AccountFacade::LoginAnswer> AccountFacade::LoginWithCredentials(
    const base::Context& ctx, const std::string& email, const std::string& password,
    const std::optional<std::string>& mfaToken, bool callerWaits) {
  // callerWaits picks the client and nothing else; the body and the handling of the answer are the
  // same either way.
  return login(ctx, callerWaits ? callerClient_ : apiClient_, mfaToken,
               loginBody(clientType_, email, "legacy", password, ""));
}

Answer<AccountFacade::LoginAnswer> AccountFacade::LoginWithAuth0(const base::Context& ctx,
                                                                 const std::string& email,
                                                                 const std::string& token,
                                                                 const std::optional<std::string>& mfaToken) {
  // The provider has already checked the user, so its token goes in the body and the password
  // stays empty.
  return login(ctx, callerClient_, mfaToken, loginBody(clientType_, email, "auth0", "", token));
}

Answer<AccountFacade::LoginAnswer> AccountFacade::LoginWithGoogle(
    const base::Context& ctx, const std::string& email, const std::string& token,
    const std::optional<std::string>& mfaToken) {
  return login(ctx, callerClient_, mfaToken, loginBody(clientType_, email, "google", "", token));
}

Answer<AccountFacade::LoginAnswer> AccountFacade::LoginWithPartner(const base::Context& ctx,
                                                                   const std::string& email,
                                                                   const std::string& token) {
  // This way in takes no second-factor code, hence the nullopt.
  return login(ctx, callerClient_, std::nullopt, loginBody(clientType_, email, "tovik", "", token));
}

// Takes over a token the caller already holds: no sign-in request is made, the token is used to
// read its user, and the two become the session. The answer carries no teams.
Answer<AccountFacade::LoginAnswer> AccountFacade::LoginWithUserToken(const base::Context& ctx,
                                                                     const std::string& token) {
  // Parsed before any request, so text that is no JWT costs no backend call.
  auto [claims, jwtErr] = jwt::Parse(token);
  if (jwtErr) {
    return Refusal{
        500, errors::New(fmt::format("parse jwt token: {}", base::Message(jwtErr)), kCodeBackendParseJWT)};
  }
  // The user read needs a session to authenticate with, but the user's ID is known only after that
  // read. This stand-by session has the token and blank user fields, lends its UserAuth to the one
  // call and is not installed.
  auto probe = session::NewUserSession(backend_, "", "", token, false, claims.Exp, clock_->WallNow());
  auto params = BackendParams<client::user::GetCurrentUserParams>(ctx, callerClient_);
  auto [ok, err] = vuskClient_->User->GetCurrentUser(&params, probe->UserAuth());
  if (err) return Failed<LoginAnswer>(err, currentUserMapping(), *logger_);
  auto current = ValueOf(ok->Payload);
  if (!current.User) {
    return Refusal{500, errors::New("User data missing from current user response", kCodeBackendMissingData)};
  }
  // The session to keep is built anew, now with the ID and e-mail the backend returned.
  auto [userSession, sessionRefusal] = userSessionFor(token, *current.User);
  if (sessionRefusal) return sessionRefusal;
  {
    std::lock_guard lk(sessionLock_);
    if (auto saveRefusal = installUserSessionLocked(userSession)) return saveRefusal;
  }
  // The user is moved out last, after userSessionFor has read it.
  return LoginAnswer{.Token = token, .User = std::move(current.User)};
}

Answer<client::user::GetCurrentUserOKBody> AccountFacade::GetCurrentUser(const base::Context& ctx) {
  // The shared pointer keeps this session alive for the whole call, even if another thread signs
  // out or replaces it meanwhile.
  auto s = GetSession();
  if (!s) return NoSession<client::user::GetCurrentUserOKBody>();
  auto params = BackendParams<client::user::GetCurrentUserParams>(ctx, apiClient_);
  auto [ok, err] = vuskClient_->User->GetCurrentUser(&params, s->UserAuth());
  if (err) return Failed<client::user::GetCurrentUserOKBody>(err, currentUserMapping(), *logger_);
  return ValueOf(ok->Payload);
}

// Puts together the same answer a sign-in gives, from the session in place and two reads. The user
// read comes first because the teams are asked for by user ID; if either read fails there is no
// partial answer.
Answer<AccountFacade::LoginAnswer> AccountFacade::GetUserAuth(const base::Context& ctx) {
  auto s = GetSession();
  if (!s) return NoSession<LoginAnswer>();
  auto userParams = BackendParams<client::user::GetCurrentUserParams>(ctx, callerClient_);
  auto [userOK, userErr] = vuskClient_->User->GetCurrentUser(&userParams, s->UserAuth());
  if (userErr) return Failed<LoginAnswer>(userErr, getUserMapping(), *logger_);
  // Checked by hand because the reference taken below points into this payload, which userOK keeps
  // alive until the return.
  if (!userOK->Payload || !userOK->Payload->User) {
    return Refusal{500, errors::New("get user resp payload is nil", kCodeNilValue)};
  }
  const client::records::User& user = *userOK->Payload->User;

  auto teamsParams = BackendParams<client::users::GetUserTeamsParams>(ctx, callerClient_);
  teamsParams.UserID = user.ID;
  auto [teamsOK, teamsErr] = vuskClient_->Users->GetUserTeams(&teamsParams, s->UserAuth());
  if (teamsErr) return Failed<LoginAnswer>(teamsErr, userTeamsMapping(), *logger_);

  // Six fields are carried over per team. The others stay unset even when the backend sent them,
  // such as MfaRequired.
  std::vector<std::optional<client::records::UserTeam>> teams;
  for (const auto& m : ValueOf(teamsOK->Payload)) {
    teams.push_back(client::records::UserTeam{.BackgroundURL = m.BackgroundURL,
                                              .ID = m.ID,
                                              .LogoURL = m.LogoURL,
                                              .Name = m.Name,
                                              .PrimaryColor = m.PrimaryColor,
                                              .Subdomain = m.Subdomain});
  }
  // An API-key session fails the cast and has no user token, so the answer's token stays empty and
  // the call still succeeds.
  std::string token;
  if (auto userSession = std::dynamic_pointer_cast<const session::UserSession>(s))
    token = userSession->Token();
  return LoginAnswer{.Teams = std::move(teams), .Token = std::move(token), .User = user};
}

}  // namespace vusk::service
