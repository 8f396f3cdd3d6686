#include "pkg/misc/path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vusk::misc {
namespace {

struct TextCase {
  std::string in;
  std::string want;
};

TEST(Paths, CleanPath) {
  for (const TextCase& c : std::vector<TextCase>{{"", "."},
                                                 {"a//b/./c/", "a/b/c"},
                                                 {"/../a", "/a"},
                                                 {"a/../../b", "../b"},
                                                 {"../../x/..", "../.."},
                                                 {"//", "/"},
                                                 {"a/b/..", "a"}}) {
    EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
  }
}

TEST(Paths, RemoveIllegalPathCharacters) {
  for (const TextCase& c : std::vector<TextCase>{
           {" a/b/../c ", "abc"},  // "../" removed before cleaning, blanks trimmed last
           {"../../x", "x"},
           {"", "."},
           {"My/Package", "MyPackage"},
           {"..", ".."},  // no slash: left for SafeJoin to refuse
           {"a/./b//c/", "abc"},
           {"\t\xC2\xA0name\xE3\x80\x80 ", "name"},  // Unicode blanks too
           {"caf\xC3\xA9 ", "caf\xC3\xA9"},
       }) {
    EXPECT_EQ(RemoveIllegalPathCharacters(c.in), c.want) << c.in;
  }
}

TEST(Paths, CleanPackagePath) {
  for (const TextCase& c : std::vector<TextCase>{{"a//b/c.txt", "a/b/c.txt"},
                                                 {"/abs/x", "abs/x"},
                                                 {" a /b ", "a/b"},
                                                 {"a/../../x", "../x"},  // kept; SafeJoin refuses it
                                                 {"x/../y", "y"},
                                                 {"", "."}}) {
    EXPECT_EQ(CleanPackagePath(c.in), c.want) << c.in;
  }
}

TEST(Paths, DirHasPrefixComparesWholeParts) {
  struct Case {
    std::string dir, prefix;
    bool want;
  };
  for (const Case& c : std::vector<Case>{{"/a/b/c", "/a/b", true},
                                         {"/a/b", "/a/b", true},
                                         {"/a/b", "/a/b/c", false},
                                         {"/a/bc", "/a/b", false},
                                         {"/a/b/c", "/a/b/", false},
                                         {"/data/in/a/b", "/data/in", true},
                                         {"/data/inbox", "/data/in", false}}) {
    EXPECT_EQ(DirHasPrefix(c.dir, c.prefix), c.want) << c.dir << " " << c.prefix;
  }
}

TEST(Paths, SafeJoinKeepsOutsideNamesBelowTheirFolder) {
  struct Ok {
    std::string dest, name, want;
  };
  for (const Ok& c : std::vector<Ok>{{"/dst", "a.txt", "/dst/a.txt"},
                                     {"/dst/", "a/b/c.txt", "/dst/a/b/c.txt"},
                                     {"/", "x", "/x"},
                                     {"rel/dir", "x y", "rel/dir/x y"},
                                     {"", "x", "x"},
                                     {"/dst", "..x/...", "/dst/..x/..."}}) {
    auto [path, err] = SafeJoin(c.dest, c.name);
    EXPECT_EQ(err, nullptr) << c.name;
    EXPECT_EQ(path, c.want) << c.name;
  }
  for (const std::string& name :
       std::vector<std::string>{"/etc/passwd", "", ".", "..", "../x", "a/../../x", "a/..", "a//b", "a/",
                                "./a", std::string("a\0b", 3), CleanPackagePath("a/../../etc/x")}) {
    auto [path, err] = SafeJoin("/dst", name);
    ASSERT_NE(err, nullptr) << name;
    EXPECT_EQ(path, "");
    EXPECT_TRUE(err->Message().starts_with("unsafe path \"")) << err->Message();
  }
  // Names made folder-safe by RemoveIllegalPathCharacters still need the check.
  EXPECT_NE(SafeJoin("/dst", RemoveIllegalPathCharacters("..")).second, nullptr);
  EXPECT_NE(SafeJoin("/dst", RemoveIllegalPathCharacters("")).second, nullptr);
}

}  // namespace
}  // namespace vusk::misc
