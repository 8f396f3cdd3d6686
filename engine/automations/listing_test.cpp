/*
 * Runs FirstEntries over a real temporary folder to pin down the cap, the name order, the entries
 * that take refuses and the answer for a missing folder.
 */
#include "engine/automations/listing.h"

#include <gtest/gtest.h>

#include <vector>

#include "test/temp_dir.h"

namespace vusk::automations::detail {
namespace {

TEST(FirstEntries, KeepsTheFirstTakenNamesUpToTheCap) {
  test::TempDir dir;
  for (const char* name : {"e", "a", "d", "c", "b", "f"}) dir.Write(name, "x");
  struct Case {
    size_t cap;
    std::vector<std::string> want;
  };
  // "b" is refused and must not use up a place: a cap of 3 still gives three names, a cap of 10
  // gives all five that are left.
  for (const Case& c : {Case{3, {"a", "c", "d"}}, Case{10, {"a", "c", "d", "e", "f"}}, Case{0, {}}}) {
    SCOPED_TRACE(c.cap);
    auto [got, ec] = FirstEntries(
        dir.Path(),
        [&](const std::string& name) -> std::optional<int> {
          if (name == "b") return std::nullopt;
          return static_cast<int>(name[0]);
        },
        c.cap);
    ASSERT_FALSE(ec);
    std::vector<std::string> names;
    for (const auto& [name, value] : got) {
      EXPECT_EQ(value, name[0]);
      names.push_back(name);
    }
    EXPECT_EQ(names, c.want);
    EXPECT_LE(got.size(), c.cap);
  }
  // A folder that cannot be opened gives the error together with an empty map.
  auto [none, ec] =
      FirstEntries(dir.Join("missing"), [](const std::string&) { return std::optional<int>(1); });
  EXPECT_TRUE(ec);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace vusk::automations::detail
