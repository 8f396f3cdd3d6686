/*
 * Checks the path functions with tables of inputs and expected texts, printing the input when a
 * row fails. The tests build on one another's subject: names already cleaned by the package
 * functions are fed to SafeJoin, which must still refuse them where they climb or name the folder
 * itself. The last test works at the 255-byte limit, where cuts and UTF-8 sequences meet.
 */
#include "pkg/files/path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vusk::files {
namespace {

struct TextCase {
  std::string in;
  std::string want;
};

// Leading ".." parts stay in a relative path and vanish at the root. In "../../x/.." only "x" is
// taken away, since the two parts before it are fixed.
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

// Parts are cleaned singly, so a lone ".." has no slash to be removed by and lasts until the final
// join, where "x/../y" becomes "y".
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
  // "/data/in" is a textual prefix of "/data/inbox", yet the third parts "in" and "inbox" differ.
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
  // The last row shows that dots alone do not condemn a name: "..x" and "..." are ordinary parts.
  // An empty dest stands for the current folder, so the result has no folder in front.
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
  // The length given with "a\0b" keeps the bytes after the NUL, which a plain literal would lose.
  // The CleanPackagePath entry arrives as "../etc/x".
  for (const std::string& name :
       std::vector<std::string>{"/etc/passwd", "", ".", "..", "../x", "a/../../x", "a/..", "a//b", "a/",
                                "./a", std::string("a\0b", 3), CleanPackagePath("a/../../etc/x")}) {
    auto [path, err] = SafeJoin("/dst", name);
    ASSERT_NE(err, nullptr) << name;
    EXPECT_EQ(path, "");
    EXPECT_TRUE(err->Message().starts_with("unsafe path \"")) << err->Message();
  }
  // Names made folder-safe by RemoveIllegalPathCharacters still need the check.
  EXPECT_NE(SafeJoin("/dst", RemoveIllegalPathCharacters("..")).err, nullptr);
  // The empty name comes back as ".", which would mean the folder itself.
  EXPECT_NE(SafeJoin("/dst", RemoveIllegalPathCharacters("")).err, nullptr);
}

// Numbered names stay legal names: the stem gives way, never the number, and a cut never
// splits a UTF-8 sequence.
TEST(Paths, NumberedNameFitsANameMax) {
  // With ".bin" this makes exactly 255 bytes, a name that is legal but leaves no room for a
  // number.
  const std::string long251(251, 'a');
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  std::string euros;
  while (euros.size() + euro.size() <= 250) euros += euro;  // 249 bytes
  struct Case {
    std::string name;
    int n;
    std::string want;
  };
  // The euro row has 249 + 4 + 4 = 257 bytes, two too many. The stem may keep 247, but that falls
  // inside the 83rd character, so it ends at 246. In the last row the whole name is extension:
  // "(3)" goes in front, and 258 bytes are cut to 255.
  for (const Case& c : std::vector<Case>{
           {"a.txt", 1, "a (1).txt"},
           {"README", 2, "README (2)"},
           {"archive.tar.gz", 1, "archive.tar (1).gz"},
           {long251 + ".bin", 1, std::string(251 - 4, 'a') + " (1).bin"},
           {long251 + ".bin", 12, std::string(251 - 5, 'a') + " (12).bin"},
           {euros + ".bin", 1, euros.substr(0, 246) + " (1).bin"},
           {"." + std::string(254, 'e'), 3, CutName("(3)." + std::string(254, 'e'), kMaxNameBytes)},
       }) {
    const std::string got = NumberedName(c.name, c.n);
    EXPECT_EQ(got, c.want) << c.name.size() << " bytes, n=" << c.n;
    EXPECT_LE(got.size(), kMaxNameBytes);
  }
  // Byte 248 is the last of the character that starts at 246.
  EXPECT_EQ(CutName(euros, 248), euros.substr(0, 246)) << "cut before the sequence it would split";
  EXPECT_EQ(CutName("short", 255), "short");
}

}  // namespace
}  // namespace vusk::files
