#pragma once

// Small pieces every operation file of the service uses around its backend calls.

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "client/core/runtime/runtime.h"
#include "service/errors.h"
#include "service/results.h"

namespace vusk::service {

// A parameter record bound to the caller's context and the given client; the context alone ends
// the call.
template <class P>
P BackendParams(const base::Context& ctx, const transport::ClientPtr& client) {
  P p{};
  p.timeout = base::Duration::zero();
  p.Context = ctx;
  p.HTTPClient = client;
  return p;
}

// A failed call, mapped.
template <class T>
Answer<T> Failed(const base::FailurePtr& failure, const FailureMapping& mapping, logging::Logger& logger) {
  return MapBackendFailure(failure, mapping, logger);
}

// Nobody is signed in.
template <class T>
Answer<T> NoSession() {
  return Refusal{401, errors::ErrNilSession};
}

// An answer's payload as the operations hand it on: a record by value (an empty body gives the
// empty record), a list without its null entries.
template <class R>
R ValueOf(const std::shared_ptr<R>& payload) {
  return payload ? *payload : R{};
}
template <class R>
std::vector<R> ValueOf(const std::optional<std::vector<std::optional<R>>>& payload) {
  std::vector<R> out;
  if (!payload) return out;
  out.reserve(payload->size());
  for (const auto& entry : *payload) {
    if (entry) out.push_back(*entry);
  }
  return out;
}

}  // namespace vusk::service
