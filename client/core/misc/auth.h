#pragma once

#include <optional>
#include <string>

#include "client/core/runtime/auth.h"

namespace vusk::client::misc {

using KeyWriter = client::runtime::AuthHeaderWriter;

// Sets "X-Package-Token" to the token.
KeyWriter PackageAuth(std::string packageToken);
// Sets "X-Access-Code" to the code, or to the empty text when there is none.
KeyWriter AccessCodeAuth(const std::optional<std::string>& accessCode);
// Sets "X-Contact-Token" to the token.
KeyWriter ContactAuth(std::string contactsToken);

}  // namespace vusk::client::misc
