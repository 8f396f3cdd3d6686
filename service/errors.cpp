/*
 * Turns the failure of a backend call into the HTTP status and coded error that a service
 * operation returns. The failure is tried as a backend answer first, then as a request that failed
 * on the network, and whatever remains gets the mapping's general status. Multi-factor codes are
 * looked for only in a backend answer, and only those the operation asked for.
 */
#include "service/errors.h"

#include <fmt/format.h>

#include <algorithm>

#include "client/core/runtime/runtime.h"
#include "pkg/errors/url_error.h"

namespace vusk::service {

// The entry and its code are both optional, so both are tested before the code is read. An empty
// list gives false.
bool mfaError(const CloudErrorItems& errs, std::span<const std::string_view> codes) {
  for (const auto& item : errs) {
    if (!item || !item->Code) continue;
    if (std::find(codes.begin(), codes.end(), *item->Code) != codes.end()) return true;
  }
  return false;
}

bool mfaAuthenticationRequiredError(const CloudErrorItems& errs) {
  static constexpr std::string_view kCodes[] = {kMFAAuthenticationRequired};
  return mfaError(errs, kCodes);
}

bool mfaNotEnabledError(const CloudErrorItems& errs) {
  static constexpr std::string_view kCodes[] = {kMFANotEnabled};
  return mfaError(errs, kCodes);
}

std::shared_ptr<const client::runtime::DefaultError> DefaultAnswerOf(const base::FailurePtr& failure) {
  return base::As<client::runtime::DefaultError>(failure);
}

std::string DefaultAnswerMessage(const client::runtime::DefaultError& answer) {
  const auto& message = answer.GetPayload().Message;
  if (message) return *message;
  // The backend always sends one; say at least what came back.
  return fmt::format("backend answered status {} without a message", answer.Code());
}

namespace {

// The multi-factor code the operation's test claims for these entries, or 0.
int64_t mfaCode(MFATest test, const CloudErrorItems& errs) {
  // With both codes present the last test yields kCodeMFAAuthenticationRequired, whatever their
  // order in the list.
  switch (test) {
    case MFATest::kNone:
      return 0;
    case MFATest::kAuthenticationRequired:
      return mfaAuthenticationRequiredError(errs) ? kCodeMFAAuthenticationRequired : 0;
    case MFATest::kNotEnabled:
      return mfaNotEnabledError(errs) ? kCodeMFANotEnabled : 0;
    case MFATest::kAuthenticationRequiredThenNotEnabled:
      if (mfaAuthenticationRequiredError(errs)) return kCodeMFAAuthenticationRequired;
      return mfaNotEnabledError(errs) ? kCodeMFANotEnabled : 0;
  }
  return 0;
}

}  // namespace

Refusal MapBackendFailure(const base::FailurePtr& failure, const FailureMapping& m, logging::Logger& logger) {
  if (auto answer = DefaultAnswerOf(failure)) {
    const int status = answer->Code();
    std::string text = m.prefix + DefaultAnswerMessage(*answer);
    // A claimed code replaces the backend's status, so a 401 becomes 403; 0 means that nothing was
    // claimed.
    if (int64_t code = mfaCode(m.mfa, answer->GetPayload().Errors)) {
      return {403, errors::New(std::move(text), code)};
    }
    return {status, errors::New(std::move(text), errors::HTTPToBackendCode(status))};
  }
  if (m.urlStep) {
    if (auto urlErr = base::As<errors::RequestFailure>(failure)) {
      // The request failure's text already lacks the URL's query and user info.
      errors::ErrorPtr classified = errors::ParseURLError(urlErr, logger);
      // Wrapping adds the prefix to the text and keeps the request failure in the chain, where
      // callers can still find it.
      auto cause = m.prefix.empty() ? base::FailurePtr(urlErr)
                                    : base::WrapFailure(m.prefix + urlErr->Message(), urlErr);
      return {500, errors::New(std::move(cause), classified->Code())};
    }
  }
  if (m.prefixOther && !m.prefix.empty()) {
    return {m.otherStatus, errors::New(base::WrapFailure(m.prefix + base::Message(failure), failure),
                                       errors::kCodeBackendCallFailed)};
  }
  // A prefix is dropped here unless prefixOther asked for it.
  return {m.otherStatus, errors::New(failure, errors::kCodeBackendCallFailed)};
}

}  // namespace vusk::service
