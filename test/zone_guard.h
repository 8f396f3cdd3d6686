#pragma once

#include <stdlib.h>

#include <ctime>
#include <string>

namespace vusk::test {

// Sets the machine's time zone (a TZ value) for the guard's life and puts the old one back.
// Header-only, like TempDir.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* tz) {
    if (const char* old = getenv("TZ")) old_ = old, had_ = true;
    setenv("TZ", tz, 1);  // NOLINT(concurrency-mt-unsafe): a test sets its zone before its threads start
    tzset();              // NOLINT(concurrency-mt-unsafe): as above
  }
  ~ZoneGuard() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): the test's threads have ended
    } else {
      unsetenv("TZ");  // NOLINT(concurrency-mt-unsafe): as above
    }
    tzset();  // NOLINT(concurrency-mt-unsafe): as above
  }
  ZoneGuard(const ZoneGuard&) = delete;
  ZoneGuard& operator=(const ZoneGuard&) = delete;

 private:
  std::string old_;
  bool had_ = false;
};

}  // namespace vusk::test
