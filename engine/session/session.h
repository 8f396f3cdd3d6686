#pragma once

#include <memory>
#include <string>

#include "client/core/runtime/auth.h"
#include "pkg/base/time.h"

namespace vusk::session {

// The authorising header of a backend request, as the backend client takes it.
using KeyWriter = client::runtime::AuthHeaderWriter;

// The agent's sign-in to one backend. Sessions are immutable and shared between threads freely.
class Session {
 public:
  virtual ~Session() = default;
  // The text form of the backend's base URL the session belongs to.
  virtual std::string Backend() const = 0;
  virtual KeyWriter UserAuth() const = 0;
};

using SessionPtr = std::shared_ptr<const Session>;

// A signed-in user: a user token (a JSON Web Token) and facts about the user.
class UserSession final : public Session {
 public:
  UserSession(std::string backend, std::string user_id, std::string email, std::string token,
              bool email_confirmed, base::Time expiration, base::Time created);

  std::string Backend() const override { return backend_; }
  // Sets "X-User-Token" to the token.
  KeyWriter UserAuth() const override { return {"X-User-Token", token_}; }

  const std::string& UserID() const { return user_id_; }
  // Empty in a session loaded from the store.
  const std::string& Email() const { return email_; }
  bool EmailConfirmed() const { return email_confirmed_; }
  const std::string& Token() const { return token_; }
  // The token's "exp"; the zero time when it has none, so such a session is always expired.
  const base::Time& Expiration() const { return expiration_; }
  const base::Time& Created() const { return created_; }
  bool Expired(const base::Time& now) const { return now.After(expiration_); }

 private:
  std::string backend_;
  std::string user_id_;
  std::string email_;
  std::string token_;
  bool email_confirmed_;
  base::Time expiration_;
  base::Time created_;
};

using UserSessionPtr = std::shared_ptr<const UserSession>;

// A session made from the `api-key` flag.
class APIKeySession final : public Session {
 public:
  APIKeySession(std::string backend, std::string key) : backend_(std::move(backend)), key_(std::move(key)) {}

  std::string Backend() const override { return backend_; }
  // Sets "X-API-Key" to the key.
  KeyWriter UserAuth() const override { return {"X-API-Key", key_}; }
  const std::string& APIKey() const { return key_; }

 private:
  std::string backend_;
  std::string key_;
};

// A user session created at `created` (on the caller's clock).
UserSessionPtr NewUserSession(std::string backend, std::string user_id, std::string email, std::string token,
                              bool email_confirmed, base::Time expiration, base::Time created);
std::shared_ptr<const APIKeySession> NewAPIKeySession(std::string backend, std::string key);

}  // namespace vusk::session
