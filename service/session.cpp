// The current sign-in: its install and store, the token refresh, sign-out and the accessors.

#include <fmt/format.h>

#include "client/vusk/vusk_client.h"
#include "pkg/jwt/jwt.h"
#include "pkg/session/storage.h"
#include "service/calls.h"
#include "service/service.h"

namespace vusk::service {

namespace {
const FailureMapping kRefresh{.prefix = "POST refresh auth: ", .mfa = MFATest::kAuthenticationRequired};
}  // namespace

StatusResult Service::installUserSessionLocked(session::UserSessionPtr userSession) {
  session_ = userSession;
  clearContactsToken();
  if (auto err = sessionStorage_->SaveSession(userSession)) {
    // No stale row may outlive a session that could not be stored; memory keeps the new one.
    if (auto delErr = sessionStorage_->DeleteSession(userSession->Backend())) {
      logger_->Warningf("delete stored session after a failed save: {}", base::Message(delErr));
    }
    return {500, err};
  }
  return {200, nullptr};
}

void Service::clearContactsToken() {
  std::lock_guard lk(contactsTokenLock_);
  contactsToken_.reset();
}

errors::Result<client::auth::RefreshOKBody> Service::RefreshAuth(const base::Context& ctx) {
  // Held across the call: every operation that takes the session waits for the new token.
  std::lock_guard lk(sessionLock_);
  auto current = std::dynamic_pointer_cast<const session::UserSession>(session_);
  if (!current) return errors::ErrNilSession;

  auto params = BackendParams<client::auth::RefreshParams>(ctx, apiClient_);
  auto [ok, err] = vuskClient_->Auth->Refresh(&params, current->UserAuth());
  if (err) return MapBackendFailure(err, kRefresh, *logger_).second;
  client::auth::RefreshOKBody answer = ValueOf(ok->Payload);
  auto [claims, jwtErr] = jwt::Parse(answer.Token);
  if (jwtErr) return errors::New(fmt::format("parse jwt token: {}", base::Message(jwtErr)), kCodeBackendParseJWT);

  auto renewed = session::NewUserSession(backend_, current->UserID(), current->Email(), answer.Token,
                                         current->EmailConfirmed(), claims.Exp);
  if (auto [status, saveErr] = installUserSessionLocked(std::move(renewed)); saveErr) return saveErr;
  return answer;
}

errors::ErrorPtr Service::Logout(const base::Context& ctx) {
  (void)ctx;
  std::lock_guard lk(sessionLock_);
  if (!session_) return nullptr;
  if (auto err = sessionStorage_->DeleteSession(session_->Backend())) return err;
  session_.reset();
  clearContactsToken();
  return nullptr;
}

errors::ErrorPtr Service::LoadSession() {
  auto [stored, err] = sessionStorage_->LoadSession(backend_);
  if (err) return err;
  std::lock_guard lk(sessionLock_);
  session_ = std::move(stored);
  return nullptr;
}

session::SessionPtr Service::GetSession() {
  std::lock_guard lk(sessionLock_);
  return session_;
}

void Service::SetSession(session::SessionPtr s) {
  if (!s) return;
  std::lock_guard lk(sessionLock_);
  session_ = std::move(s);
}

}  // namespace vusk::service
