#pragma once

#include <cstdint>
#include <string>

#include "pkg/errors/error.h"

namespace vusk::automations {

// Codes of the package's own failures.
inline constexpr int64_t kCodeInvalidInput = 0x1000a;  // an unsafe destination or folder name
inline constexpr int64_t kCodeIncorrectAutomationType = 0x4003C;
inline constexpr int64_t kCodeIncorrectTrigger = 0x4003D;
inline constexpr int64_t kCodeDuplicateAutomation = 0x4003E;
inline constexpr int64_t kCodeAutomationNotFound = 0x4003F;
inline constexpr int64_t kCodePortalIDNotSet = 0x40046;
inline constexpr int64_t kCodeThrottle = 0x4004A;
inline constexpr int64_t kCodeBadLinkPassword = 0x50418;

// ErrThrottle is recognised by identity and never logged as a failure.
inline const errors::ErrorPtr ErrThrottle = errors::New("attempt throttled, try again later", kCodeThrottle);
inline const errors::ErrorPtr ErrAutomationNotFound = errors::New("automation not found", kCodeAutomationNotFound);

// The id belongs to an automation of another kind; typeName is that automation's class.
inline errors::ErrorPtr ErrIncorrectAutomationType(const std::string& typeName) {
  return errors::New("invalid automation type: " + typeName, kCodeIncorrectAutomationType);
}

}  // namespace vusk::automations
