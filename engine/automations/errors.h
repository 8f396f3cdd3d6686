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
inline const errors::ErrorPtr ErrThrottle = errors::New("attempt throttled, try again later", kCodeThrottle);
inline const errors::ErrorPtr ErrAutomationNotFound =
    errors::New("automation not found", kCodeAutomationNotFound);

// The id belongs to an automation of another kind; typeName is that automation's class.
inline errors::ErrorPtr ErrIncorrectAutomationType(const std::string& typeName) {
  return errors::New("invalid automation type: " + typeName, kCodeIncorrectAutomationType);
}

}  // namespace vusk::automations
