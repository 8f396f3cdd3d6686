// What the backend knows of the signed-in user's teams, and the user's contacts.

#include "client/teams/teams/teams.h"

#include <fmt/format.h>

#include "client/billing/credits/credits.h"
#include "client/billing/subscription/subscription.h"
#include "client/billing/team_credits/team_credits.h"
#include "client/core/misc/auth.h"
#include "client/core/vusk/vusk_client.h"
#include "client/teams/contacts/contacts.h"
#include "client/teams/team_members/team_members.h"
#include "client/teams/team_tags/team_tags.h"
#include "client/teams/teamspaces/teamspaces.h"
#include "pkg/jwt/jwt.h"
#include "service/account.h"
#include "service/calls.h"

namespace vusk::service {

namespace {

// The two mappings differ only in the MFA code they test for. A 401 whose errors include
// mfa_not_enabled becomes a 403 for the team reads using this one.
FailureMapping teamMapping(std::string prefix) {
  return {.prefix = std::move(prefix), .mfa = MFATest::kNotEnabled};
}
// For reads of the user's own data; the same mfa_not_enabled answer stays a plain 401 here.
FailureMapping userMapping(std::string prefix) {
  return {.prefix = std::move(prefix), .mfa = MFATest::kAuthenticationRequired};
}

// One read with the session's key: no session answers 401 and calls nothing; the payload is
// answered as it came.
template <class T, class Call>
Answer<T> sessionRead(AccountFacade& svc, const FailureMapping& mapping, Call&& call) {
  // Read once and kept in s, so the check and the auth below belong to the same session, and it
  // stays alive for the call even if another one is installed meanwhile.
  auto s = svc.GetSession();
  if (!s) return NoSession<T>();
  auto [ok, err] = call(s->UserAuth());
  if (err) return Failed<T>(err, mapping, *svc.Logger());
  return ValueOf(ok->Payload);
}

// Parameters of a team's read through the given client.
template <class P>
P teamParams(const base::Context& ctx, const transport::ClientPtr& client, const std::string& teamID) {
  // P can be any parameter type with a TeamID field; optional filters stay unset unless the caller
  // sets them on the result.
  auto p = BackendParams<P>(ctx, client);
  p.TeamID = teamID;
  return p;
}

}  // namespace

Answer<client::records::TeamSubscription> AccountFacade::GetTeamSubscription(const base::Context& ctx,
                                                                             const std::string& teamID) {
  // The team's ID is part of the error text: for "t1" a failure reads "GET subscription for team
  // with ID t1: " and then the backend's message.
  auto mapping = teamMapping(fmt::format("GET subscription for team with ID {}: ", teamID));
  // The lambda may capture by reference because sessionRead runs it before returning, and it runs
  // only when there is a session. The parameters are built inside it, so without a session that
  // work is not done. The other reads here follow the same pattern.
  return sessionRead<client::records::TeamSubscription>(*this, mapping, [&](const auto& auth) {
    auto p = teamParams<client::subscription::GetTeamSubscriptionParams>(ctx, callerClient_, teamID);
    return vuskClient_->Subscription->GetTeamSubscription(&p, auth);
  });
}

Answer<std::vector<client::records::Tag>> AccountFacade::GetTeamTags(const base::Context& ctx,
                                                                     const std::string& teamID) {
  return sessionRead<std::vector<client::records::Tag>>(
      *this, teamMapping("GET team tags: "), [&](const auto& auth) {
        // Only the team is set, so the request carries no tag name filter and asks for all the
        // tags.
        auto p = teamParams<client::team_tags::GetTeamTagsParams>(ctx, callerClient_, teamID);
        return vuskClient_->TeamTags->GetTeamTags(&p, auth);
      });
}

Answer<std::vector<client::records::TeamData>> AccountFacade::GetTeamCredits(const base::Context& ctx,
                                                                             const std::string& teamID) {
  return sessionRead<std::vector<client::records::TeamData>>(
      *this, teamMapping("GET team credits: "), [&](const auto& auth) {
        auto p = teamParams<client::credits::GetTeamsCreditsParams>(ctx, callerClient_, teamID);
        return vuskClient_->Credits->GetTeamsCredits(&p, auth);
      });
}

Answer<std::vector<client::records::TeamCreditTier>> AccountFacade::GetTeamCreditTiers(
    const base::Context& ctx, const std::string& teamID) {
  return sessionRead<std::vector<client::records::TeamCreditTier>>(
      *this, teamMapping("GET team credit tiers: "), [&](const auto& auth) {
        auto p = teamParams<client::credits::GetTeamCreditTiersParams>(ctx, callerClient_, teamID);
        return vuskClient_->Credits->GetTeamCreditTiers(&p, auth);
      });
}

Answer<std::vector<client::records::TeamCredit>> AccountFacade::GetTeamAddonCredits(
    const base::Context& ctx, const std::string& teamID) {
  return sessionRead<std::vector<client::records::TeamCredit>>(
      *this, teamMapping("GET team addon credits: "), [&](const auto& auth) {
        // These come through the TeamCredits client, while the credits and the tiers above come
        // through Credits.
        auto p = teamParams<client::team_credits::GetTeamAddonCreditsParams>(ctx, callerClient_, teamID);
        return vuskClient_->TeamCredits->GetTeamAddonCredits(&p, auth);
      });
}

Answer<client::records::TeamLimit> AccountFacade::GetTeamLimits(const base::Context& ctx,
                                                                const std::string& teamID) {
  return sessionRead<client::records::TeamLimit>(
      *this, teamMapping("GET team limits: "), [&](const auto& auth) {
        auto p = teamParams<client::teams::GetTeamLimitsParams>(ctx, callerClient_, teamID);
        return vuskClient_->Teams->GetTeamLimits(&p, auth);
      });
}

Answer<std::vector<client::records::TeamMember>> AccountFacade::GetTeamMembers(const base::Context& ctx,
                                                                               const std::string& teamID) {
  return sessionRead<std::vector<client::records::TeamMember>>(
      *this, teamMapping("GET teams members: "), [&](const auto& auth) {
        auto p = teamParams<client::team_members::GetTeamMembersParams>(ctx, callerClient_, teamID);
        return vuskClient_->TeamMembers->GetTeamMembers(&p, auth);
      });
}

Answer<std::vector<client::records::UserTeamMembership>> AccountFacade::GetUserTeams(const base::Context& ctx,
                                                                                     Waiter waiter) {
  return sessionRead<std::vector<client::records::UserTeamMembership>>(
      *this, userMapping("GET user teams: "), [&](const auto& auth) {
        // Built without teamParams, since this request has no TeamID: the backend takes the user
        // from the auth. The waiter chooses the client that carries the call.
        auto p = BackendParams<client::user::GetCurrentUserTeamsParams>(ctx, clientFor(waiter));
        return vuskClient_->User->GetCurrentUserTeams(&p, auth);
      });
}

Answer<client::records::UserTeamMembership> AccountFacade::GetUserTeam(const base::Context& ctx,
                                                                       const std::string& teamID,
                                                                       Waiter waiter) {
  // Takes a team ID but reads the user's own membership, so it uses the user mapping and not the
  // team one.
  return sessionRead<client::records::UserTeamMembership>(
      *this, userMapping("GET user team: "), [&](const auto& auth) {
        auto p = teamParams<client::user::GetCurrentUserTeamParams>(ctx, clientFor(waiter), teamID);
        return vuskClient_->User->GetCurrentUserTeam(&p, auth);
      });
}

Answer<client::records::TeamWithSubscription> AccountFacade::GetTeamWithSubscription(
    const base::Context& ctx, const std::string& teamID, Waiter waiter) {
  auto mapping = teamMapping(fmt::format("GET team {} with sub: ", teamID));
  return sessionRead<client::records::TeamWithSubscription>(*this, mapping, [&](const auto& auth) {
    // One GetTeam call brings the team and its subscription together; GetTeamSubscription is not
    // involved.
    auto p = teamParams<client::teams::GetTeamParams>(ctx, clientFor(waiter), teamID);
    return vuskClient_->Teams->GetTeam(&p, auth);
  });
}

Answer<client::records::PagedTeamspaces> AccountFacade::GetPaginatedTeamspaces(const base::Context& ctx,
                                                                               const std::string& teamID,
                                                                               std::optional<int64_t> limit,
                                                                               std::optional<int64_t> page) {
  return sessionRead<client::records::PagedTeamspaces>(
      *this, teamMapping("GET teamspaces: "), [&](const auto& auth) {
        auto p = teamParams<client::teamspaces::GetTeamspacesParams>(ctx, callerClient_, teamID);
        // Passed on as given, with no range check. An unset value leaves its parameter out of the
        // query; 20 and 3 give "?limit=20&page=3".
        p.Limit = limit;
        p.Page = page;
        return vuskClient_->Teamspaces->GetTeamspaces(&p, auth);
      });
}

// Answers the token that the contacts calls need, from the cache if it fits the session and
// otherwise from a fresh read of the user. The session must not be null: it is dereferenced for
// the read, and a null one would also compare equal to a cached session that is gone.
Answer<std::string> AccountFacade::getContactToken(const base::Context& ctx, const session::SessionPtr& s) {
  {
    std::lock_guard lk(contactsTokenLock_);
    // The cache holds for one session object only. Its weak reference gives null once that session
    // is gone, so a new sign-in, even by the same user, misses. The ten minutes keep a token from
    // running out soon after it is handed on: one with 11 minutes left is used, one with 9 is
    // renewed.
    if (contactsToken_ && contactsToken_->session.lock() == s &&
        clock_->WallNow().Before(contactsToken_->expiration.Add(-std::chrono::minutes(10)))) {
      return contactsToken_->token;
    }
  }
  // Renewed off the lock, so no reader waits on the backend for it; callers that meet an old
  // token together may each renew it, and the last one kept wins.
  auto p = BackendParams<client::user::GetCurrentUserParams>(ctx, callerClient_);
  auto [ok, err] = vuskClient_->User->GetCurrentUser(&p, s->UserAuth());
  if (err) return Failed<std::string>(err, userMapping("GET user: "), *logger_);
  // An answer without a payload becomes an empty token, which then takes the parse failure path
  // below and needs no refusal of its own.
  std::string token = ok->Payload ? ok->Payload->ContactToken : std::string();
  // Parsed for its expiry, which the cache check needs. A token that cannot be parsed is refused
  // before it is stored, so the cache keeps what it had.
  auto [claims, jwtErr] = jwt::Parse(token);
  if (jwtErr) {
    return Refusal{500,
                   errors::New(fmt::format("failed to parse jwt contacts token: {}", base::Message(jwtErr)),
                               kCodeBackendParseJWT)};
  }
  {
    std::lock_guard lk(contactsTokenLock_);
    // Token, expiry and session are replaced together under the lock, so no reader pairs one token
    // with another's expiry. The session is the one the token was read with, even if a different
    // one has been installed since.
    contactsToken_ = ContactsToken{.token = token, .expiration = claims.Exp, .session = s};
  }
  // The local copy, not contactsToken_, which another caller may have replaced once the lock is
  // released.
  return token;
}

// Does not go through sessionRead, because the contacts call is authorised by the contacts token
// and not by the session's own auth. The session serves to fetch that token.
Answer<std::vector<client::records::Contact>> AccountFacade::GetContacts(const base::Context& ctx) {
  auto s = GetSession();
  if (!s) return NoSession<std::vector<client::records::Contact>>();
  // The session read above is passed on, so the token cannot come from one installed in between. A
  // refusal here ends the call before the contacts are asked for.
  auto [token, refusal] = getContactToken(ctx, s);
  if (refusal) return refusal;
  auto p = BackendParams<client::contacts::GetContactsParams>(ctx, callerClient_);
  auto [ok, callErr] = vuskClient_->Contacts->GetContacts(&p, client::misc::ContactAuth(token));
  if (callErr)
    return Failed<std::vector<client::records::Contact>>(callErr, {.prefix = "GET contacts: "}, *logger_);
  return ValueOf(ok->Payload);
}

}  // namespace vusk::service
