#pragma once

// The routed handler of the local API: the API object with its slots filled, the error writer,
// the shutdown hook and the key check that the `secret-key` flag asks for.

#include <functional>
#include <string>

#include "restapi/operations/vusk_api.h"

namespace vusk::restapi {

struct APIHandlers {
  // Puts a handler into each of the 119 slots (the handler set's methods).
  std::function<void(operations::VuskAPI&)> install{};
  // The `secret-key` flag: when set, every operation wants X-API-Key (or a bearer token) or
  // X-Secret-Key equal to it.
  std::string secret_key;
};

// Fills the object and returns what its Serve gives. Does not fail.
operations::HTTPHandler configureAPIHandlers(operations::VuskAPI& api, const APIHandlers& handlers);

// Whether `key` equals `secret`, in time that does not depend on where they differ.
bool KeyMatches(std::string_view key, std::string_view secret);

}  // namespace vusk::restapi
