#include "pkg/base/dirs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "test/temp_dir.h"

namespace vusk::base {
namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode;
}

std::string Repeat(const std::string& part, size_t n) {
  std::string out;
  out.reserve(part.size() * n);
  for (size_t i = 0; i < n; ++i) out += part;
  return out;
}

TEST(MakeDirs, CreatesMissingParentsWithTheMode) {
  test::TempDir tmp;
  ASSERT_EQ(MakeDirs("", 0700), nullptr);
  ASSERT_EQ(MakeDirs(tmp.Path(), 0700), nullptr);
  const std::string deep = tmp.Join("a//b/c/");
  ASSERT_EQ(MakeDirs(deep, 0700), nullptr);
  for (const std::string& p : {tmp.Join("a"), tmp.Join("a/b"), tmp.Join("a/b/c")}) {
    EXPECT_TRUE(S_ISDIR(ModeOf(p))) << p;
    EXPECT_EQ(ModeOf(p) & 0777, 0700u) << p;
  }
  ASSERT_EQ(MakeDirs(deep, 0700), nullptr);  // existing: nothing to do

  // Many components, the path still within the system's limit.
  const std::string many = tmp.Join(Repeat("d/", 1500));
  ASSERT_EQ(MakeDirs(many, 0755), nullptr);
  EXPECT_TRUE(S_ISDIR(ModeOf(many)));
}

TEST(MakeDirs, FailuresNameTheComponentThatFailed) {
  test::TempDir tmp;
  const std::string file = tmp.Write("f", "x");
  FailurePtr err = MakeDirs(file + "/sub/deeper", 0700);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Message(), "mkdir " + file + ": Not a directory");
  err = MakeDirs(file, 0700);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Message(), "mkdir " + file + ": Not a directory");
}

TEST(MakeDirs, TensOfThousandsOfComponentsFailCleanly) {
  test::TempDir tmp;
  const std::string path = tmp.Join(Repeat("x/", 60000));
  FailurePtr err = MakeDirs(path, 0700);
  ASSERT_NE(err, nullptr);
  EXPECT_NE(err->Message().find(": File name too long"), std::string::npos);
}

}  // namespace
}  // namespace vusk::base
