/*
 * Takes two checked locks nested, out of order and by try_lock, and checks that the name reported
 * is that of the latest one still held.
 */
#include "pkg/base/checked_mutex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <thread>

namespace vusk::base {
namespace {

TEST(CheckedMutex, EachThreadKnowsWhichCheckedLocksItHolds) {
#ifndef VUSK_CHECKED_LOCKS
  GTEST_SKIP() << "counted in the sanitizer build only";
#else
  CheckedMutex registry("registry lock");
  CheckedMutex session("session lock");
  EXPECT_EQ(HeldCheckedLock(), nullptr);
  {
    // Both are unique_lock, since outer has to be released before inner.
    std::unique_lock outer(registry);
    EXPECT_STREQ(HeldCheckedLock(), "registry lock");
    std::unique_lock inner(session);
    EXPECT_STREQ(HeldCheckedLock(), "session lock");
    // Another thread holds nothing of it.
    const char* seen = "unset";
    // The join comes before seen is read, so the plain pointer needs no lock.
    std::thread([&] { seen = HeldCheckedLock(); }).join();
    EXPECT_EQ(seen, nullptr);
    // Released out of order, the other one still counts.
    outer.unlock();
    EXPECT_STREQ(HeldCheckedLock(), "session lock");
    inner.unlock();
    EXPECT_EQ(HeldCheckedLock(), nullptr);
    ASSERT_TRUE(registry.try_lock());
    EXPECT_STREQ(HeldCheckedLock(), "registry lock");
    registry.unlock();
  }
  EXPECT_EQ(HeldCheckedLock(), nullptr);
  // Would abort the whole test process if a release above had left the count above zero.
  AssertNoCheckedLockHeld("nothing");  // holds none: returns
#endif
}

}  // namespace
}  // namespace vusk::base
