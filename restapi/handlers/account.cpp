// Account: the log-ins, the sign-in status, log-out, sign-ups, password reset, the confirmation
// mail and contacts. Passwords, tokens and MFA codes go to the Service only; log lines carry the
// handler's name and the failure's text, never a request field.

#include "service/account.h"

#include <charconv>
#include <map>

#include "pkg/jsonmodel/jsonmodel.h"
#include "restapi/handlers/handlers.h"
#include "restapi/handlers/helpers.h"

namespace vusk::restapi::handlers {

using operations::Make;

namespace {

// Stands for a team whose config has no usable package_max_recipients entry.
constexpr int32_t kDefaultMaxEmailRecipients = 30;

// A text-to-text object as a free-form JSON value; {} when empty.
jsonmodel::Any AnyObject(const std::map<std::string, std::string>& entries) {
  // The map goes through text: it is encoded as JSON and parsed back as a free-form value. If
  // either step fails, the result is a default Any and nothing is logged, so the rest of the team
  // is still answered.
  auto [json, err] = jsonmodel::Encode(entries);
  if (err) return {};
  auto [any, parseErr] = jsonmodel::Any::Parse(json);
  if (parseErr) return {};
  return any;
}

// A whole signed decimal integer, else none.
std::optional<int64_t> ParseDecimal(std::string_view text) {
  int64_t v = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // std::from_chars takes a leading minus but no plus, so the plus is stepped over here.
  if (first != last && *first == '+') ++first;
  auto [end, ec] = std::from_chars(first, last, v);
  // The end check refuses trailing text: "12a" stops at the a and gives none. A number too large
  // for int64_t sets ec, and a lone "+" leaves nothing to read.
  if (ec != std::errc() || end != last || first == last) return std::nullopt;
  return v;
}

// Turns one membership from the backend into the team the API shows. Absent optional numbers and
// flags become 0 and false. The config and policy lists of key and value become objects, in which
// a repeated key keeps its last value.
models::UserTeam UserTeamOf(const client::records::UserTeamMembership& m) {
  models::UserTeam team{.Config = {},
                        .CustomExpiryDefault = m.CustomExpiryDefault.value_or(0),
                        .CustomExpiryEnabled = m.CustomExpiryEnabled.value_or(false),
                        .DownloadLimitDefault = m.LinkAccessLimit,
                        .DownloadLimitEnabled = m.LinkAccessLimitEnabled.value_or(false),
                        .EnforceDownloadPassword = m.EnforceDownloadPassword.value_or(false),
                        .ID = m.ID,
                        .MaxEmailRecipients = kDefaultMaxEmailRecipients,
                        .MfaRequired = m.MfaRequired.value_or(false),
                        .Name = m.Name,
                        .PolicyRules = {},
                        .Subdomain = m.Subdomain,
                        .SubscriptionState = m.SubscriptionState,
                        .TagManagementRestricted = m.TagManagementRestricted.value_or(false)};
  std::map<std::string, std::string> config;
  if (m.Config) {
    for (const auto& entry : *m.Config) {
      // The list may hold empty entries, which must be skipped before the entry is dereferenced.
      if (!entry) continue;
      config[entry->Key] = entry->Value;
      // This key is read twice: its text stays in the config object like that of the others, and
      // its number also sets MaxEmailRecipients.
      if (entry->Key != "package_max_recipients") continue;
      auto n = ParseDecimal(entry->Value);
      // Only 1 to INT32_MAX is taken, so the cast cannot change the number. "12" replaces the
      // default 30, while "0", "-5" and "abc" leave the earlier value. For "12" followed by "abc"
      // the limit is therefore 12, though the config object shows "abc".
      if (n && *n > 0 && *n <= INT32_MAX) team.MaxEmailRecipients = static_cast<int32_t>(*n);
    }
  }
  team.Config = AnyObject(config);
  std::map<std::string, std::string> rules;
  // Both the policy and its rules may be absent; PolicyRules is then made from an empty map.
  if (m.Policy && m.Policy->Rules) {
    for (const auto& rule : *m.Policy->Rules) {
      if (rule) rules[rule->Key] = rule->Value;
    }
  }
  team.PolicyRules = AnyObject(rules);
  return team;
}

// An absent user gives a default User. A user without an address gets an empty one and counts as
// unconfirmed, so the caller need not check either.
models::User UserOf(const std::optional<client::records::User>& u) {
  if (!u) return {};
  return models::User{.Email = u->Email.value_or(""),
                      .EmailConfirmed = u->EmailConfirmed.value_or(false),
                      .ID = u->ID,
                      .Name = u->Name};
}

// The log-in answer less its teams, which fetchTeams fills.
models::UserInfo UserInfoOf(const service::AccountFacade::LoginAnswer& answer) {
  // Teams stays unset here; withTeams sets it before the answer goes out.
  return models::UserInfo{.Teams = {}, .Token = answer.Token, .User = UserOf(answer.User)};
}

// Team and User are set in the result even when the backend sent neither; their fields then keep
// their defaults. The token is passed on as received.
models::UserCreatedOK UserCreatedOf(const client::users::CreateUserCreatedBody& created) {
  models::UserCreatedOK out{
      .Team = models::UserCreatedOKTeam{}, .Token = created.Token, .User = models::UserCreatedOKUser{}};
  if (created.Team) {
    out.Team = models::UserCreatedOKTeam{
        .ID = created.Team->ID, .Name = created.Team->Name, .Subdomain = created.Team->Subdomain};
  }
  if (created.User) {
    out.User = models::UserCreatedOKUser{
        .Email = created.User->Email.value_or(""), .ID = created.User->ID, .Name = created.User->Name};
  }
  return out;
}

// The sign-up fields the three bodies share; secret is the password or the provider's token.
template <class Body>
service::SignUpRequest SignUpRequestOf(const Body& body, const std::string& secret) {
  // A template because the three bodies are different types with these members in common. The
  // secret comes separately, since it is Password in one body and Token in the other two.
  return {.email = body.Email,
          .secret = secret,
          .name = body.Name,
          .plan = body.Plan,
          .teamName = body.TeamName,
          .teamSubdomain = body.TeamSubdomain,
          .timeZone = body.TimeZone};
}

// The answer of a sign-up: the new user and team, or the failure, logged with its handler's text.
ResponderPtr SignedUp(logging::Logger& logger,
                      const errors::Answer<client::users::CreateUserCreatedBody>& result,
                      std::string_view failure) {
  // The Service call is an argument of this function, so the sign-up has already succeeded or
  // failed by now; only the log line and the answer are left to do.
  const auto& [created, refusal] = result;
  if (refusal) {
    logger.Errorf("{}: {}", failure, refusal.err->Message());
    return Fail(refusal);
  }
  // One responder type serves all three sign-up operations, which is why it is not made from an
  // operation's own OK type.
  auto r = Make<operations::OKResponder<std::optional<models::UserCreatedOK>>>();
  r->Payload = UserCreatedOf(created);
  return r;
}

}  // namespace

// Gets the memberships from the Service and converts them in the order received. A refusal goes
// back unlogged, because the log text depends on the handler; withTeams writes it. An empty list
// is a success.
errors::Answer<std::vector<models::UserTeam>> AccountHandlers::fetchTeams(const base::Context& ctx) {
  auto [memberships, refusal] = account_->GetUserTeams(ctx);
  if (refusal) return refusal;
  std::vector<models::UserTeam> teams;
  teams.reserve(memberships.size());
  for (const auto& m : memberships) teams.push_back(UserTeamOf(m));
  return teams;
}

// The last step of the log-ins and of the sign-in status: adds the teams to info and answers 200.
// If the teams cannot be fetched, the whole answer is that failure and info is dropped.
// teamsFailure only begins the log line; the client does not see it.
ResponderPtr AccountHandlers::withTeams(const base::Context& ctx, models::UserInfo info,
                                        std::string_view teamsFailure) {
  auto [teams, refusal] = fetchTeams(ctx);
  if (refusal) {
    // The session the log-in stored stays stored.
    logger_->Errorf("{}: {}", teamsFailure, refusal.err->Message());
    return Fail(refusal);
  }
  // Set before the loop so that a user without teams gets an empty list in the JSON and not an
  // unset value. The elements are wrapped one by one because the model's list holds optional
  // teams.
  info.Teams = std::vector<std::optional<models::UserTeam>>{};
  for (auto& t : teams) info.Teams->emplace_back(std::move(t));
  auto r = Make<operations::OKResponder<std::optional<models::UserInfo>>>();
  r->Payload = std::move(info);
  return r;
}

// The order matters and the other log-ins follow it: config mode is refused first, before the
// debug line and the body check, so a closed endpoint answers the same with or without a body.
// Then come the body, the Service's log-in and the teams.
ResponderPtr AccountHandlers::LoginCredentialsHandler(operations::LoginCredentialsParams params,
                                                      PrincipalRef) {
  if (auto refusal = configModeRefusal()) return refusal;
  logger_->Debug("LoginCredentialsHandler request received");
  // The body is optional in params and is dereferenced just below, so this check has to come
  // first.
  if (!params.AuthData) return Fail(400, errors::kCodeMissingBody, "AuthData is nil");
  const auto& body = *params.AuthData;
  auto [answer, refusal] = account_->LoginWithCredentials(requestContext(params.HTTPRequest), body.Email,
                                                          body.Password, body.MfaToken);
  if (refusal) {
    logger_->Errorf("credential login failed: {}", refusal.err->Message());
    return Fail(refusal);
  }
  // The teams take a second call, made once the log-in has succeeded. The token is not handed
  // over; withTeams gets only the request's context and the info to complete.
  return withTeams(requestContext(params.HTTPRequest), UserInfoOf(answer), "failed to fetch teams");
}

// Takes the steps of LoginCredentialsHandler with the body's token in place of a password; the MFA
// code is passed along too.
ResponderPtr AccountHandlers::LoginAuth0Handler(operations::LoginAuth0Params params, PrincipalRef) {
  if (auto refusal = configModeRefusal()) return refusal;
  logger_->Debug("LoginAuth0Handler request received");
  if (!params.AuthData) return Fail(400, errors::kCodeMissingBody, "AuthData is nil");
  const auto& body = *params.AuthData;
  auto [answer, refusal] =
      account_->LoginWithAuth0(requestContext(params.HTTPRequest), body.Email, body.Token, body.MfaToken);
  if (refusal) {
    logger_->Errorf("auth0 login failed: {}", refusal.err->Message());
    return Fail(refusal);
  }
  return withTeams(requestContext(params.HTTPRequest), UserInfoOf(answer), "fetch teams failed");
}

// Differs from LoginAuth0Handler only in the Service method called and in the log text.
ResponderPtr AccountHandlers::LoginGoogleHandler(operations::LoginGoogleParams params, PrincipalRef) {
  if (auto refusal = configModeRefusal()) return refusal;
  logger_->Debug("LoginGoogleHandler request received");
  if (!params.AuthData) return Fail(400, errors::kCodeMissingBody, "AuthData is nil");
  const auto& body = *params.AuthData;
  auto [answer, refusal] =
      account_->LoginWithGoogle(requestContext(params.HTTPRequest), body.Email, body.Token, body.MfaToken);
  if (refusal) {
    logger_->Errorf("google login failed: {}", refusal.err->Message());
    return Fail(refusal);
  }
  return withTeams(requestContext(params.HTTPRequest), UserInfoOf(answer), "fetch teams failed");
}

// Same order of steps as the other log-ins: config mode, body, Service, teams.
ResponderPtr AccountHandlers::LoginPartnerHandler(operations::LoginPartnerParams params, PrincipalRef) {
  if (auto refusal = configModeRefusal()) return refusal;
  logger_->Debug("LoginPartnerHandler request received");
  if (!params.AuthData) return Fail(400, errors::kCodeMissingBody, "AuthData is nil");
  const auto& body = *params.AuthData;
  // The partner sign-in takes no MFA code.
  auto [answer, refusal] =
      account_->LoginWithPartner(requestContext(params.HTTPRequest), body.Email, body.Token);
  if (refusal) {
    logger_->Errorf("partner login failed: {}", refusal.err->Message());
    return Fail(refusal);
  }
  return withTeams(requestContext(params.HTTPRequest), UserInfoOf(answer), "fetch teams failed");
}

// The token is all this log-in sends: no address and no MFA code. The user in the answer comes
// from the Service.
ResponderPtr AccountHandlers::LoginWithUserTokenHandler(operations::LoginWithUserTokenParams params,
                                                        PrincipalRef) {
  if (auto refusal = configModeRefusal()) return refusal;
  logger_->Debug("LoginWithUserTokenHandler request received");
  if (!params.AuthData) return Fail(400, errors::kCodeMissingBody, "AuthData is nil");
  auto [answer, refusal] =
      account_->LoginWithUserToken(requestContext(params.HTTPRequest), params.AuthData->Token);
  if (refusal) {
    logger_->Errorf("login with user token failed: {}", refusal.err->Message());
    return Fail(refusal);
  }
  return withTeams(requestContext(params.HTTPRequest), UserInfoOf(answer), "fetch teams failed");
}

// Has no config mode check, so the status can be read in that mode too. GetUserAuth's answer goes
// through the same UserInfoOf and withTeams as a log-in's, which gives both the same JSON shape.
// The teams are fetched anew on each call.
ResponderPtr AccountHandlers::GetLoginHandler(operations::GetLoginParams params, PrincipalRef) {
  auto [answer, refusal] = account_->GetUserAuth(requestContext(params.HTTPRequest));
  if (refusal) {
    logger_->Errorf("failed to retrieve user auth: {}", refusal.err->Message());
    return Fail(refusal);
  }
  return withTeams(requestContext(params.HTTPRequest), UserInfoOf(answer), "failed to fetch teams");
}

// Reads nothing from the request, so there is no body to check and no context to pass.
ResponderPtr AccountHandlers::LogoutHandler(operations::LogoutParams, PrincipalRef) {
  if (auto refusal = configModeRefusal()) return refusal;
  logger_->Debug("LogoutHandler request received");
  if (auto err = account_->Logout()) {
    logger_->Errorf("logout err: {}", err->Message());
    // Logout returns a plain error without a status, unlike the refusals of the other Service
    // calls, so 500 is chosen here.
    return Fail(500, err);
  }
  return Acknowledge();
}

// Stays open in config mode, like GetLoginHandler. The Service is given no address, only the
// request's context. Success has no data to return, hence the bare acknowledgement.
ResponderPtr AccountHandlers::ResendConfirmationEmailHandler(operations::ResendConfirmationEmailParams params,
                                                             PrincipalRef) {
  logger_->Debug("ResendConfirmationEmailHandler request received");
  if (auto failed = account_->ResendConfirmationEmail(requestContext(params.HTTPRequest))) {
    logger_->Errorf("resend confirmation email failed: {}", failed.err->Message());
    return Fail(failed);
  }
  return Acknowledge();
}

// The checks run in the order of the log-ins. No team list is fetched afterwards: the answer has
// room for the one new team only.
ResponderPtr AccountHandlers::SignupCredentialsHandler(operations::SignupCredentialsParams params,
                                                       PrincipalRef) {
  if (auto refusal = configModeRefusal()) return refusal;
  logger_->Debug("SignupCredentialsHandler request received");
  if (!params.UserData) return Fail(400, errors::kCodeMissingBody, "UserData is nil");
  const auto& body = *params.UserData;
  return SignedUp(*logger_,
                  account_->SignUpWithCredentials(requestContext(params.HTTPRequest),
                                                  SignUpRequestOf(body, body.Password)),
                  "credential signup failed");
}

// The body's token is the secret here; SignedUp shapes the answer as for a sign-up with a
// password.
ResponderPtr AccountHandlers::SignupAuth0Handler(operations::SignupAuth0Params params, PrincipalRef) {
  if (auto refusal = configModeRefusal()) return refusal;
  logger_->Debug("SignupAuth0Handler request received");
  if (!params.UserData) return Fail(400, errors::kCodeMissingBody, "UserData is nil");
  const auto& body = *params.UserData;
  return SignedUp(
      *logger_,
      account_->SignUpWithAuth0(requestContext(params.HTTPRequest), SignUpRequestOf(body, body.Token)),
      "auth0 signup failed");
}

// Keep its steps in line with SignupAuth0Handler; only the Service method and the log text differ.
ResponderPtr AccountHandlers::SignupGoogleHandler(operations::SignupGoogleParams params, PrincipalRef) {
  if (auto refusal = configModeRefusal()) return refusal;
  logger_->Debug("SignupGoogleHandler request received");
  if (!params.UserData) return Fail(400, errors::kCodeMissingBody, "UserData is nil");
  const auto& body = *params.UserData;
  return SignedUp(
      *logger_,
      account_->SignUpWithGoogle(requestContext(params.HTTPRequest), SignUpRequestOf(body, body.Token)),
      "google signup failed");
}

// Passes on just the address. A failure from the Service is answered as it came, and success is
// acknowledged without data.
ResponderPtr AccountHandlers::ResetPasswordHandler(operations::ResetPasswordParams params, PrincipalRef) {
  if (auto refusal = configModeRefusal()) return refusal;
  logger_->Debug("ResetPasswordHandler request received");
  if (!params.UserData) return Fail(400, errors::kCodeMissingBody, "UserData is nil");
  if (auto failed =
          account_->RequestPasswordReset(requestContext(params.HTTPRequest), params.UserData->Email)) {
    logger_->Errorf("reset password request failed: {}", failed.err->Message());
    return Fail(failed);
  }
  return Acknowledge();
}

// Open in config mode and needs no body. The refusal for a caller who is not signed in comes from
// the Service, not from a check here.
ResponderPtr AccountHandlers::GetContactsHandler(operations::GetContactsParams params, PrincipalRef) {
  auto [contacts, refusal] = account_->GetContacts(requestContext(params.HTTPRequest));
  if (refusal) {
    logger_->Errorf("get contacts request failed: {}", refusal.err->Message());
    return Fail(refusal);
  }
  auto r = Make<operations::GetContactsOK>();
  models::Contacts out;
  out.reserve(contacts.size());
  // Keeps the order received. A contact without an address is kept with an empty one, and the
  // contact's own ID goes out as UserID.
  for (const auto& c : contacts)
    out.emplace_back(models::Contact{.Email = c.Email.value_or(""), .UserID = c.ID});
  r->Payload = std::move(out);
  return r;
}

}  // namespace vusk::restapi::handlers
