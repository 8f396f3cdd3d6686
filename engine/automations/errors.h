#pragma once

#include <cstdint>
#include <string>

#include "pkg/errors/error.h"

namespace vusk::automations {

// Codes of the package's own failures.
using errors::kCodeAutomationNotFound;
using errors::kCodeBadLinkPassword;
using errors::kCodeDuplicateAutomation;
using errors::kCodeIncorrectAutomationType;
using errors::kCodeIncorrectTrigger;
using errors::kCodeInvalidInput;
using errors::kCodePortalFormRequired;
using errors::kCodePortalIDNotSet;
using errors::kCodeThrottle;

using errors::kCodeTeamNotFound;

// ErrThrottle is recognised by identity and never logged as a failure.
inline const errors::ErrorPtr& ErrThrottle() {
  static const errors::ErrorPtr kErr = errors::New("attempt throttled, try again later", kCodeThrottle);
  return kErr;
}
// The service compares it by identity too, so it stays a variable: its one allocation is made at
// start-up, where a throw would end the agent anyway.
inline const errors::ErrorPtr ErrAutomationNotFound =  // NOLINT(cert-err58-cpp): see above
    errors::New("automation not found", kCodeAutomationNotFound);

// The id belongs to an automation of another kind; typeName is that automation's class.
inline errors::ErrorPtr ErrIncorrectAutomationType(const std::string& typeName) {
  return errors::New("invalid automation type: " + typeName, kCodeIncorrectAutomationType);
}

}  // namespace vusk::automations
