/*
 * Builds the two kinds of session as shared pointers to const, so that every holder reads the same
 * object and none can change it through its pointer.
 */
#include "engine/session/session.h"

namespace vusk::session {

UserSession::UserSession(std::string backend, std::string user_id, std::string email, std::string token,
                         bool email_confirmed, base::Time expiration, base::Time created)
    : backend_(std::move(backend)),
      user_id_(std::move(user_id)),
      email_(std::move(email)),
      token_(std::move(token)),
      email_confirmed_(email_confirmed),
      expiration_(expiration),
      created_(created) {}

// The strings are taken by value and moved down into the members, so a caller that passes
// temporaries copies no text. Nothing is checked here: an expiration already past still gives a
// session.
UserSessionPtr NewUserSession(std::string backend, std::string user_id, std::string email, std::string token,
                              bool email_confirmed, base::Time expiration, base::Time created) {
  return std::make_shared<const UserSession>(std::move(backend), std::move(user_id), std::move(email),
                                             std::move(token), email_confirmed, expiration, created);
}

std::shared_ptr<const APIKeySession> NewAPIKeySession(std::string backend, std::string key) {
  return std::make_shared<const APIKeySession>(std::move(backend), std::move(key));
}

}  // namespace vusk::session
