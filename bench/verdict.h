#pragma once

// Beside each goal the bench prints whether this run met it; a goal not met is printed, never
// failed. A goal whose row measured nothing (its tool not selected, every run failed before a
// figure) is neither: an empty median reads as 0, which would pass every "<=" goal.

#include <string_view>

namespace vusk::bench {

constexpr const char* Verdict(bool met, bool ran) { return !ran ? "no runs" : met ? "met" : "NOT MET"; }

static_assert(std::string_view(Verdict(true, false)) == "no runs" &&
              std::string_view(Verdict(false, false)) == "no runs");
static_assert(std::string_view(Verdict(true, true)) == "met" &&
              std::string_view(Verdict(false, true)) == "NOT MET");

}  // namespace vusk::bench
