#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/base/failure.h"
#include "pkg/base/result.h"
#include "pkg/base/time.h"

namespace vusk::jwt {

// The claims the agent reads from a token.
struct Payload {
  base::Time Exp;  // "exp" in whole seconds, local time; the zero time when missing
  std::optional<std::map<std::string, std::string>> Ext;  // "ext"; each value as its JSON text
  bool Imp = false;                                       // "imp"
  std::string Sub;                                        // "sub"
};

// Reads the claims of a compact JSON Web Token without checking its signature or any claim
// (an expired token reads like any other).
base::Result<Payload> Parse(std::string_view token);

// Whether a token must be renewed before it is used at now: it cannot be read, carries no
// expiry, or expires sooner than margin after now.
bool NeedsRenewal(std::string_view token, base::Time now, std::chrono::nanoseconds margin);

}  // namespace vusk::jwt
