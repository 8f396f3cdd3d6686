/*
 * Prepares the API object and returns the handler its Serve gives. The order matters: install may
 * replace the error writer set before it, while the shutdown hook and the key check are set after
 * it and so win over what it put there.
 */
#include "restapi/configure_api.h"

#include <openssl/crypto.h>

namespace vusk::restapi {

using operations::KeyCheck;
using operations::Principal;

// Lengths are compared first, because CRYPTO_memcmp reads the same number of bytes from both
// sides.
bool KeyMatches(std::string_view key, std::string_view secret) {
  return key.size() == secret.size() && CRYPTO_memcmp(key.data(), secret.data(), key.size()) == 0;
}

namespace {

// The checker owns its key and refusal text, so it may outlive the handlers it was made from.
KeyCheck SecretCheck(std::string secret, std::string refusal) {
  return [secret = std::move(secret),
          refusal = std::move(refusal)](const std::string& key) -> base::Result<std::optional<Principal>> {
    if (KeyMatches(key, secret)) return {Principal{}, nullptr};
    return {std::nullopt, base::NewFailure(refusal)};
  };
}

}  // namespace

operations::HTTPHandler configureAPIHandlers(operations::VuskAPI& api, const APIHandlers& handlers) {
  api.ServeError = operations::ServeStandardError;
  if (handlers.install) handlers.install(api);
  api.ServerShutdown = [] {};
  if (!handlers.secret_key.empty()) {
    api.APIKeyHeaderAuth = SecretCheck(handlers.secret_key, "invalid api key");
    api.SecretKeyHeaderAuth = SecretCheck(handlers.secret_key, "invalid secret key");
  } else {
    // Without a key every request passes, whatever its headers say.
    api.APIKeyAuthenticator = [](const std::string&, const std::string&,
                                 const KeyCheck&) -> operations::Authenticator {
      // Neither the arguments above nor the request are looked at.
      return [](const operations::Request&) {
        operations::AuthResult r;
        r.applies = true;
        r.principal = Principal{};
        return r;
      };
    };
  }
  return api.Serve();
}

}  // namespace vusk::restapi
