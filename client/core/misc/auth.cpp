/*
 * Builds header writers that each pair a fixed header name with the given credential; a caller
 * passes one as an operation's auth argument.
 */
#include "client/core/misc/auth.h"

namespace vusk::client::misc {

KeyWriter PackageAuth(std::string packageToken) { return {"X-Package-Token", std::move(packageToken)}; }

KeyWriter AccessCodeAuth(const std::optional<std::string>& accessCode) {
  return {"X-Access-Code", accessCode.value_or(std::string())};
}

KeyWriter ContactAuth(std::string contactsToken) { return {"X-Contact-Token", std::move(contactsToken)}; }

}  // namespace vusk::client::misc
