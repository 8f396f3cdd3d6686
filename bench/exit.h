#pragma once

// How a bench ends at once, from whichever thread: std::exit would tear the static objects down
// under the threads that still run.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vusk::bench {

// Flushes what is printed, then ends the process with code.
[[noreturn]] inline void Exit(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

// "<bench>: <why>" on the standard error, and the end with 1.
[[noreturn]] inline void Fail(const char* bench, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", bench, why.c_str());
  Exit(1);
}

}  // namespace vusk::bench
