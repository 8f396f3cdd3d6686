#pragma once

// The one mapping of failed backend calls to the HTTP status and the coded error that a service
// operation answers with.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/records/error.h"
#include "pkg/base/failure.h"
#include "pkg/errors/error.h"
#include "pkg/logging/logger.h"
#include "service/results.h"

namespace vusk::client::runtime {
class DefaultError;
}

namespace vusk::service {

// Codes of the service's own backend failures.
using errors::kCodeBackendMissingData;
using errors::kCodeBackendParseJWT;
using errors::kCodeMFAAuthenticationRequired;
using errors::kCodeMFANotEnabled;
using errors::kCodeNilValue;

inline constexpr std::string_view kMFAAuthenticationRequired = "additional_auth_factor_required";
inline constexpr std::string_view kMFANotEnabled = "mfa_not_enabled";

using CloudErrorItems = std::vector<std::optional<client::records::CloudErrorItem>>;

// Whether an entry of errs (entries without a code skipped) has one of codes, compared whole.
bool mfaError(const CloudErrorItems& errs, std::span<const std::string_view> codes);
bool mfaAuthenticationRequiredError(const CloudErrorItems& errs);
bool mfaNotEnabledError(const CloudErrorItems& errs);

// Which multi-factor tests an operation runs on a default answer, in this order.
enum class MFATest {
  kNone,
  kAuthenticationRequired,  // 403, 0x500A
  kNotEnabled,              // 403, 0x500B
  kAuthenticationRequiredThenNotEnabled,
};

// How one operation maps its failures. The prefix is the text before the cause, naming the
// failed call as method and object ("GET team tags: "); empty for the operations without one.
struct FailureMapping {
  std::string prefix{};
  MFATest mfa = MFATest::kNone;
  // A URL error is mapped as a network failure (500 and its network code); false: as any other.
  bool urlStep = true;
  // Any other failure keeps its own text; true: it takes the prefix too.
  bool prefixOther = false;
  int otherStatus = 502;
};

// The status and error of a failed backend call. A default answer gives its status (or 403 for a
// multi-factor code the test claims) with the backend's message after the prefix; a URL error
// gives 500 and its network code; anything else keeps its text with 0x5001.
Refusal MapBackendFailure(const base::FailurePtr& failure, const FailureMapping& mapping,
                          logging::Logger& logger);

// The default answer in a failure's chain, or null.
std::shared_ptr<const client::runtime::DefaultError> DefaultAnswerOf(const base::FailurePtr& failure);

// The text a default answer's body gives as its cause.
std::string DefaultAnswerMessage(const client::runtime::DefaultError& answer);

}  // namespace vusk::service
