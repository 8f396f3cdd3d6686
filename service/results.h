#pragma once

#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "pkg/base/time.h"
#include "pkg/errors/error.h"

namespace vusk::session {
class Session;
}

namespace vusk::service {

// What an operation answers: its value, the HTTP status to answer with, and the failure (null on
// success): `auto [user, status, err] = svc.GetCurrentUser(ctx);`.
template <class T>
using StatusValue = std::tuple<T, int, errors::ErrorPtr>;
// The same without a value: `auto [status, err] = svc.RequestPasswordReset(ctx, email);`.
using StatusResult = std::pair<int, errors::ErrorPtr>;

// The cached contacts token: a JWT the backend hands out with the current user, its "exp", and
// the sign-in it was read with (a token of another sign-in is never handed out).
struct ContactsToken {
  std::string token{};
  base::Time expiration{};
  std::weak_ptr<const session::Session> session{};
};

}  // namespace vusk::service
