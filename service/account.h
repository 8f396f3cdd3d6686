#pragma once

// The account operations: the sign-in and its session, sign-up and account mail, the teams and
// contacts of the signed-in user. Holds the session; the other operations take it from here.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/records/billing/team_credit.h"
#include "client/records/billing/team_credit_tier.h"
#include "client/records/billing/team_data.h"
#include "client/records/billing/team_subscription.h"
#include "client/records/teams/contact.h"
#include "client/records/teams/paged_teamspaces.h"
#include "client/records/teams/tag.h"
#include "client/records/teams/team_limit.h"
#include "client/records/teams/team_member.h"
#include "client/records/teams/team_with_subscription.h"
#include "client/records/teams/user_team_membership.h"
#include "client/teams/auth/auth.h"
#include "client/teams/user/user.h"
#include "client/teams/users/users.h"
#include "engine/session/session.h"
#include "pkg/base/checked_mutex.h"
#include "pkg/base/oneshot.h"
#include "pkg/models/account.h"
#include "service/components.h"
#include "service/ports.h"
#include "service/results.h"

namespace vusk::service {

// What a sign-up sends besides the e-mail: the password (with credentials) or the identity
// provider's token (the other ways), and the new account's details.
struct SignUpRequest {
  std::string email{};
  std::string secret{};  // the password, or the provider's token
  std::string name{};
  std::string plan{};
  std::string teamName{};
  std::string teamSubdomain{};
  std::string timeZone{};
};

class AccountFacade : private AccountComponents, public SignIn {
 public:
  explicit AccountFacade(const AccountComponents& components);
  AccountFacade(const AccountFacade&) = delete;
  AccountFacade& operator=(const AccountFacade&) = delete;

  // The agent's context, in which calls made without a request run.
  const base::Context& Context() const { return ctx_; }
  const logging::LoggerPtr& Logger() const { return logger_; }
  const transport::ClientPtr& APIClient() const { return apiClient_; }

  // ---- Sign-in and session (signin.cpp, session.cpp) -------------------------------------------
  using LoginAnswer = client::auth::AuthenticateOKBody;
  // Each signs in through the backend and installs and stores the new user session. A caller
  // of the local API waits on them, so an unreachable backend answers at once; callerWaits
  // false (provisioning at start) keeps the background clients' retries.
  Answer<LoginAnswer> LoginWithCredentials(const base::Context& ctx, const std::string& email,
                                           const std::string& password,
                                           const std::optional<std::string>& mfaToken,
                                           bool callerWaits = true);
  Answer<LoginAnswer> LoginWithAuth0(const base::Context& ctx, const std::string& email,
                                     const std::string& token, const std::optional<std::string>& mfaToken);
  Answer<LoginAnswer> LoginWithGoogle(const base::Context& ctx, const std::string& email,
                                      const std::string& token, const std::optional<std::string>& mfaToken);
  Answer<LoginAnswer> LoginWithPartner(const base::Context& ctx, const std::string& email,
                                       const std::string& token);
  // Signs in with a user token the caller already holds; the answer has no teams.
  Answer<LoginAnswer> LoginWithUserToken(const base::Context& ctx, const std::string& token);
  Answer<client::user::GetCurrentUserOKBody> GetCurrentUser(const base::Context& ctx);
  // The current sign-in as a log-in answer (no token for an API-key session).
  Answer<LoginAnswer> GetUserAuth(const base::Context& ctx);
  // Renews the user token off the session lock and swaps the new session in; operations that
  // take the session meanwhile get the current one, and a second refresh waits for this one.
  errors::Result<client::auth::RefreshOKBody> RefreshAuth(const base::Context& ctx);
  errors::ErrorPtr Logout();
  // The stored user session of this backend becomes the current one.
  errors::ErrorPtr LoadSession();
  // The current sign-in, null when signed out.
  session::SessionPtr GetSession() override;
  // Makes the session current; null leaves the current one. Neither stores it nor clears the
  // cached contacts token.
  void SetSession(session::SessionPtr session);

  // ---- Sign-up and account mail (signup.cpp) --------------------------------------------------
  Answer<client::users::CreateUserCreatedBody> SignUpWithCredentials(const base::Context& ctx,
                                                                     const SignUpRequest& request);
  Answer<client::users::CreateUserCreatedBody> SignUpWithAuth0(const base::Context& ctx,
                                                               const SignUpRequest& request);
  Answer<client::users::CreateUserCreatedBody> SignUpWithGoogle(const base::Context& ctx,
                                                                const SignUpRequest& request);
  Refusal ResendConfirmationEmail(const base::Context& ctx);
  Refusal RequestPasswordReset(const base::Context& ctx, const std::string& email);

  // ---- Team data and contacts (teams.cpp) -------------------------------------------------------
  Answer<client::records::TeamSubscription> GetTeamSubscription(const base::Context& ctx,
                                                                const std::string& teamID);
  Answer<std::vector<client::records::Tag>> GetTeamTags(const base::Context& ctx, const std::string& teamID);
  Answer<std::vector<client::records::TeamData>> GetTeamCredits(const base::Context& ctx,
                                                                const std::string& teamID);
  Answer<std::vector<client::records::TeamCreditTier>> GetTeamCreditTiers(const base::Context& ctx,
                                                                          const std::string& teamID);
  Answer<std::vector<client::records::TeamCredit>> GetTeamAddonCredits(const base::Context& ctx,
                                                                       const std::string& teamID);
  Answer<client::records::TeamLimit> GetTeamLimits(const base::Context& ctx, const std::string& teamID);
  Answer<std::vector<client::records::TeamMember>> GetTeamMembers(const base::Context& ctx,
                                                                  const std::string& teamID);
  // The automations share these three with callers: they say Waiter::kBackground.
  Answer<std::vector<client::records::UserTeamMembership>> GetUserTeams(const base::Context& ctx,
                                                                        Waiter waiter = Waiter::kCaller);
  Answer<client::records::UserTeamMembership> GetUserTeam(const base::Context& ctx, const std::string& teamID,
                                                          Waiter waiter = Waiter::kCaller) override;
  Answer<client::records::TeamWithSubscription> GetTeamWithSubscription(
      const base::Context& ctx, const std::string& teamID, Waiter waiter = Waiter::kCaller) override;
  Answer<client::records::PagedTeamspaces> GetPaginatedTeamspaces(const base::Context& ctx,
                                                                  const std::string& teamID,
                                                                  std::optional<int64_t> limit,
                                                                  std::optional<int64_t> page);
  Answer<std::vector<client::records::Contact>> GetContacts(const base::Context& ctx);

  // The backend's rules for user passwords, without its banned passwords (validation_rules.cpp).
  Answer<models::ValidationConfig> BackendValidationRules(const base::Context& ctx);

  // Puts the sign-in back as it was: the current session (null: none), and unless stored is
  // none the backend's stored row (null: no row).
  void RestoreSession(session::SessionPtr current, std::optional<session::UserSessionPtr> stored);

 private:
  Answer<LoginAnswer> login(const base::Context& ctx, const transport::ClientPtr& client,
                            const std::optional<std::string>& mfaToken, client::auth::AuthenticateBody body);
  // Makes the session current, forgets the contacts token and stores the session; sessionLock_
  // is held by the caller. A failed store deletes the backend's row and answers 500.
  Refusal installUserSessionLocked(const session::UserSessionPtr& session);
  // A user session of this backend for the token and the user the backend named.
  Answer<session::UserSessionPtr> userSessionFor(const std::string& token, const client::records::User& user);
  Answer<client::users::CreateUserCreatedBody> signup(const base::Context& ctx,
                                                      client::records::UserSignUp body);
  Answer<std::string> getContactToken(const base::Context& ctx, const session::SessionPtr& session);
  void clearContactsToken();

  session::SessionPtr session_;
  base::CheckedMutex sessionLock_{"session lock"};
  // The token refresh under way: a second refresh waits for its result (guarded by sessionLock_).
  std::optional<base::OneShot<errors::Result<client::auth::RefreshOKBody>>> refreshing_;
  std::optional<ContactsToken> contactsToken_;
  base::CheckedMutex contactsTokenLock_{"contacts token lock"};
};

}  // namespace vusk::service
