#pragma once

#include <string_view>

#include "pkg/base/time.h"
#include "pkg/errors/error.h"

namespace vusk::jwt {

// Null when the package token can be read and has not expired by now (the caller's clock). A
// token without an expiry has the zero time and so has expired. The signature is not checked.
errors::ErrorPtr ValidatePackageToken(std::string_view packageToken, const base::Time& now);

}  // namespace vusk::jwt
