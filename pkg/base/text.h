#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/failure.h"

namespace vusk::base {

// The text of a duration as the agent prints it: "5m0s", "1.5s", "100ms", "0s".
std::string FormatDuration(std::chrono::nanoseconds d);

// A duration in the agent's ISO 8601 form: "P%dD" with the whole days, then "T" with "%dH",
// "%dM" and "%fS" for each of hours, minutes and seconds that is not zero; "T0S" for none.
// 90 seconds give "T1M30.000000S", 2 days 5 seconds "P2DT5.000000S".
std::string ToIso8601(std::chrono::nanoseconds d);

// Parses "300ms", "-1.5h", "2h45m", "0"; units ns, us, µs, ms, s, m, h. The failure texts are
// those printed for a refused flag value, e.g. `time: invalid duration "x"`.
std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view text, std::string* failure = nullptr);

// The text in double quotes with Go's escapes ("%q").
std::string Quote(std::string_view text);

// The text without the white space at either end: Unicode's White_Space characters, read as
// UTF-8 (so a no-break space goes too).
std::string_view TrimSpace(std::string_view text);
// The text without the bytes of `cutset` at either end (protocol text, e.g. " \t" of HTTP).
std::string_view Trim(std::string_view text, std::string_view cutset);

// The system's text for an errno value ("No such file or directory"), safe from any thread:
// std::strerror may share one buffer between threads.
std::string ErrnoText(int err);

// Same length and equal texts at every position.
bool StringSlicesEqual(const std::vector<std::string>& x, const std::vector<std::string>& y);

}  // namespace vusk::base
