#pragma once

// Beside each goal the bench prints whether this run met it; a goal not met is printed, never
// failed.

namespace vusk::bench {

inline const char* Verdict(bool met) { return met ? "met" : "NOT MET"; }

}  // namespace vusk::bench
