// The current sign-in: its install and store, the token refresh, sign-out and the accessors.

#include <fmt/format.h>

#include "client/core/vusk/vusk_client.h"
#include "engine/session/storage.h"
#include "pkg/base/oneshot.h"
#include "pkg/events/hub.h"
#include "pkg/jwt/jwt.h"
#include "service/account.h"
#include "service/calls.h"

namespace vusk::service {

namespace {
FailureMapping refreshMapping() {
  return {.prefix = "POST refresh auth: ", .mfa = MFATest::kAuthenticationRequired};
}
}  // namespace

AccountFacade::AccountFacade(const AccountComponents& components) : AccountComponents(components) {}

Refusal AccountFacade::installUserSessionLocked(const session::UserSessionPtr& userSession) {
  session_ = userSession;
  clearContactsToken();
  if (auto err = sessionStorage_->SaveSession(userSession)) {
    // No stale row may outlive a session that could not be stored; memory keeps the new one.
    if (auto delErr = sessionStorage_->DeleteSession(userSession->Backend())) {
      logger_->Warningf("delete stored session after a failed save: {}", base::Message(delErr));
    }
    return {500, err};
  }
  return {};
}

void AccountFacade::clearContactsToken() {
  // Called under the session lock, so it never waits for a renewal in flight: the token that
  // renewal stores names the old sign-in and is not handed out for the new one.
  std::unique_lock lk(contactsTokenLock_, std::try_to_lock);
  if (lk) contactsToken_.reset();
}

errors::Result<client::auth::RefreshOKBody> AccountFacade::RefreshAuth(const base::Context& ctx) {
  using Answer = errors::Result<client::auth::RefreshOKBody>;
  session::UserSessionPtr current;
  base::OneShot<Answer> flight;
  {
    std::unique_lock lk(sessionLock_);
    if (refreshing_) {
      // One refresh at a time: a second one takes the result of the one under way.
      auto joined = *refreshing_;
      lk.unlock();
      auto answer = joined.Wait(ctx);
      if (!answer) return errors::ErrContextCancelled;
      return *answer;
    }
    current = std::dynamic_pointer_cast<const session::UserSession>(session_);
    if (!current) return errors::ErrNilSession;
    refreshing_ = flight;
  }

  // The call runs off the lock: the retrying client may repeat it for minutes, and every
  // operation takes the session meanwhile.
  Answer answer = [&]() -> Answer {
    auto params = BackendParams<client::auth::RefreshParams>(ctx, apiClient_);
    auto [ok, err] = vuskClient_->Auth->Refresh(&params, current->UserAuth());
    if (err) return MapBackendFailure(err, refreshMapping(), *logger_).err;
    return ValueOf(ok->Payload);
  }();
  session::UserSessionPtr renewed;
  if (!answer.err) {
    auto [claims, jwtErr] = jwt::Parse(answer.value.Token);
    if (jwtErr) {
      answer = errors::New(fmt::format("parse jwt token: {}", base::Message(jwtErr)), kCodeBackendParseJWT);
    } else {
      renewed = session::NewUserSession(backend_, current->UserID(), current->Email(), answer.value.Token,
                                        current->EmailConfirmed(), claims.Exp, clock_->WallNow());
    }
  }
  {
    std::lock_guard lk(sessionLock_);
    refreshing_.reset();
    if (renewed) {
      if (session_ == current) {
        if (auto refusal = installUserSessionLocked(renewed)) answer = refusal.err;
      } else if (!session_) {
        // Signed out meanwhile: the refreshed session must not sign the user in again.
        answer = errors::ErrNilSession;
      }
      // Replaced by another sign-in meanwhile: that one stays.
    }
  }
  flight.Set(answer);
  return answer;
}

errors::ErrorPtr AccountFacade::Logout() {
  std::lock_guard lk(sessionLock_);
  if (!session_) return nullptr;
  if (auto err = sessionStorage_->DeleteSession(session_->Backend())) return err;
  session_.reset();
  clearContactsToken();
  events::Hub::Process().Publish("signin", {{"state", std::string_view("signed out")}});
  return nullptr;
}

errors::ErrorPtr AccountFacade::LoadSession() {
  auto [stored, err] = sessionStorage_->LoadSession(backend_);
  if (err) return err;
  std::lock_guard lk(sessionLock_);
  session_ = std::move(stored);
  return nullptr;
}

session::SessionPtr AccountFacade::GetSession() {
  std::lock_guard lk(sessionLock_);
  return session_;
}

void AccountFacade::SetSession(session::SessionPtr s) {
  if (!s) return;
  std::lock_guard lk(sessionLock_);
  session_ = std::move(s);
}

void AccountFacade::RestoreSession(session::SessionPtr current,
                                   std::optional<session::UserSessionPtr> stored) {
  std::lock_guard lk(sessionLock_);
  session_ = std::move(current);
  clearContactsToken();
  if (!stored) return;
  errors::ErrorPtr err =
      *stored ? sessionStorage_->SaveSession(*stored) : sessionStorage_->DeleteSession(backend_);
  if (err) logger_->Warningf("failed to restore the stored session: {}", err->Message());
}

}  // namespace vusk::service
