#pragma once

#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "pkg/base/time.h"
#include "pkg/errors/error.h"
#include "pkg/errors/status.h"

namespace vusk::session {
class Session;
}

namespace vusk::service {

using errors::Refusal;
template <class T>
using Answer = errors::Answer<T>;

// The cached contacts token: a JWT the backend hands out with the current user, its "exp", and
// the sign-in it was read with (a token of another sign-in is never handed out).
struct ContactsToken {
  std::string token{};
  base::Time expiration{};
  std::weak_ptr<const session::Session> session{};
};

}  // namespace vusk::service
