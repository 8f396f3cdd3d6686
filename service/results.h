#pragma once

#include <string>
#include <tuple>
#include <utility>

#include "pkg/base/time.h"
#include "pkg/errors/error.h"

namespace vusk::service {

// What an operation answers: its value, the HTTP status to answer with, and the failure (null on
// success): `auto [user, status, err] = svc.GetCurrentUser(ctx);`.
template <class T>
using StatusValue = std::tuple<T, int, errors::ErrorPtr>;
// The same without a value: `auto [status, err] = svc.RequestPasswordReset(ctx, email);`.
using StatusResult = std::pair<int, errors::ErrorPtr>;

// The cached contacts token: a JWT the backend hands out with the current user, and its "exp".
struct ContactsToken {
  std::string token{};
  base::Time expiration{};
};

}  // namespace vusk::service
