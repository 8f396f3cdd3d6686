#include "pkg/base/checked_mutex.h"

#include <cstdio>
#include <cstdlib>

namespace vusk::base {

#ifdef VUSK_CHECKED_LOCKS

namespace {

// The checked locks the thread holds, in the order taken. Deeper nesting is only counted.
constexpr int kTracked = 16;
thread_local const char* held[kTracked];
thread_local int heldCount = 0;

}  // namespace

namespace detail {

void NoteLockHeld(const char* name) {
  if (heldCount < kTracked) held[heldCount] = name;
  ++heldCount;
}

void NoteLockReleased(const char* name) {
  // Locks may be released out of order (unique_lock): drop the latest entry of this name.
  int n = heldCount < kTracked ? heldCount : kTracked;
  for (int i = n - 1; i >= 0; --i) {
    if (held[i] == name) {
      for (int j = i; j + 1 < n; ++j) held[j] = held[j + 1];
      break;
    }
  }
  if (heldCount > 0) --heldCount;
}

}  // namespace detail

const char* HeldCheckedLock() {
  if (heldCount == 0) return nullptr;
  int n = heldCount < kTracked ? heldCount : kTracked;
  return held[n - 1];
}

void AssertNoCheckedLockHeld(const char* what) {
  const char* name = HeldCheckedLock();
  if (!name) return;
  std::fprintf(stderr, "%s started while the %s is held\n", what, name);
  std::fflush(stderr);
  std::abort();
}

#else

namespace detail {
void NoteLockHeld(const char*) {}
void NoteLockReleased(const char*) {}
}  // namespace detail

const char* HeldCheckedLock() { return nullptr; }
void AssertNoCheckedLockHeld(const char*) {}

#endif

}  // namespace vusk::base
