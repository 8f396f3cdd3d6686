#include "engine/downloader/downloader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "engine/downloader/errors.h"
#include "engine/downloader/paths.h"
#include "pkg/files/path.h"
#include "test/downloader/test_fakes.h"
#include "test/temp_dir.h"
#include "test/wait.h"

namespace {

// While a test switches it on, this program's fdatasync stands in for the disk: a power loss
// keeps of a file only what it held at its last flush.
struct FakeDisk {
  std::mutex mu;
  bool on = false;
  int failWith = 0;  // a flush fails with this errno, as when the power goes at it
  int flushes = 0;
  std::string durable;
};
FakeDisk gDisk;

}  // namespace

extern "C" int fdatasync(int fd) {
  using Fn = int (*)(int);
  static const Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "fdatasync"));
  std::lock_guard lk(gDisk.mu);
  if (!gDisk.on) return real(fd);
  if (gDisk.failWith != 0) {
    errno = gDisk.failWith;
    return -1;
  }
  ++gDisk.flushes;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  gDisk.durable.assign(static_cast<size_t>(st.st_size), '\0');
  if (::pread(fd, gDisk.durable.data(), gDisk.durable.size(), 0) != st.st_size) return -1;
  return 0;
}

namespace vusk::downloader {
namespace {

using testing::AddFile;
using testing::EngineParts;
using testing::MakeDownload;
using testing::Storage;
namespace fs = std::filesystem;

std::string Data(size_t n, char salt = 0) {
  std::string s;
  for (size_t i = 0; i < n; ++i)
    s.push_back(static_cast<char>('A' + (i * 7 + static_cast<size_t>(salt)) % 50));
  return s;
}

// The file as a pause leaves it: its first four bytes in its temporary file at tmp, stored as
// saved but not verified, and the file recorded as this download's.
void PausedAfterItsFirstPiece(transfer::Download& download, transfer::Item& item, const std::string& tmp,
                              testing::FakeProgressManager& progress) {
  std::ofstream(tmp) << "abcd";
  item.SetPath(tmp);
  ASSERT_EQ(download.AddProgress(item.ID(), {0, 3}), nullptr);
  struct statx st {};
  ASSERT_EQ(::statx(AT_FDCWD, tmp.c_str(), 0, STATX_INO | STATX_BTIME, &st), 0);
  const std::string id = identityText(identityOf(st));
  progress.metadata[{item.ID(), kFileIdentityEntry}] = std::vector<uint8_t>(id.begin(), id.end());
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every path below root, relative, sorted.
std::vector<std::string> Tree(const std::string& root) {
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root)) out.push_back(fs::relative(e.path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(VuskDownloader, PackageWrittenByteExact) {
  Storage storage;
  test::TempDir dir;
  const std::string dst = dir.Join("dst");
  auto download = MakeDownload(dst, 8);
  struct File {
    std::string id, path;
    std::string data;
    int64_t cs;
  };
  const std::vector<File> files = {
      {"empty", "empty.txt", "", 4},
      {"one", "one.bin", Data(4, 1), 4},              // exactly one chunk
      {"several", "several.bin", Data(12, 2), 4},     // three whole chunks
      {"short", "short.bin", Data(10, 3), 4},         // a short last chunk
      {"nested", "a/b/c/nested.bin", Data(9, 4), 4},  // nested folders
      {"small", "tiny.bin", Data(3, 5), 16},          // smaller than one chunk
      // chunks longer than the stream's ring of hashing slots, the last one not whole blocks
      {"large", "large.bin", Data((7 << 20) + 5, 7), 5 << 20},
      // chunks off the file system's block boundaries, sharing blocks with their neighbours
      {"unaligned", "unaligned.bin", Data(3 * 300000 + 7, 8), 300000},
      {"nomanifest", "x/plain.bin", Data(17, 6), 0},  // no manifest: the download's chunk size
  };
  for (const auto& f : files) {
    storage.Put(f.id, {.data = f.data, .cs = f.cs});
    AddFile(download, f.id, f.path, static_cast<int64_t>(f.data.size()));
  }
  AddFile(download, "dir", "a/empty-dir", 0, "directory");
  EngineParts parts(storage);
  auto engine = parts.Engine();

  ASSERT_EQ(engine->Download(download, {}), nullptr);
  for (const auto& f : files) {
    EXPECT_EQ(ReadFile(dst + "/" + f.path), f.data) << f.path;
  }
  EXPECT_TRUE(fs::is_directory(dst + "/a/empty-dir"));
  for (const auto& p : Tree(dst)) EXPECT_FALSE(p.ends_with(".tmp")) << p;
  for (const auto& item : download->Items())
    EXPECT_EQ(item->State(), transfer::State::kComplete) << item->ID();
  EXPECT_EQ(download->State(), transfer::State::kComplete);
  // Each chunk of a verified file was read once, by its own ranged request.
  auto shortRanges = storage.Ranges("short");
  std::sort(shortRanges.begin(), shortRanges.end());
  EXPECT_EQ(shortRanges, (std::vector<std::string>{"bytes=0-3", "bytes=4-7", "bytes=8-9"}));
  EXPECT_EQ(storage.Ranges("small"), (std::vector<std::string>{"bytes=0-2"}));
  EXPECT_EQ(parts.progress->verified["several"].size(), 3u);
  EXPECT_EQ(parts.progress->verified["large"].size(), 2u);
  EXPECT_TRUE(parts.progress->verified["nomanifest"].empty());
  EXPECT_EQ(ReadFile(dst + "/x/plain.bin"), files.back().data);

  // A second package with the same names takes the next free names, leaving the first alone.
  auto again = MakeDownload(dst, 8);
  AddFile(again, "one", "one.bin", 4);
  ASSERT_EQ(parts.Engine()->Download(again, {}), nullptr);
  EXPECT_EQ(ReadFile(dst + "/one (1).bin"), files[1].data);
  EXPECT_EQ(ReadFile(dst + "/one.bin"), files[1].data);
}

TEST(VuskDownloader, CorruptChunkIsFetchedAgainAndNeverAccepted) {
  for (int corruptions : {1, 100}) {
    Storage storage;
    test::TempDir dir;
    const std::string data = Data(12);
    auto left = std::make_shared<std::atomic<int>>(corruptions);
    storage.Put("f", {.data = data, .cs = 4, .tamper = [left](int64_t start, test::Response& r) {
                        if (start == 4 && (*left)-- > 0) r.body[1] ^= 0x20;
                      }});
    auto download = MakeDownload(dir.Join("dst"));
    auto item = AddFile(download, "f", "f.bin", 12);
    EngineParts parts(storage);
    auto err = parts.Engine()->Download(download, {});
    const auto ranges = storage.Ranges("f");
    EXPECT_EQ(std::count(ranges.begin(), ranges.end(), "bytes=4-7"), 2) << corruptions;
    EXPECT_EQ(parts.progress->cleared["f"].size(), corruptions == 1 ? 1u : 2u);
    EXPECT_TRUE(std::all_of(parts.progress->cleared["f"].begin(), parts.progress->cleared["f"].end(),
                            [](const chunks::Chunk& c) {
                              return c == chunks::Chunk{4, 7};
                            }));
    const auto& verified = parts.progress->verified["f"];
    EXPECT_EQ(std::count(verified.begin(), verified.end(), chunks::Chunk{4, 7}), corruptions == 1 ? 1 : 0);
    if (corruptions == 1) {
      EXPECT_EQ(err, nullptr);
      EXPECT_EQ(ReadFile(dir.Join("dst/f.bin")), data);
    } else {
      ASSERT_NE(err, nullptr);
      EXPECT_EQ(err->Code(), errors::kCodeMD5Mismatch);
      EXPECT_EQ(err->Message(), "Chunk [4-7] md5 validation failed 2 times, aborting");
      EXPECT_FALSE(fs::exists(dir.Join("dst/f.bin")));
      EXPECT_EQ(item->State(), transfer::State::kError);
      EXPECT_EQ(download->State(), transfer::State::kError);
      // The bad range is not in the saved progress.
      EXPECT_EQ(item->ProgressChunksMissing(4, 7), (std::vector<chunks::Chunk>{{4, 7}}));
    }
  }
}

TEST(VuskDownloader, DroppedConnectionResumesMidChunk) {
  Storage storage;
  test::TempDir dir;
  const std::string data = Data(300);
  auto first = std::make_shared<std::atomic<bool>>(true);
  storage.Put("f", {.data = data, .cs = 100, .tamper = [first](int64_t start, test::Response& r) {
                      if (start == 100 && first->exchange(false)) r.DropAfterBody(37);
                    }});
  auto download = MakeDownload(dir.Join("dst"));
  AddFile(download, "f", "f.bin", 300);
  EngineParts parts(storage);
  ASSERT_EQ(parts.Engine()->Download(download, {}), nullptr);
  EXPECT_EQ(ReadFile(dir.Join("dst/f.bin")), data);
  auto ranges = storage.Ranges("f");
  std::sort(ranges.begin(), ranges.end());
  EXPECT_EQ(ranges,
            (std::vector<std::string>{"bytes=0-99", "bytes=100-199", "bytes=137-199", "bytes=200-299"}));
  EXPECT_EQ(parts.progress->verified["f"].size(), 3u);
}

TEST(VuskDownloader, StoppedFileResumesWithoutReadingVerifiedChunksAgain) {
  Storage storage;
  test::TempDir dir;
  const std::string data = Data(40);
  auto stall = std::make_shared<std::atomic<bool>>(true);
  storage.Put("f", {.data = data, .cs = 10, .tamper = [stall](int64_t start, test::Response& r) {
                      if (start >= 20 && *stall) r.Delay(std::chrono::seconds(3));
                    }});
  auto download = MakeDownload(dir.Join("dst"));
  auto item = AddFile(download, "f", "f.bin", 40);
  EngineParts parts(storage);
  {
    auto engine = parts.Engine();
    std::thread stopper([&] {
      // Stop once the first two chunks are verified and the others stall.
      EXPECT_TRUE(test::WaitFor([&] {
        std::lock_guard lk(parts.progress->mu);
        return parts.progress->verified["f"].size() == 2;
      }));
      // ... and the stalled reads have reached the storage, so they count as the first run's.
      EXPECT_TRUE(test::WaitFor([&] { return storage.Ranges("f").size() == 4; }));
      engine->CancelDownload(download->ID());
    });
    EXPECT_EQ(engine->Download(download, {}), nullptr);
    stopper.join();
    EXPECT_EQ(download->State(), transfer::State::kPaused);
    EXPECT_EQ(item->State(), transfer::State::kPaused);
    EXPECT_TRUE(item->Path().ends_with("f.bin.tmp"));
  }
  *stall = false;
  const size_t before = storage.Ranges("f").size();
  ASSERT_EQ(parts.Engine()->Download(download, {}), nullptr);
  auto ranges = storage.Ranges("f");
  std::vector<std::string> resumed(ranges.begin() + static_cast<std::ptrdiff_t>(before), ranges.end());
  std::sort(resumed.begin(), resumed.end());
  EXPECT_EQ(resumed, (std::vector<std::string>{"bytes=20-29", "bytes=30-39"}));
  EXPECT_EQ(ReadFile(dir.Join("dst/f.bin")), data);
}

TEST(VuskDownloader, BackendNamesNeverWriteOutsideTheDestination) {
  Storage storage;
  test::TempDir dir;
  const std::string dst = dir.Join("dst");
  fs::create_directories(dir.Join("outside"));
  fs::create_directories(dst);
  // A link inside the destination that points out of it.
  fs::create_directory_symlink(dir.Join("outside"), dst + "/link");
  auto download = MakeDownload(dst);
  const std::vector<std::string> names = {
      "../evil1.bin", "/etc/evil2.bin", "a/../../evil3.bin",           std::string("ni\0l/evil4.bin", 14),
      "..",           "link/evil5.bin", "x/../../../outside/evil6.bin"};
  int n = 0;
  for (const auto& name : names) {
    const std::string id = "f" + std::to_string(n++);
    storage.Put(id, {.data = "data", .cs = 4});
    AddFile(download, id, name, 4);
  }
  EngineParts parts(storage);
  (void)parts.Engine()->Download(download, {});  // the refused names fail their items; the tree tells
  EXPECT_TRUE(fs::is_empty(dir.Join("outside")));
  for (const auto& p : Tree(dir.Path())) {
    EXPECT_TRUE(p == "dst" || p == "outside" || p.starts_with("dst/")) << p;
  }
  for (const auto& item : download->Items()) {
    if (item->State() == transfer::State::kComplete) {
      EXPECT_TRUE(files::DirHasPrefix(item->Path(), dst)) << item->Path();
    }
  }
}

TEST(VuskDownloader, AResumedTemporaryFileReplacedByALinkIsNotWrittenThrough) {
  Storage storage;
  test::TempDir dir;
  const std::string dst = dir.Join("dst");
  fs::create_directories(dst);
  const std::string outside = dir.Write("outside.txt", "precious");
  storage.Put("f", {.data = "abcdefgh", .cs = 4});
  auto download = MakeDownload(dst);
  auto item = AddFile(download, "f", "f.bin", 8);
  fs::create_symlink(outside, dst + "/f.bin.tmp");
  item->SetPath(dst + "/f.bin.tmp");
  ASSERT_EQ(download->AddProgress("f", {0, 3}), nullptr);
  EngineParts parts(storage);
  auto err = parts.Engine()->Download(download, {});
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), errors::kCodeNoFileHandle);
  EXPECT_EQ(ReadFile(outside), "precious");
  EXPECT_EQ(item->State(), transfer::State::kError);
}

// A small file resumed with a piece stored but not verified: every piece is checked at its end,
// and the last save goes before its completion as a larger file's does, so that a refused move
// never takes the stored piece out of memory.
TEST(VuskDownloader, AResumedSmallFileStoresItsLastPiecesBeforeItsCompletion) {
  Storage storage;
  test::TempDir dir;
  const std::string dst = dir.Join("dst");
  fs::create_directories(dst);
  storage.Put("f", {.data = "abcdefgh", .cs = 4});
  auto download = MakeDownload(dst);
  auto item = AddFile(download, "f", "f.bin", 8);
  EngineParts parts(storage);
  PausedAfterItsFirstPiece(*download, *item, dst + "/f.bin.tmp", *parts.progress);
  ASSERT_EQ(parts.Engine()->Download(download, {}), nullptr);
  EXPECT_EQ(ReadFile(dst + "/f.bin"), "abcdefgh");
  EXPECT_TRUE(item->Verified());
  std::lock_guard lk(parts.progress->mu);
  EXPECT_EQ(parts.progress->verifiedWithSave, 1);
  EXPECT_EQ(parts.progress->verifiedWithCompletion, 0);
}

// A paused file is only ever reached below the destination folder and only when it is still
// the file the download made: a folder of the download swapped for a link to elsewhere, or
// somebody's file moved in under the temporary name, is never written, and the item fails.
TEST(VuskDownloader, AResumedFileIsReachedOnlyBelowTheDestinationAndOnlyWhenItIsOurs) {
  struct Case {
    std::string name;
    bool swapFolder;  // else the temporary file itself is replaced
    int64_t code;
    std::string says;
  };
  for (const Case& c : std::vector<Case>{
           {"folder swapped for a link", true, errors::kCodeInProgressFileNotFound,
            "cannot be reached inside the download folder"},
           {"temporary file replaced", false, errors::kCodeNoFileHandle, "not the file this download made"},
       }) {
    Storage storage;
    test::TempDir dir;
    const std::string dst = dir.Join("dst");
    const std::string outside = dir.Join("outside");
    fs::create_directories(dst + "/sub");
    fs::create_directories(outside);
    storage.Put("f", {.data = "abcdefgh", .cs = 4});
    auto download = MakeDownload(dst);
    auto item = AddFile(download, "f", "sub/f.bin", 8);
    const std::string tmp = dst + "/sub/f.bin.tmp";
    EngineParts parts(storage);
    PausedAfterItsFirstPiece(*download, *item, tmp, *parts.progress);
    std::string user;
    if (c.swapFolder) {
      fs::rename(dst + "/sub", dir.Join("moved"));
      user = outside + "/f.bin.tmp";
      std::ofstream(user) << "USER";
      fs::create_directory_symlink(outside, dst + "/sub");
    } else {
      user = dir.Write("user.bin", "USER");
      fs::rename(user, tmp);  // the user's own file, under the temporary name
      user = tmp;
    }
    auto err = parts.Engine()->Download(download, {});
    ASSERT_NE(err, nullptr) << c.name;
    EXPECT_EQ(err->Code(), c.code) << c.name << ": " << err->Message();
    EXPECT_NE(err->Message().find(c.says), std::string::npos) << c.name << ": " << err->Message();
    EXPECT_EQ(ReadFile(user), "USER") << c.name;
    EXPECT_FALSE(fs::exists(outside + "/f.bin")) << c.name;
    EXPECT_EQ(item->State(), transfer::State::kError) << c.name;
  }
}

// Every legal name downloads under that name, however little room it leaves for the temporary
// name, and a taken one gets a numbered name that is still legal.
TEST(VuskDownloader, NamesUpToTheLongestLegalOne) {
  struct Case {
    size_t bytes;  // of the whole name
    bool taken;
    std::string want;  // "" for the name itself
  };
  for (const Case& c : std::vector<Case>{
           {251, false, ""},
           {252, false, ""},
           {255, false, ""},
           {255, true, std::string(255 - 4 - 4, 'n') + " (1).bin"},
       }) {
    Storage storage;
    test::TempDir dir;
    const std::string dst = dir.Join("dst");
    fs::create_directories(dst);
    const std::string name = std::string(c.bytes - 4, 'n') + ".bin";
    if (c.taken) std::ofstream(fmt::format("{}/{}", dst, name)) << "theirs";
    storage.Put("f", {.data = "abcdefgh", .cs = 4});
    auto download = MakeDownload(dst);
    auto item = AddFile(download, "f", name, 8);
    EngineParts parts(storage);
    ASSERT_EQ(parts.Engine()->Download(download, {}), nullptr) << c.bytes;
    const std::string want = dst + "/" + (c.want.empty() ? name : c.want);
    EXPECT_EQ(item->Path(), want) << c.bytes;
    EXPECT_EQ(ReadFile(want), "abcdefgh") << c.bytes;
    if (c.taken) {
      EXPECT_EQ(ReadFile(fmt::format("{}/{}", dst, name)), "theirs");
    }
    for (const auto& e : fs::directory_iterator(dst))
      EXPECT_FALSE(e.path().string().ends_with(".tmp")) << e.path();
  }
}

TEST(VuskDownloader, RefusedReadGetsFreshBlueprintsOnceAndFlaggedFilesAreRemoved) {
  struct Case {
    const char* name;
    bool freshAddressWorks;
    bool infected;
  };
  for (const auto& c : std::vector<Case>{{"expired address", true, false},
                                         {"refused for good", false, false},
                                         {"flagged as malware", false, true}}) {
    Storage storage;
    test::TempDir dir;
    const std::string data = Data(8), other = Data(6, 1);
    storage.Put("f", {.data = data, .cs = 4});
    storage.Put("g", {.data = other, .cs = 4});
    storage.server.Route("GET", "/files/expired", test::Response(403, "Request has expired"));
    storage.server.Route("GET", "/v1/packages/pkg/files/f",
                         test::Response(200, std::string(R"({"id":"f","virus_detected":)") +
                                                 (c.infected ? "true}" : "false}")));
    auto download = MakeDownload(dir.Join("dst"));
    auto f = AddFile(download, "f", "f.bin", 8);
    AddFile(download, "g", "g.bin", 6);
    EngineParts parts(storage);
    parts.progress->inMemory = {download};
    parts.blueprints->storageIDs["f"] = "expired";
    parts.blueprints->fresh["f"] = c.freshAddressWorks ? "f" : "expired";
    auto err = parts.Engine()->Download(download, {});
    // A flagged file's reads stay refused: no fresh addresses for it.
    EXPECT_EQ(parts.blueprints->refreshes > 0, !c.infected) << c.name;
    if (c.freshAddressWorks) {
      EXPECT_EQ(err, nullptr) << c.name;
      EXPECT_EQ(ReadFile(dir.Join("dst/f.bin")), data);
    } else if (!c.infected) {
      ASSERT_NE(err, nullptr) << c.name;
      EXPECT_EQ(err->Code(), errors::kCodeForbidden);
      EXPECT_EQ(f->State(), transfer::State::kError);
      EXPECT_EQ(download->State(), transfer::State::kError);
    } else {
      // The flagged file leaves the download, and the rest of the package completes.
      EXPECT_EQ(err, nullptr) << c.name;
      EXPECT_EQ(parts.progress->deleted, (std::vector<std::string>{"f"}));
      EXPECT_EQ(download->Items().size(), 1u);
      EXPECT_EQ(parts.progress->sizes, (std::vector<int64_t>{6}));
      EXPECT_EQ(download->State(), transfer::State::kComplete);
      EXPECT_EQ(ReadFile(dir.Join("dst/g.bin")), other);
      EXPECT_EQ(Tree(dir.Join("dst")), (std::vector<std::string>{"g.bin"})) << "no temporary file left";
    }
  }
}

TEST(VuskDownloader, ManifestThatDoesNotDescribeTheFileFailsIt) {
  struct Case {
    std::string manifest;
    std::string want;
    int64_t code;
  };
  const std::string h = "\"" + md5::MD5String("abcd") + "\"";
  constexpr int64_t kBadManifest = errors::kCodeBadManifest, kCreateTmp = errors::kCodeCreateTmp;
  for (const auto& c : std::vector<Case>{
           {R"({"cs":0,"h":[)" + h + "]}", "has a manifest with an invalid chunk size (0)", kBadManifest},
           {R"({"cs":-4,"h":[)" + h + "]}", "has a manifest with an invalid chunk size (-4)", kBadManifest},
           // beyond any part a storage takes; cs times a chunk's index would overflow
           {R"({"cs":4611686018427387904,"h":[)" + h + "]}",
            "has a manifest with an invalid chunk size (4611686018427387904)", kBadManifest},
           {R"({"cs":4,"h":[)" + h + "]}", "requires 2 chunks, but the manifest only contains 1", kCreateTmp},
           {R"({"cs":2,"h":[)" + h + "]}", "requires 4 chunks, but the manifest only contains 1", kCreateTmp},
           // too many hashes: the same text
           {fmt::format(R"({{"cs":8,"h":[{},{}]}})", h, h),
            "requires 1 chunks, but the manifest only contains 2", kCreateTmp},
       }) {
    Storage storage;
    test::TempDir dir;
    storage.Put("f", {.data = "abcdefgh", .cs = 4, .manifestOverride = c.manifest});
    auto download = MakeDownload(dir.Join("dst"));
    auto item = AddFile(download, "f", "f.bin", 8);
    EngineParts parts(storage);
    auto err = parts.Engine()->Download(download, {});
    ASSERT_NE(err, nullptr) << c.manifest;
    EXPECT_EQ(err->Code(), c.code) << c.manifest;
    EXPECT_NE(err->Message().find(c.want), std::string::npos) << err->Message();
    EXPECT_TRUE(storage.Ranges("f").empty()) << "nothing read for a manifest that does not fit";
  }
}

// A refused manifest whose text only ends like a cancellation is still reported; the file
// goes on with the download's chunk size.
TEST(VuskDownloader, ARefusedManifestReadingLikeACancellationIsReported) {
  testing::OneFileDownload f;
  f.storage.server.Route("GET", "/manifests/f", test::Response(403, "upstream: context canceled"));
  EngineParts parts(f.storage);
  ASSERT_EQ(parts.Engine()->Download(f.download, {}), nullptr);
  EXPECT_EQ(ReadFile(f.dir.Join("dst/f.bin")), "abcd");
  EXPECT_TRUE(parts.logger->Contains(logging::Level::kWarning, "failed to fetch file manifest for f.bin"));
}

TEST(VuskDownloader, APieceIsStoredVerifiedOnlyOnceItsBytesAreFlushed) {
  testing::OneFileDownload f;
  const std::string tmp = f.dir.Join("dst/f.bin.tmp");
  // While the chunk is sent, its file is moved aside and a link takes its name: the job writes
  // through the handle it holds, and the flush before storing the piece finds no file to flush.
  f.storage.Put("f", {.data = "abcd", .cs = 4, .tamper = [tmp](int64_t, test::Response&) {
                        fs::rename(tmp, tmp + ".moved");
                        fs::create_symlink(tmp + ".moved", tmp);
                      }});
  EngineParts parts(f.storage);
  auto err = parts.Engine()->Download(f.download, {});
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), errors::kCodeDiskWrite);
  EXPECT_TRUE(err->Message().starts_with("failed to flush file " + tmp + ": ")) << err->Message();
  EXPECT_TRUE(parts.progress->verified["f"].empty());
  EXPECT_EQ(f.item->State(), transfer::State::kError);
}

TEST(VuskDownloader, CheckedPiecesAreStoredVerifiedOnlyAfterAFlushThatHoldsThem) {
  const std::string data = Data(12);
  const chunks::Chunk p1{0, 3}, p2{4, 7}, p3{8, 11};
  using Stores = std::vector<std::vector<chunks::Chunk>>;
  // One file of three pieces on the fake disk. Each store of verified pieces is recorded, and
  // every piece it names must be in the file as it was last flushed.
  struct Run {
    Storage storage;
    test::TempDir dir;
    transfer::DownloadPtr download = MakeDownload(dir.Join("dst"));
    transfer::ItemPtr item = AddFile(download, "f", "f.bin", 12);
    std::shared_ptr<base::FakeTimeSource> clock = std::make_shared<base::FakeTimeSource>();
    std::shared_ptr<testing::FakeProgressManager> progress = std::make_shared<testing::FakeProgressManager>();
    Stores stores;
    std::vector<std::string> notDurable;
    std::atomic<bool> held = false;  // ranges after the first wait while set

    explicit Run(const std::string& data) {
      storage.Put("f", {.data = data, .cs = 4, .tamper = [this](int64_t start, test::Response&) {
                          if (start > 0) {
                            EXPECT_TRUE(test::WaitFor([this] { return !held.load(); }));
                          }
                        }});
      progress->onSave = [this, data](const std::string&, const std::vector<chunks::Chunk>& verified) {
        if (verified.empty()) return;
        std::lock_guard lk(gDisk.mu);
        stores.push_back(verified);
        for (const auto& c : verified) {
          const auto at = static_cast<size_t>(c.Start), n = static_cast<size_t>(c.Size());
          if (gDisk.durable.size() < at + n || gDisk.durable.compare(at, n, data, at, n) != 0)
            notDurable.push_back(std::to_string(c.Start));
        }
      };
      std::lock_guard lk(gDisk.mu);
      gDisk.on = true;
      gDisk.failWith = 0;
      gDisk.flushes = 0;
      gDisk.durable.clear();
    }
    ~Run() {
      std::lock_guard lk(gDisk.mu);
      gDisk.on = false;
    }
    errors::ErrorPtr Download() {
      EngineParts parts(storage, progress);
      DownloaderParams extra;
      extra.clock = clock;
      return parts.Engine(std::move(extra))->Download(download, {});
    }
    int Flushes() {
      std::lock_guard lk(gDisk.mu);
      return gDisk.flushes;
    }
  };

  {  // pieces checked within the store interval: one flush for the file, then one store
    Run run(data);
    ASSERT_EQ(run.Download(), nullptr);
    EXPECT_EQ(run.Flushes(), 1);
    EXPECT_EQ(run.stores, (Stores{{p1, p2, p3}}));
    EXPECT_TRUE(run.notDurable.empty());
    EXPECT_EQ(ReadFile(run.dir.Join("dst/f.bin")), data);
  }
  {  // a slow read keeps the pieces checked before it waiting no longer than the interval
    Run run(data);
    run.held = true;
    errors::ErrorPtr err;
    std::thread download([&] { err = run.Download(); });
    // The first piece is checked and the file's task waits on the held reads.
    const bool parked = run.clock->WaitForDeadlinesMade(1, std::chrono::seconds(10));
    EXPECT_TRUE(parked);
    if (parked) {
      run.clock->Advance(std::chrono::seconds(1));
      EXPECT_TRUE(test::WaitFor([&] {
        std::lock_guard lk(run.progress->mu);
        return run.stores.size() == 1;
      }));
    }
    run.held = false;
    download.join();
    ASSERT_EQ(err, nullptr);
    EXPECT_EQ(run.Flushes(), 2);
    EXPECT_EQ(run.stores, (Stores{{p1}, {p2, p3}}));
    EXPECT_TRUE(run.notDurable.empty());
  }
  {  // the power goes at the flush: nothing is stored verified, and the next run trusts nothing
    Run run(data);
    {
      std::lock_guard lk(gDisk.mu);
      gDisk.failWith = EIO;
    }
    auto err = run.Download();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Code(), errors::kCodeDiskWrite);
    EXPECT_TRUE(run.stores.empty());
    {
      std::lock_guard lk(gDisk.mu);
      gDisk.failWith = 0;
    }
    // What was never flushed is lost.
    fs::resize_file(run.item->Path(), 0);
    fs::resize_file(run.item->Path(), 12);
    ASSERT_EQ(run.Download(), nullptr);
    EXPECT_EQ(run.storage.Ranges("f").size(), 6u) << "every piece read again";
    EXPECT_EQ(run.stores, (Stores{{p1, p2, p3}}));
    EXPECT_TRUE(run.notDurable.empty());
    EXPECT_EQ(ReadFile(run.dir.Join("dst/f.bin")), data);
  }
}

// A delete that read the item paths just before a file task set its own never saw that file; the
// run's failure may meanwhile have replaced the cancellation, so the task asks the registry's mark.
TEST(VuskDownloader, AFileMadeWhileTheDownloadIsDeletedIsTakenBack) {
  testing::OneFileDownload f;
  EngineParts parts(f.storage);
  parts.progress->onItemPath = [&](const std::string&, const std::string& path) {
    if (path.empty()) return;
    f.download->SetError(errors::New("failed to save progress", errors::kCodeCreateTmp));
    f.download->MarkRemoved();
  };
  errors::Ignore(parts.Engine()->Download(f.download, {}),
                 "the run ends cancelled: the folder is what counts");
  const std::string dst = f.dir.Join("dst");
  for (const auto& p : Tree(dst))
    EXPECT_TRUE(fs::is_directory(fmt::format("{}/{}", dst, p))) << "a file stayed: " << p;
}

// A folder of the package that cannot be made is named as the folder, not as the file's
// temporary name: here a file stands where the folder would go.
TEST(VuskDownloader, AFolderThatCannotBeMadeIsNamedInItsError) {
  Storage storage;
  test::TempDir dir;
  storage.Put("f", {.data = "abcd", .cs = 4});
  const std::string dst = dir.Join("dst");
  fs::create_directories(dst);
  std::ofstream(dst + "/sub") << "in the way";
  auto download = MakeDownload(dst);
  auto item = AddFile(download, "f", "sub/deeper/f.bin", 4);
  EngineParts parts(storage);
  errors::Ignore(parts.Engine()->Download(download, {}), "the file's own error is what counts");
  ASSERT_NE(item->Error(), nullptr);
  EXPECT_EQ(item->Error()->Code(), errors::kCodeCreateDir);
  const std::string message = item->Error()->Message();
  EXPECT_EQ(message.rfind("failed to create directory " + dst + "/sub/deeper: ", 0), 0u) << message;
  EXPECT_EQ(message.find(".tmp"), std::string::npos) << message;
}

// A new file whose record the store refused is known to no run: it is not left to push the next
// run to another name.
TEST(VuskDownloader, AFileWhoseRecordIsRefusedIsNotLeftBehind) {
  testing::OneFileDownload f;
  EngineParts parts(f.storage);
  parts.progress->pathFailure = errors::New("disk gone", errors::kCodeUpdate);
  auto err = parts.Engine()->Download(f.download, {});
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Message(), "disk gone");
  EXPECT_EQ(f.item->Path().find(".tmp"), std::string::npos) << "the path is set only once recorded";
  const std::string dst = f.dir.Join("dst");
  for (const auto& p : Tree(dst))
    EXPECT_TRUE(fs::is_directory(fmt::format("{}/{}", dst, p))) << "a file stayed: " << p;
}

// Runs of one download may overlap, and a run starts the files it found free with the locks
// released since: a file another run took meanwhile (running, finished or skipped there) is
// left to it, not started a second time into the same temporary file.
TEST(VuskDownloader, AFileTakenByAnotherRunBeforeItsStartIsLeftToIt) {
  using transfer::State;
  for (const State taken : {State::kTransferring, State::kComplete, State::kSkip}) {
    testing::TwoFileDownload f;
    const auto items = f.download->Items();  // in the order the run starts them
    const transfer::ItemPtr& first = items[0];
    const transfer::ItemPtr& other = items[1];
    EngineParts parts(f.storage);
    // The write that marks the download transferring comes with the first file's start, after
    // both were found free and before the other is reached: the other run takes that one there.
    std::atomic<bool> tookIt = false;
    parts.progress->onStateChange = [&](const transfer::StateChange& change) {
      if (tookIt || !change.items.empty() || change.state != State::kTransferring) return;
      transfer::StateGuard lock = other->GuardState();
      other->SetState(taken);
      tookIt = true;
    };
    ASSERT_EQ(parts.Engine()->Download(f.download, {}), nullptr) << transfer::String(taken);
    ASSERT_TRUE(tookIt);
    EXPECT_EQ(first->State(), State::kComplete) << transfer::String(taken);
    EXPECT_EQ(transfer::String(other->State()), transfer::String(taken));
    EXPECT_TRUE(f.storage.Ranges(other->ID()).empty()) << transfer::String(taken);
    EXPECT_FALSE(fs::exists(f.dir.Join("dst/" + other->ID() + ".bin"))) << transfer::String(taken);
    // A file still running elsewhere leaves the download's end to that run.
    EXPECT_EQ(transfer::String(f.download->State()),
              transfer::String(taken == State::kTransferring ? State::kTransferring : State::kComplete));
    std::lock_guard lk(parts.progress->mu);
    EXPECT_EQ(parts.progress->startWrites, std::vector<size_t>{1}) << transfer::String(taken);
  }
}

TEST(VuskDownloader, AChunkWhoseBufferCannotBeHadFailsItsFile) {
  testing::OneFileDownload f;
  EngineParts parts(f.storage);
  setRingMapForTesting([](size_t) -> void* { return nullptr; });
  auto err = parts.Engine()->Download(f.download, {});
  setRingMapForTesting(nullptr);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), errors::kCodeDiskWrite);
  EXPECT_EQ(err->Message(), "failed to allocate a chunk buffer of 4 bytes: cannot allocate memory");
  EXPECT_EQ(f.item->State(), transfer::State::kError);
}

// Whether a refused write means a full disk is the system's answer (errno), not the failure's text.
TEST(VuskDownloader, AWriteTheSystemRefusesIsCodedByItsErrno) {
  Storage storage;
  storage.Put("f", {.data = "abcd"});
  const auto client = std::make_shared<const transport::Client>(transport::NewHTTPTransport({}), false);
  md5Lanes lanes;
  logging::RecordingLogger logger;
  struct Case {
    const char* path;
    int flags;
    int64_t code;
    const char* ends;
  };
  // Any other refusal is not a disk failure of the engine's own: it goes the generic way, logged.
  for (const Case& c : {Case{"/dev/full", O_WRONLY, errors::kCodeNoSpace, ": no space left on device"},
                        Case{"/dev/null", O_RDONLY, errors::kCodeNetwork, ": bad file descriptor"}}) {
    transfer::PooledFile file(files::File(::open(c.path, c.flags | O_CLOEXEC), c.path), c.path);
    logger.Clear();
    auto [copy, err] = downloadChunk(base::Background(), client, storage.server.URL("/files/f"), {0, 3}, file,
                                     0, lanes, nullptr, logger);
    ASSERT_NE(err, nullptr) << c.path;
    EXPECT_EQ(err->Code(), c.code) << c.path;
    EXPECT_EQ(err->Message(), std::string("write ") + c.path + c.ends);
    EXPECT_EQ(logger.Contains(logging::Level::kDebug,
                              "generic download error *vusk::files::PathError encountered for "
                              "chunk 0-3: write /dev/"),
              c.code == errors::kCodeNetwork)
        << c.path;
  }
}

TEST(VuskDownloader, UnknownWriteModeIsRefused) {
  EXPECT_EQ(checkWriteMode(disk::kDiskWriteModeParallel), nullptr);
  EXPECT_EQ(checkWriteMode(disk::kDiskWriteModeSerial), nullptr);
  Storage storage;
  test::TempDir dir;
  storage.Put("f", {.data = "abcd", .cs = 4});
  auto download = MakeDownload(dir.Join("dst"));
  AddFile(download, "f", "f.bin", 4);
  EngineParts parts(storage);
  DownloaderParams extra;
  extra.writeMode = [](const base::Context&, const std::string&,
                       const std::string&) -> errors::Result<disk::DiskWriteMode> {
    return disk::DiskWriteMode{7};
  };
  auto err = parts.Engine(std::move(extra))->Download(download, {});
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), errors::kCodeBadWriteMode);
  EXPECT_TRUE(storage.Ranges("f").empty());
}

TEST(VuskDownloader, SerialDisksReadTenChunksPerRequestAndBufferWrites) {
  Storage storage;
  test::TempDir dir;
  const std::string data = Data(50);
  storage.Put("f", {.data = data, .cs = 4});
  auto download = MakeDownload(dir.Join("dst"));
  AddFile(download, "f", "sub/f.bin", 50);
  EngineParts parts(storage);
  DownloaderParams extra;
  std::string calibrationPath;
  extra.writeMode = [&](const base::Context&, const std::string&,
                        const std::string& path) -> errors::Result<disk::DiskWriteMode> {
    calibrationPath = path;
    return disk::kDiskWriteModeSerial;
  };
  ASSERT_EQ(parts.Engine(std::move(extra))->Download(download, {}), nullptr);
  EXPECT_EQ(ReadFile(dir.Join("dst/sub/f.bin")), data);
  EXPECT_EQ(calibrationPath, dir.Join("dst/vusk_disk_calibration_file"));
  auto ranges = storage.Ranges("f");
  std::sort(ranges.begin(), ranges.end());
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-39", "bytes=40-49"}));
  EXPECT_EQ(parts.progress->verified["f"].size(), 13u);
  // Pieces of a ten-chunk read are hashed back from the disk as MD5 jobs of that disk.
  ASSERT_EQ(parts.md5Jobs->queued.size(), 13u);
  EXPECT_EQ(parts.md5Jobs->queued[0].Chunk, (chunks::Chunk{0, 3}));
  EXPECT_FALSE(parts.md5Jobs->queued[0].DiskID.empty());
  EXPECT_EQ(parts.md5Jobs->queued[0].TransferID, "download-1");
}

TEST(VuskDownloader, StartChecks) {
  Storage storage;
  test::TempDir dir;
  const std::string dst = dir.Join("dst");
  fs::create_directories(dst);
  storage.Put("f", {.data = "abcdefgh", .cs = 4});
  EngineParts parts(storage);

  {  // A whole-download call within 5 s of the last accepted one waits for the window's end;
     // a pause or a delete drops it, and calls meanwhile are covered by the waiting one.
    auto clock = std::make_shared<base::FakeTimeSource>();
    DownloaderParams extra;
    extra.clock = clock;
    auto engine = parts.Engine(std::move(extra));
    auto empty = MakeDownload(dst);
    const int idle = clock->Sleepers();
    auto start = [&] { return std::async(std::launch::async, [&] { return engine->Download(empty, {}); }); };
    EXPECT_EQ(engine->Download(empty, {}), nullptr);
    auto dropped = start();
    ASSERT_TRUE(clock->WaitForSleepers(idle + 1, std::chrono::seconds(60)));
    EXPECT_TRUE(parts.logger->Contains(logging::Level::kDebug, "download resume throttled: download-1"));
    engine->CancelDownload(empty->ID());
    ASSERT_EQ(dropped.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(dropped.get(), nullptr);

    auto deferred = start();
    ASSERT_TRUE(clock->WaitForSleepers(idle + 1, std::chrono::seconds(60)));
    EXPECT_EQ(engine->Download(empty, {}), nullptr) << "covered by the waiting start";
    clock->Advance(std::chrono::seconds(5) + std::chrono::milliseconds(1));
    ASSERT_EQ(deferred.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(deferred.get(), nullptr);
    // It ran: its start opened a new window, in which the next call waits again.
    auto next = start();
    ASSERT_TRUE(clock->WaitForSleepers(idle + 1, std::chrono::seconds(60)));
    engine->CancelDownload(empty->ID());
    EXPECT_EQ(next.get(), nullptr);
  }
  {  // Saved progress whose temporary file is gone fails the run; its rank is dropped with
     // the download's lock released, since the registry's rank task takes that lock.
    auto download = MakeDownload(dst);
    auto item = AddFile(download, "f", "f.bin", 8);
    item->SetPath(dst + "/gone.bin.tmp");
    ASSERT_EQ(download->AddProgress("f", {0, 3}), nullptr);
    std::optional<testing::LockProbe> probe;
    bool lockFree = false;
    parts.progress->onRemoveRank = [&](const std::string&) {
      probe.emplace(*download);
      lockFree = probe->Got(std::chrono::seconds(2));
    };
    auto err = parts.Engine()->Download(download, {});
    parts.progress->onRemoveRank = nullptr;
    EXPECT_TRUE(lockFree);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Code(), 0x30027);
    EXPECT_EQ(err->Message(), "In progress file " + dst + "/gone.bin.tmp not found");
    EXPECT_EQ(item->State(), transfer::State::kError);
    EXPECT_EQ(download->State(), transfer::State::kError);
    EXPECT_TRUE(storage.Ranges("f").empty());
  }
  {  // With nothing saved (a small file's pieces go with its completion) nothing is lost: the
     // file starts again.
    const std::string sub = dst + "/unsaved";
    fs::create_directories(sub);
    auto download = MakeDownload(sub);
    auto item = AddFile(download, "f", "f.bin", 8);
    item->SetPath(sub + "/f.bin.tmp");
    ASSERT_EQ(parts.Engine()->Download(download, {}), nullptr);
    EXPECT_EQ(ReadFile(sub + "/f.bin"), "abcdefgh");
    EXPECT_EQ(item->State(), transfer::State::kComplete);
  }
  // ... unless the file at the final name is the one this download made (renamed by a run that
  // stopped before recording it): the run goes on in it. Any other file there is never written
  // into: the file starts again under the next free name. An inode number is given again to the
  // next new file, so only a record with the birth time tells the two apart.
  enum class Record { kNone, kSameBirth, kOtherBirth, kNoBirth };
  // A small file is moved by a completion that also stores its pieces: stopped before its
  // commit, it leaves the file at its final name with nothing saved.
  struct AdoptCase {
    std::string name;
    Record record;
    bool adopted;
    bool saved = true;
    std::string at = "f.bin";  // where the download's file is; somebody's is at "f.bin" otherwise
  };
  for (const AdoptCase& c : std::vector<AdoptCase>{
           {"ours", Record::kSameBirth, true},
           {"ours-unsaved", Record::kSameBirth, true, false},
           {"theirs", Record::kNone, false},
           {"theirs-unsaved", Record::kNone, false, false},
           {"ours-numbered", Record::kSameBirth, true, false, "f (1).bin"},
           {"reused-inode", Record::kOtherBirth, false},
           {"no-birth-time", Record::kNoBirth, false},
       }) {
    const std::string sub = dst + "/" + c.name;
    fs::create_directories(sub);
    auto download = MakeDownload(sub);
    auto item = AddFile(download, "f", "f.bin", 8);
    std::ofstream(sub + "/" + c.at) << "abcdXXXX";
    if (c.at != "f.bin") std::ofstream(sub + "/f.bin") << "USERFILE";
    item->SetPath(sub + "/f.bin.tmp");
    if (c.saved) {
      ASSERT_EQ(download->AddProgress("f", {0, 3}), nullptr);
    }
    parts.progress->metadata.clear();
    struct statx st {};
    ASSERT_EQ(::statx(AT_FDCWD, (sub + "/" + c.at).c_str(), 0, STATX_INO | STATX_BTIME, &st), 0);
    fileIdentity id = identityOf(st);
    if (c.record == Record::kSameBirth && !id.born)
      continue;  // a file system without birth times adopts nothing
    if (c.record == Record::kOtherBirth) id.birthNsec = (id.birthNsec + 1) % 1000000000;
    if (c.record == Record::kNoBirth) id.born = false;
    if (c.record != Record::kNone) {
      const std::string text = identityText(id);
      parts.progress->metadata[{"f", kFileIdentityEntry}] = std::vector<uint8_t>(text.begin(), text.end());
    }
    const auto before = static_cast<std::ptrdiff_t>(storage.Ranges("f").size());
    ASSERT_EQ(parts.Engine()->Download(download, {}), nullptr) << c.name;
    auto ranges = storage.Ranges("f");
    std::vector<std::string> read(ranges.begin() + before, ranges.end());
    std::sort(read.begin(), read.end());
    if (c.adopted) {
      EXPECT_EQ(ReadFile(sub + "/" + c.at), "abcdefgh") << c.name;
      EXPECT_EQ(item->Path(), sub + "/" + c.at) << c.name;
      EXPECT_EQ(ReadFile(sub + "/f.bin"), c.at == "f.bin" ? "abcdefgh" : "USERFILE") << c.name;
      const std::vector<std::string> missing = c.saved ? std::vector<std::string>{"bytes=4-7"}
                                                       : std::vector<std::string>{"bytes=0-3", "bytes=4-7"};
      EXPECT_EQ(read, missing) << c.name;
    } else {
      EXPECT_EQ(ReadFile(sub + "/f.bin"), "abcdXXXX") << c.name;
      EXPECT_EQ(ReadFile(sub + "/f (1).bin"), "abcdefgh") << c.name;
      EXPECT_EQ(item->Path(), sub + "/f (1).bin") << c.name;
      EXPECT_EQ(read, (std::vector<std::string>{"bytes=0-3", "bytes=4-7"})) << c.name;
    }
  }
  {  // Not enough room for what is still missing.
    auto download = MakeDownload(dst);
    AddFile(download, "huge", "huge.bin", int64_t{1} << 60);
    auto err = parts.Engine()->Download(download, {});
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Code(), errors::kCodeNoSpace);
    EXPECT_TRUE(err->Message().starts_with("insufficient disk space for package. Free: ")) << err->Message();
    EXPECT_TRUE(err->Message().ends_with(", needed: 1152921504606846976")) << err->Message();
    EXPECT_EQ(download->State(), transfer::State::kError);
  }
}

TEST(VuskDownloader, DefaultBlueprintsFromTheBackend) {
  Storage storage;
  test::TempDir dir;
  const std::string data = Data(10);
  storage.Put("f", {.data = data, .cs = 4});
  storage.server.Route(
      "GET", "/v1/links/link",
      test::Response(200, R"({"package_token":"eyJhbGciOiJub25lIn0.eyJleHAiOjQxMDI0NDQ4MDB9.c2ln"})"));
  storage.server.Route(
      "GET", "/v1.1/packages/pkg/files/batch/download",
      test::Response(200, R"({"records":[{"id":"f","url":")" + storage.server.URL("/files/f") +
                              R"(","manifest":")" + storage.server.URL("/manifests/f") + R"("}]})"));
  transfer::DownloadParams p;
  p.id = "download-1";
  p.packageID = "pkg";
  p.linkID = "link";
  p.dstFolder = dir.Join("dst");
  p.chunkSize = 4;
  auto download = transfer::newDownload(std::move(p));
  AddFile(download, "f", "f.bin", 10);
  EngineParts parts(storage);
  DownloaderParams extra;
  extra.vuskClient = client::New(client::NewTransportForURL(storage.server.BaseURL()));
  auto engine = parts.Engine(std::move(extra), /*fakeBlueprints=*/false);
  ASSERT_EQ(engine->Download(download, {}), nullptr);
  EXPECT_EQ(ReadFile(dir.Join("dst/f.bin")), data);
  EXPECT_EQ(parts.progress->verified["f"].size(), 3u);
  engine->Stop();
}

TEST(MD5PooledFileChunk, HashesWhatTheWriterPutThrough) {
  test::TempDir dir;
  const std::string path = dir.Write("f", "");
  auto writers = NewDownloadFileHandleManager(2);
  auto readers = NewMD5FileHandleManager(2);
  auto w = writers->GetFile(base::Background(), "i", path);
  ASSERT_EQ(w.Err, nullptr);
  ASSERT_EQ(w.File->WriteAt(std::span<const char>("world", 5), 5).err, nullptr);
  ASSERT_EQ(w.File->WriteAt(std::span<const char>("hello", 5), 0).err, nullptr);
  auto r = readers->GetFile(base::Background(), "i", path);
  ASSERT_EQ(r.Err, nullptr);
  EXPECT_EQ(md5PooledFileChunk(base::Background(), *r.File, {0, 9}).value, md5::MD5String("helloworld"));
  EXPECT_EQ(md5PooledFileChunk(base::Background(), *r.File, {5, 20}).value, md5::MD5String("world"));
}

}  // namespace
}  // namespace vusk::downloader
