/*
 * Runs ScanUploadPaths on real files, folders, links, a FIFO and a socket in a temporary folder,
 * and checks the items, empty-folder records, log lines and error codes that come out. A test
 * builds its tree with Mkdir and File, calls Scan, and reads what that scan made through Rows or
 * PackagePaths. The upload lives on between scans of one test, so a later Scan meets the earlier
 * items unless Fresh puts a new upload in place.
 */
#include "service/folder_walk.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pkg/base/uuid.h"
#include "pkg/logging/recording_logger.h"
#include "test/temp_dir.h"

namespace vusk::service {
namespace {

namespace fs = std::filesystem;

// A plain copy of the item fields under test, so that a whole list can be compared, order
// included, in one expectation.
struct Row {
  std::string packagePath;
  std::string kind;
  transfer::State state;
  int64_t size;
  bool operator==(const Row&) const = default;
};

// Lets the test library print rows readably when a comparison fails; the state appears as its
// number.
std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << "{" << r.packagePath << " " << r.kind << " " << static_cast<int>(r.state) << " " << r.size
            << "}";
}

class FolderWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a temporary folder the paths built from it would be meaningless, so the test stops
    // before its body runs.
    ASSERT_FALSE(dir_.Path().empty());
    upload_ = std::make_shared<transfer::Upload>(transfer::UploadParams{.uploadID = "u1"});
  }

  // The counter must go back to 0 together with the new upload, because Scan subtracts it from
  // that upload's item count.
  void Fresh() {
    upload_ = std::make_shared<transfer::Upload>(transfer::UploadParams{.uploadID = base::NewUUID()});
    before_ = 0;
  }
  std::string Mkdir(const std::string& rel) {
    fs::create_directories(dir_.Join(rel));
    return dir_.Join(rel);
  }
  std::string File(const std::string& rel, size_t size) {
    // The parent folders are made first, so a test can name a deep file without a Mkdir for each
    // level.
    fs::create_directories(fs::path(dir_.Join(rel)).parent_path());
    return dir_.Write(rel, std::string(size, 'x'));
  }

  errors::ErrorPtr Scan(const std::vector<std::string>& paths, const BlacklistFunc& bl = nullptr) {
    auto [items, err] = ScanUploadPaths(*upload_, paths, bl, logger_);
    made_ = items;
    EXPECT_EQ(upload_->Items().size() - before_, made_.size());
    before_ = upload_->Items().size();
    return err;
  }

  // The items the last scan made, in the order made.
  std::vector<Row> Rows() const {
    std::vector<Row> rows;
    for (const auto& it : made_) {
      // The fields are copied while the item's state is locked, so the comparison later needs no
      // lock.
      it->LockState();
      rows.push_back({it->PackagePath(), it->FileKind(), it->State(), it->Size()});
      it->UnlockState();
    }
    return rows;
  }
  std::vector<std::string> PackagePaths() const {
    std::vector<std::string> out;
    for (const auto& r : Rows()) out.push_back(r.packagePath);
    return out;
  }

  test::TempDir dir_;
  transfer::UploadPtr upload_;
  logging::RecordingLogger logger_;
  std::vector<transfer::ItemPtr> made_;
  // The number of items in the upload after the last scan; the difference from the new count is
  // what the current scan added.
  size_t before_ = 0;
};

TEST_F(FolderWalkTest, FolderGivesFilesAndEmptyFoldersWithPackagePaths) {
  File("Photos/b.jpg", 3);
  File("Photos/a.jpg", 5);
  Mkdir("Photos/Empty");
  File("Photos/Only/.DS_Store", 1);  // counts as empty; itself never uploaded
  File("Photos/sub/c.txt", 2);
  const std::string photos = dir_.Join("Photos");

  ASSERT_EQ(Scan({photos}), nullptr);

  // Byte order puts capitals ahead of small letters: "Empty" and "Only" come before "a.jpg",
  // "b.jpg" and "sub". The folder "sub" has no row because it has content.
  EXPECT_EQ(Rows(), (std::vector<Row>{
                        {"Photos/Empty", "directory", transfer::State::kComplete, 0},
                        {"Photos/Only", "directory", transfer::State::kComplete, 0},
                        {"Photos/a.jpg", "file", transfer::State::kPaused, 5},
                        {"Photos/b.jpg", "file", transfer::State::kPaused, 3},
                        {"Photos/sub/c.txt", "file", transfer::State::kPaused, 2},
                    }));
  EXPECT_EQ(made_.size(), 5u);
  // The record and the item of an empty folder take their time from the same stat result, so the
  // two must agree exactly.
  EXPECT_EQ(upload_->EmptyDirectories(), (std::vector<transfer::EmptyDirectory>{
                                             {"Photos", "Empty", made_[0]->ModTime()},
                                             {"Photos", "Only", made_[1]->ModTime()},
                                         }));
  // The item keeps the full local path, while the package path starts at the named folder.
  EXPECT_EQ(made_[2]->Path(), photos + "/a.jpg");
}

TEST_F(FolderWalkTest, NamedPathsAndTheirEdges) {
  const std::string empty = Mkdir("E");
  const std::string file = File("f.bin", 7);
  File("W/.fcpcache/inner.txt", 4);  // an ignored folder below is entered all the same
  File("W/keep.txt", 1);
  File("OnlyCache/.fcpcache/x.txt", 1);  // named directly and empty: nothing inside goes
  File(".DS_Store", 1);

  // Six paths give five items: the file named twice counts once, "W" gives two files, and the
  // ignored name gives nothing without being a failure.
  ASSERT_EQ(Scan({empty, file, file, dir_.Join("W"), dir_.Join("OnlyCache"), dir_.Join(".DS_Store")}),
            nullptr);
  EXPECT_EQ(Rows(), (std::vector<Row>{
                        {"E", "directory", transfer::State::kComplete, 0},
                        {"f.bin", "file", transfer::State::kPaused, 7},
                        {"W/.fcpcache/inner.txt", "file", transfer::State::kPaused, 4},
                        {"W/keep.txt", "file", transfer::State::kPaused, 1},
                        {"OnlyCache", "directory", transfer::State::kComplete, 0},
                    }));
  auto dirs = upload_->EmptyDirectories();
  ASSERT_EQ(dirs.size(), 2u);
  // A folder named directly has no folder above it in the package, hence the empty holder.
  EXPECT_EQ(dirs[0].Path, "");
  EXPECT_EQ(dirs[0].Name, "E");

  // A later scan of the same paths adds nothing.
  ASSERT_EQ(Scan({empty, file, dir_.Join("W")}), nullptr);
  // "W" is walked again here, as it has no item of its own; its files are held back one by one
  // because the upload already has their paths.
  EXPECT_TRUE(made_.empty());
  EXPECT_EQ(upload_->Items().size(), 5u);
}

TEST_F(FolderWalkTest, TrailingSlashMakesTheFolderItsOwnHolder) {
  File("P/a.txt", 1);
  Mkdir("P/Empty");
  // With the slash, the part before the last "/" is "P" itself. Package paths are formed relative
  // to it, so "P" drops out of them.
  ASSERT_EQ(Scan({dir_.Join("P") + "/"}), nullptr);
  EXPECT_EQ(PackagePaths(), (std::vector<std::string>{"Empty", "a.txt"}));
  ASSERT_EQ(upload_->EmptyDirectories().size(), 1u);
  EXPECT_EQ(upload_->EmptyDirectories()[0].Path, "");
}

TEST_F(FolderWalkTest, BlacklistSkipsNamedPathsAndChildrenButEntersFolders) {
  File("B/skip.tmp", 1);
  File("B/drop/in.txt", 1);
  File("B/ok.txt", 1);
  File("gone.tmp", 1);
  // The function sees whole paths. "/drop" matches the folder but not "drop/in.txt", which is why
  // that file is still expected below.
  BlacklistFunc bl = [](const std::string& p) -> std::pair<std::string, bool> {
    if (p.ends_with(".tmp")) return {"temporary", true};
    if (p.ends_with("/drop")) return {"dropped", true};
    return {"", false};
  };
  ASSERT_EQ(Scan({dir_.Join("gone.tmp"), dir_.Join("B")}, bl), nullptr);
  EXPECT_EQ(PackagePaths(), (std::vector<std::string>{"B/drop/in.txt", "B/ok.txt"}));
  // A named path is logged as "file" and an entry met during a walk as "child file"; the two
  // wordings tell the two checks apart.
  EXPECT_TRUE(logger_.Contains(logging::Level::kDebug, "file " + dir_.Join("gone.tmp") +
                                                           " blacklisted, not adding to upload (temporary)"));
  EXPECT_TRUE(logger_.Contains(logging::Level::kDebug, "child file " + dir_.Join("B/skip.tmp") +
                                                           " blacklisted, not adding to upload (temporary)"));
}

TEST_F(FolderWalkTest, LinksAreNeverFollowedOutOfTheFolderNorIntoFolders) {
  // Nine bytes here against six in "real.txt", so the sizes in the rows also show which target a
  // link was read from.
  File("outside/secret.txt", 9);
  File("S/real.txt", 6);
  Mkdir("S/sub");
  fs::create_symlink(dir_.Join("S/real.txt"), dir_.Join("S/inside-link"));
  fs::create_symlink(dir_.Join("outside/secret.txt"), dir_.Join("S/outside-link"));
  // This link resolves to the walked folder itself, which ResolveLink refuses; as lstat does not
  // see a folder, the walk does not enter it either.
  fs::create_symlink(dir_.Join("S"), dir_.Join("S/sub/cycle"));  // a loop back to the top
  fs::create_symlink(dir_.Join("outside"), dir_.Join("S/dir-link"));
  fs::create_symlink(dir_.Join("nowhere"), dir_.Join("S/dangling"));
  // A named link to a folder is the user's choice and is walked.
  fs::create_symlink(dir_.Join("S"), dir_.Join("named"));

  ASSERT_EQ(Scan({dir_.Join("S")}), nullptr);
  // The folder holding only a cycle link is not empty, and the link itself adds nothing.
  EXPECT_EQ(Rows(), (std::vector<Row>{
                        {"S/inside-link", "file", transfer::State::kPaused, 6},
                        {"S/real.txt", "file", transfer::State::kPaused, 6},
                    }));

  Fresh();
  ASSERT_EQ(Scan({dir_.Join("named")}), nullptr);
  // The package paths carry the name of the link, not that of its target. "inside-link" still
  // counts because the root was resolved too, so its target lies inside.
  EXPECT_EQ(PackagePaths(), (std::vector<std::string>{"named/inside-link", "named/real.txt"}));
}

TEST_F(FolderWalkTest, OnlyRegularFilesInsideAFolderAreItems) {
  File("S/real.txt", 3);
  ASSERT_EQ(::mkfifo(dir_.Join("S/pipe").c_str(), 0666), 0);
  // The target lies inside the folder, so this link passes the place check and is turned down only
  // because a FIFO is no regular file.
  fs::create_symlink(dir_.Join("S/pipe"), dir_.Join("S/pipe-link"));
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = dir_.Join("S/sock");
  // sun_path is a short fixed array. A long temporary path stops the test here instead of being
  // cut to another name.
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  // One byte is left out of the copy; the zeroed address supplies the terminator.
  std::strncpy(addr.sun_path, sockPath.c_str(), sizeof addr.sun_path - 1);
  // Binding is what creates the socket's entry in the folder.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  ASSERT_EQ(Scan({dir_.Join("S")}), nullptr);
  ::close(sock);
  EXPECT_EQ(PackagePaths(), (std::vector<std::string>{"S/real.txt"}));
  // "pipe-link" is absent from this list because a refused link is logged in other words.
  for (const char* name : {"S/pipe", "S/sock"}) {
    EXPECT_TRUE(logger_.Contains(logging::Level::kDebug,
                                 dir_.Join(name) + " is not a regular file, not adding to upload"))
        << name;
  }
}

TEST_F(FolderWalkTest, FailuresCarryTheirCodes) {
  auto err = Scan({dir_.Join("missing")});
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), kCodeFileStat);
  // The path appears twice: once from the scan's own message and once from the path error it
  // wraps.
  EXPECT_EQ(err->Message(), "Error getting file stat " + dir_.Join("missing") + ": stat " +
                                dir_.Join("missing") + ": no such file or directory");

  const std::string big = dir_.Join("big.bin");
  { std::ofstream(big) << ""; }
  // truncate sets the size without writing data, so the file takes hardly any disk space. A file
  // system that refuses such a size skips these checks.
  if (::truncate(big.c_str(), kMaxUploadFileSize) == 0) {
    ASSERT_EQ(Scan({big}), nullptr);  // the bound itself passes
    ASSERT_EQ(::truncate(big.c_str(), kMaxUploadFileSize + 1), 0);
    Fresh();
    err = Scan({big});
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Code(), kCodeFileTooLarge);
    EXPECT_EQ(err->Message(), "file " + big + " exceeds 5TiB maximum");
  }

  if (::geteuid() != 0) {  // root reads any folder
    File("T/a.txt", 1);
    // The file inside is made while the folder still has its normal mode; the mode is taken away
    // just before the scan.
    const std::string locked = Mkdir("T/locked");
    File("T/locked/x", 1);
    ::chmod(locked.c_str(), 0);
    Fresh();
    // The mode is put back straight after the scan, ahead of the ASSERT lines, which would leave
    // the test early with the folder still closed.
    err = Scan({dir_.Join("T")});
    ::chmod(locked.c_str(), 0755);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Code(), kCodeTraverseDirectory);
    EXPECT_TRUE(err->Message().starts_with("traversing directory " + dir_.Join("T") + ": "))
        << err->Message();
    ASSERT_EQ(upload_->Items().size(), 1u);  // made before the failure, kept
    // "a.txt" sorts before "locked", so it is added before the unreadable folder ends the walk.
    EXPECT_EQ(upload_->Items()[0]->PackagePath(), "T/a.txt");
  }
}

}  // namespace
}  // namespace vusk::service
