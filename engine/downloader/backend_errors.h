#pragma once

#include <string_view>

#include "pkg/base/context.h"
#include "pkg/base/failure.h"
#include "pkg/errors/error.h"
#include "pkg/logging/logger.h"

namespace vusk::downloader {

// A declared answer's payload, whether the runtime holds it by value or behind a pointer.
template <class T>
const auto& payloadOf(const T& v) {
  if constexpr (requires { v.operator->(); }) {
    return *v;
  } else {
    return v;
  }
}

// A backend call's parameters: the caller's context and client, no time-out of its own.
template <class P, class Client>
void prepareCall(P& p, const base::Context& ctx, const Client& client) {
  p.Context = ctx;
  p.HTTPClient = client;
  p.timeout = base::Duration::zero();
}

// Which calls read the first error entry's code for a code of their own.
enum class linkCodes { kNone, kGetLink, kNotifyLinkDownloaded };

// A failed backend call of the engine: a default answer gives its message (after prefix when
// one is given) and the code of its status, or of its first error entry for the link calls; a
// request that got no answer its own text and network code; anything else its own text with
// 0x5001.
errors::ErrorPtr backendFailure(const base::FailurePtr& err, std::string_view prefix, logging::Logger& logger,
                                linkCodes codes = linkCodes::kNone);

}  // namespace vusk::downloader
