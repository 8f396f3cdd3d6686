#include "pkg/files/beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test/temp_dir.h"

namespace vusk::files {
namespace {

using test::TempDir;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// dst holds in/f and a link "away" to a folder outside it that holds the user's f, plus a link
// "lf" to that file: every way through a link must fail and leave the outside file alone.
class BeneathTest : public ::testing::TestWithParam<Lookup> {
 protected:
  void SetUp() override {
    dst_ = top_.Join("dst");
    out_ = top_.Join("out");
    ASSERT_EQ(::mkdir(dst_.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(out_.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir((dst_ + "/in").c_str(), 0777), 0);
    top_.Write("dst/in/f", "ours");
    top_.Write("out/f", "user");
    ASSERT_EQ(::symlink(out_.c_str(), (dst_ + "/away").c_str()), 0);
    ASSERT_EQ(::symlink((out_ + "/f").c_str(), (dst_ + "/in/lf").c_str()), 0);
    auto [root, err] = Beneath::Open(dst_, GetParam());
    ASSERT_EQ(err, nullptr) << err->Message();
    root_ = root;
  }
  void TearDown() override { EXPECT_EQ(Read(out_ + "/f"), "user") << "the file outside was touched"; }

  TempDir top_;
  std::string dst_, out_;
  BeneathPtr root_;
};

TEST_P(BeneathTest, OpensBelowAndRefusesEveryWayOut) {
  struct Case {
    std::string name;
    std::string path;  // relative to dst
    int flags;
    int wantErrno;  // 0: opens
  };
  for (const Case& c : std::vector<Case>{
           {"a file below", "in/f", O_RDONLY, 0},
           {"a new file below", "in/new", O_WRONLY | O_CREAT | O_EXCL, 0},
           {"the root itself", "", O_RDONLY | O_DIRECTORY, 0},
           {"a folder that is a link", "away/f", O_WRONLY, ELOOP},
           {"a new file in a folder that is a link", "away/g", O_WRONLY | O_CREAT | O_EXCL, ELOOP},
           {"a last element that is a link", "in/lf", O_WRONLY, ELOOP},
           {"a climb", "in/../../out/f", O_WRONLY, EXDEV},
           {"a file that is not there", "in/missing", O_RDONLY, ENOENT},
           {"a file where a folder should be", "in/f/x", O_RDONLY, ENOTDIR},
       }) {
    const std::string path = dst_ + (c.path.empty() ? "" : "/" + c.path);
    auto [file, err] = root_->OpenFile(path, c.flags, 0666);
    if (c.wantErrno == 0) {
      EXPECT_EQ(err, nullptr) << c.name << ": " << err->Message();
      EXPECT_TRUE(file.IsOpen()) << c.name;
      continue;
    }
    ASSERT_NE(err, nullptr) << c.name;
    EXPECT_EQ(ErrnoOf(err), c.wantErrno) << c.name << ": " << err->Message();
    EXPECT_NE(err->Message().find(path), std::string::npos) << c.name << ": names the path";
  }
  EXPECT_FALSE(std::filesystem::exists(out_ + "/g")) << "nothing is created outside";
}

// A climb within the text of the path is refused before any lookup, and so is a path beside
// the root that shares its name's start.
TEST_P(BeneathTest, PathsOutsideTheRoot) {
  for (const std::string& path : {out_ + "/f", dst_ + "x/f", std::string("/etc/passwd")}) {
    EXPECT_FALSE(root_->Relative(path)) << path;
    EXPECT_EQ(ErrnoOf(root_->OpenFile(path, O_RDONLY, 0).err), EXDEV) << path;
  }
  EXPECT_EQ(root_->Relative(dst_ + "/in/./f"), "in/f");
  EXPECT_EQ(root_->Relative(dst_ + "/"), "");
}

TEST_P(BeneathTest, StatAndUnlinkNeverGoThroughALink) {
  struct statx st {};
  EXPECT_EQ(ErrnoOf(root_->Stat(dst_ + "/away/f", st, STATX_INO)), ELOOP);
  EXPECT_EQ(ErrnoOf(root_->Unlink(dst_ + "/away/f")), ELOOP);
  // A link as the last element is itself what is removed, never its target.
  ASSERT_EQ(root_->Stat(dst_ + "/in/lf", st, STATX_TYPE), nullptr);
  EXPECT_TRUE(S_ISLNK(st.stx_mode));
  EXPECT_EQ(root_->Unlink(dst_ + "/in/lf"), nullptr);
  EXPECT_EQ(root_->Unlink(dst_ + "/in/f"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(dst_ + "/in/f"));
  EXPECT_EQ(ErrnoOf(root_->Stat(dst_ + "/in/f", st, STATX_INO)), ENOENT);
}

TEST_P(BeneathTest, RemoveFolderTakesOnlyAnEmptyFolderBelowTheRoot) {
  ASSERT_EQ(::mkdir((out_ + "/empty").c_str(), 0777), 0);
  EXPECT_EQ(ErrnoOf(root_->RemoveFolder(dst_ + "/away/empty")), ELOOP);
  EXPECT_TRUE(std::filesystem::is_directory(out_ + "/empty"));
  EXPECT_EQ(ErrnoOf(root_->RemoveFolder(dst_ + "/away")), ENOTDIR);  // the link is no folder
  EXPECT_EQ(ErrnoOf(root_->RemoveFolder(dst_ + "/in")), ENOTEMPTY);
  ASSERT_EQ(root_->Unlink(dst_ + "/in/f"), nullptr);
  ASSERT_EQ(root_->Unlink(dst_ + "/in/lf"), nullptr);
  EXPECT_EQ(root_->RemoveFolder(dst_ + "/in"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(dst_ + "/in"));
}

// The root is taken as the path names it, a link included: it is the user's choice of folder.
TEST_P(BeneathTest, TheRootItselfMayBeALink) {
  const std::string viaLink = top_.Join("dst-link");
  ASSERT_EQ(::symlink(dst_.c_str(), viaLink.c_str()), 0);
  auto [root, err] = Beneath::Open(viaLink, GetParam());
  ASSERT_EQ(err, nullptr);
  auto [file, openErr] = root->OpenFile(viaLink + "/in/f", O_RDONLY, 0);
  EXPECT_EQ(openErr, nullptr);
}

// A package folder the agent made is opened below the user's folder: a link put in its place
// is refused, while the user's own folder may be reached through a link.
TEST_P(BeneathTest, AMadeFolderIsNeverALink) {
  auto [away, awayErr] = Beneath::OpenMade(dst_ + "/away", GetParam());
  EXPECT_EQ(ErrnoOf(awayErr), ELOOP);
  EXPECT_EQ(away, nullptr);
  const std::string viaLink = top_.Join("dst-link");
  ASSERT_EQ(::symlink(dst_.c_str(), viaLink.c_str()), 0);
  auto [root, err] = Beneath::OpenMade(viaLink + "/in", GetParam());
  ASSERT_EQ(err, nullptr) << err->Message();
  EXPECT_EQ(root->Root(), viaLink + "/in");
  auto [file, openErr] = root->OpenFile(viaLink + "/in/f", O_RDONLY, 0);
  EXPECT_EQ(openErr, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Lookups, BeneathTest, ::testing::Values(Lookup::kKernel, Lookup::kWalk),
                         [](const auto& info) { return info.param == Lookup::kKernel ? "Kernel" : "Walk"; });

// A sandbox that refuses openat2 with EPERM: the lookup walks instead, links still refused.
TEST(BeneathSandbox, ARefusedKernelLookupWalks) {
  TempDir top;
  ASSERT_EQ(::mkdir(top.Join("in").c_str(), 0777), 0);
  top.Write("in/f", "ours");
  ASSERT_EQ(::symlink(top.Join("in").c_str(), top.Join("away").c_str()), 0);
  auto refuseOpenat2 = [&] {
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog prog = {.len = sizeof filter / sizeof filter[0], .filter = filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
      ::_exit(10);
    auto [dir, dirErr] = OpenFile(top.Path(), O_RDONLY | O_DIRECTORY, 0);
    if (dirErr) ::_exit(11);
    auto [file, err] = OpenBeneath(dir.Fd(), "in/f", O_RDONLY, 0, "in/f");
    if (err) ::_exit(12);
    auto [linked, linkErr] = OpenBeneath(dir.Fd(), "away/f", O_RDONLY, 0, "away/f");
    ::_exit(ErrnoOf(linkErr) == ELOOP ? 0 : 13);
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(refuseOpenat2(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vusk::files
