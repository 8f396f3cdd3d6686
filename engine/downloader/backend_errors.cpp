/*
 * Turns failures of the generated backend client into the engine's own errors, each with a code
 * that callers can branch on. backendFailure tells an answered refusal from a request that failed
 * on the way and from anything else. For refusals, linkCode prefers the error entry in the body
 * over the HTTP status.
 */
#include "engine/downloader/backend_errors.h"

#include <fmt/format.h>

#include <map>
#include <string>

#include "client/core/runtime/runtime.h"
#include "pkg/errors/url_error.h"

namespace vusk::downloader {

namespace {

// The codes of the link calls by the first error entry's code.
int64_t linkCode(linkCodes codes, const client::records::CloudError& body, int status) {
  static const std::map<std::string, int64_t> getLink = {
      {"link_disabled", errors::kCodeLinkDisabled},
      {"auth_locked_attempts", errors::kCodeAuthLockedAttempts},
      {"package_not_finalized", errors::kCodePackageNotFinalized},
      {"link_access_limit_exceeded", errors::kCodeLinkAccessLimitExceeded},
  };
  static const std::map<std::string, int64_t> notify = {
      {"link_disabled", errors::kCodeLinkDisabled},
      {"package_not_finalized", errors::kCodePackageNotFinalized},
      {"link_access_limit_exceeded", errors::kCodeLinkAccessLimitExceeded},
      {"invalid", errors::kCodeBadRequest},
      {"auth_invalid_token", errors::kCodeUnauthorized},
  };
  // Calls other than these two have no table and take their code from the status.
  const auto* table = codes == linkCodes::kGetLink                ? &getLink
                      : codes == linkCodes::kNotifyLinkDownloaded ? &notify
                                                                  : nullptr;
  // Only the first entry counts. "invalid" gives kCodeBadRequest for the notify call, but under
  // kGetLink it is not listed and the status decides.
  if (table != nullptr && !body.Errors.empty() && body.Errors.front() && body.Errors.front()->Code) {
    if (auto it = table->find(*body.Errors.front()->Code); it != table->end()) return it->second;
  }
  return errors::HTTPToBackendCode(status);
}

std::string withPrefix(std::string_view prefix, const std::string& text) {
  return prefix.empty() ? text : fmt::format("{}: {}", prefix, text);
}

}  // namespace

errors::ErrorPtr backendFailure(const base::FailurePtr& err, std::string_view prefix, logging::Logger& logger,
                                linkCodes codes) {
  if (auto def = base::As<client::runtime::DefaultError>(err)) {
    const auto& body = def->GetPayload();
    // A body without a message leaves just the prefix, followed by a colon and a space.
    return errors::New(withPrefix(prefix, body.Message.value_or("")), linkCode(codes, body, def->Code()));
  }
  if (base::As<errors::RequestFailure>(err)) {
    const int64_t code = errors::ParseURLError(err, logger)->Code();
    // Wrapping keeps the original failure reachable behind the prefixed text.
    return errors::New(base::WrapFailure(withPrefix(prefix, err->Message()), err), code);
  }
  // The prefix is not added on this path.
  return errors::New(err, errors::kCodeBackendCallFailed);
}

}  // namespace vusk::downloader
