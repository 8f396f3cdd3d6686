#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/time.h"
#include "pkg/errors/error.h"

namespace vusk::misc {

// A duration in the agent's ISO 8601 form: "P%dD" with the whole days, then "T" with "%dH",
// "%dM" and "%fS" for each of hours, minutes and seconds that is not zero; "T0S" for none.
// 90 seconds give "T1M30.000000S", 2 days 5 seconds "P2DT5.000000S".
std::string ToIso8601(std::chrono::nanoseconds d);

// Null when the package token can be read and has not expired by now (the caller's clock). A
// token without an expiry has the zero time and so has expired. The signature is not checked.
errors::ErrorPtr ValidatePackageToken(std::string_view packageToken, const base::Time& now);

// Same length and equal texts at every position.
bool StringSlicesEqual(const std::vector<std::string>& x, const std::vector<std::string>& y);

}  // namespace vusk::misc
