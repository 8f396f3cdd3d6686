/*
 * Checks, on the fixture's registry, that a range saved as verified through the adaptor is
 * reported as verified by it afterwards.
 */
#include "engine/downloader/registry_progress_manager.h"

#include <gtest/gtest.h>

#include "test/transfer/registry_test_util.h"

namespace vusk::downloader {
namespace {

// The adaptor reaches the registry's own store: verified ranges it records, it answers.
class RegistryAdaptorTest : public transfer::testing::RegistryFixture {};

TEST_F(RegistryAdaptorTest, VerifiedRangesThroughTheRegistry) {
  PutDownload("download-1", "paused");
  RegistryProgressManager pm(registry_);
  // The range must start out unverified, or the later true would prove nothing.
  auto [before, err] = pm.IsChunkHashVerified("item-1", {0, 3});
  ASSERT_EQ(err, nullptr);
  EXPECT_FALSE(before);
  // Ends are inclusive, so {0, 3} is four bytes, matching the total of 4.
  ASSERT_EQ(pm.SaveDownloadChunkCompletion("download-1", "item-1", {{0, 3}}, {{0, 3}}, 4), nullptr);
  auto [after, err2] = pm.IsChunkHashVerified("item-1", {0, 3});
  ASSERT_EQ(err2, nullptr);
  EXPECT_TRUE(after);
  // One byte longer than the saved range.
  auto [other, err3] = pm.IsChunkHashVerified("item-1", {0, 4});
  ASSERT_EQ(err3, nullptr);
  EXPECT_FALSE(other) << "only exactly that range counts";
}

}  // namespace
}  // namespace vusk::downloader
