#pragma once

#include <mutex>

// The sanitizer build (ASan) counts the checked locks each thread holds, so that a network
// request started under one fails the test that made it instead of stalling a user.
#if defined(__SANITIZE_ADDRESS__)
#define VUSK_CHECKED_LOCKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VUSK_CHECKED_LOCKS 1
#endif
#endif

namespace vusk::base {

namespace detail {
// Records the calling thread as the holder of the named lock, and forgets it again.
void NoteLockHeld(const char* name);
void NoteLockReleased(const char* name);
}  // namespace detail

// A mutex that must never be held across a network call (nor a retry wait). Satisfies
// Lockable, so std::lock_guard and std::unique_lock take it; not usable with
// std::condition_variable. Outside the sanitizer build it is a plain std::mutex, of its size
// (records of many items hold two each).
class CheckedMutex {
 public:
#ifdef VUSK_CHECKED_LOCKS
  explicit constexpr CheckedMutex(const char* name) noexcept : name_(name) {}
#else
  explicit constexpr CheckedMutex(const char*) noexcept {}
#endif
  CheckedMutex(const CheckedMutex&) = delete;
  CheckedMutex& operator=(const CheckedMutex&) = delete;

#ifdef VUSK_CHECKED_LOCKS
  void lock() {
    mu_.lock();
    detail::NoteLockHeld(name_);
  }
  bool try_lock() {
    if (!mu_.try_lock()) return false;
    detail::NoteLockHeld(name_);
    return true;
  }
  void unlock() {
    detail::NoteLockReleased(name_);
    mu_.unlock();
  }
#else
  void lock() { mu_.lock(); }
  bool try_lock() { return mu_.try_lock(); }
  void unlock() { mu_.unlock(); }
#endif

 private:
  std::mutex mu_;
#ifdef VUSK_CHECKED_LOCKS
  const char* name_;
#endif
};

// The name of a checked lock the calling thread holds (the one taken last), or null when it
// holds none. Always null outside the sanitizer build.
const char* HeldCheckedLock();

// Ends the process with a message naming the lock when the calling thread holds a checked
// lock; what is starting is named in the message. Does nothing outside the sanitizer build.
void AssertNoCheckedLockHeld(const char* what);

}  // namespace vusk::base
