/*
 * Exercises the pool of open file handles on real files in a temporary folder: which lease reuses
 * a handle, which opens a new one and which is refused. A job takes a lease with GetFile, uses its
 * File and gives the handle back by HandleID, while CloseFile and Stop may take the file away in
 * between. The checks compare handle ids, the pool's length and the process's descriptor count, so
 * they also show when a descriptor really closes.
 */
#include "engine/transfer/file_handle_manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "test/temp_dir.h"

namespace vusk::transfer {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Also counts the two dot entries and the descriptor opendir itself holds, so the result is three
// too high. Callers compare two counts, where that constant cancels out.
int OpenDescriptors() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  while (d != nullptr && ::readdir(d) != nullptr) ++n;
  if (d != nullptr) ::closedir(d);
  return n;
}

class FileHandleManagerTest : public ::testing::Test {
 protected:
  FileHandleManagerTest() {
    a_ = dir_.Write("a", "aaaa");
    b_ = dir_.Write("b", "bbbb");
  }
  std::shared_ptr<DefaultFileHandleManager> Pool(uint32_t max, int flags = O_RDWR) {
    return std::make_shared<DefaultFileHandleManager>(flags, 0, max);
  }

  test::TempDir dir_;
  std::string a_, b_;
  base::Context bg_ = base::Background();
};

TEST_F(FileHandleManagerTest, ReuseAndSeparateHandles) {
  auto pool = Pool(4);
  auto first = pool->GetFile(bg_, "A", a_);
  auto second = pool->GetFile(bg_, "A", a_);
  ASSERT_EQ(first.Err, nullptr);
  ASSERT_EQ(second.Err, nullptr);
  EXPECT_NE(first.HandleID, second.HandleID) << "a held handle is not handed out twice";
  EXPECT_NE(first.File, second.File);
  EXPECT_EQ(pool->Len(), 2u);

  pool->ReleaseFileHandle(first.HandleID);
  auto third = pool->GetFile(bg_, "A", a_);
  ASSERT_EQ(third.Err, nullptr);
  EXPECT_EQ(third.HandleID, first.HandleID);
  EXPECT_EQ(third.File, first.File);

  pool->ReleaseFileHandle(second.HandleID);
  // The pool of four still has room, so nothing is replaced: the first handle is held again, the
  // second is free but tied to item A, and the one opened here makes three.
  auto otherItem = pool->GetFile(bg_, "B", a_);
  ASSERT_EQ(otherItem.Err, nullptr);
  EXPECT_NE(otherItem.HandleID, second.HandleID) << "a handle belongs to one item id and path";
  pool->ReleaseFileHandle("unknown");  // ignored
  EXPECT_EQ(pool->Len(), 3u);
}

TEST_F(FileHandleManagerTest, FullPoolReplacesTheOldestFreeHandle) {
  auto pool = Pool(2);
  auto a1 = pool->GetFile(bg_, "A", a_);
  auto a2 = pool->GetFile(bg_, "A", a_);
  ASSERT_EQ(a1.Err, nullptr);
  ASSERT_EQ(a2.Err, nullptr);

  auto full = pool->GetFile(bg_, "B", b_);
  ASSERT_NE(full.Err, nullptr);
  EXPECT_EQ(full.Err->Message(), "no file handles are available");

  // a1 is both opened and given back before a2, so it is the older one by either order.
  pool->ReleaseFileHandle(a1.HandleID);
  pool->ReleaseFileHandle(a2.HandleID);
  auto b = pool->GetFile(bg_, "B", b_);
  ASSERT_EQ(b.Err, nullptr);
  EXPECT_EQ(pool->Len(), 2u);
  EXPECT_TRUE(a1.File->Closed()) << "the older free handle was replaced";
  EXPECT_FALSE(a2.File->Closed());
  auto again = pool->GetFile(bg_, "A", a_);
  EXPECT_EQ(again.HandleID, a2.HandleID);

  char buf[4];
  auto r = b.File->ReadAt(buf, 0);
  EXPECT_EQ(r.err, nullptr);
  EXPECT_EQ(std::string(buf, 4), "bbbb");
}

TEST_F(FileHandleManagerTest, LoweredMaximumOnlyReplaces) {
  auto pool = Pool(3);
  auto h1 = pool->GetFile(bg_, "A", a_);
  auto h2 = pool->GetFile(bg_, "A", a_);
  auto h3 = pool->GetFile(bg_, "A", a_);
  // Three handles are held against a maximum of one. Lowering it closes none of them, but a new
  // item is refused until one is free.
  pool->SetMaxFileHandles(1);
  EXPECT_EQ(pool->Len(), 3u) << "open handles stay open";
  EXPECT_NE(pool->GetFile(bg_, "B", b_).Err, nullptr);

  pool->ReleaseFileHandle(h2.HandleID);
  // The freed handle gives its place to B: one closes and one opens, so the length stays at three
  // instead of sinking towards the new maximum.
  auto b = pool->GetFile(bg_, "B", b_);
  ASSERT_EQ(b.Err, nullptr);
  EXPECT_TRUE(h2.File->Closed());
  EXPECT_EQ(pool->Len(), 3u);
}

TEST_F(FileHandleManagerTest, CancelledAndStopped) {
  auto pool = Pool(2);
  auto [ctx, cancel] = base::WithCancel(bg_);
  cancel();
  EXPECT_EQ(pool->GetFile(ctx, "A", a_).Err, base::Canceled());

  auto missing = pool->GetFile(bg_, "A", dir_.Join("missing"));
  ASSERT_NE(missing.Err, nullptr);
  EXPECT_EQ(missing.Err->Message(), "open " + dir_.Join("missing") + ": no such file or directory");
  EXPECT_EQ(pool->Len(), 0u);

  auto held = pool->GetFile(bg_, "A", a_);
  ASSERT_EQ(held.Err, nullptr);
  EXPECT_EQ(pool->CloseFile("nothing", a_), nullptr);

  pool->Stop();
  EXPECT_EQ(pool->GetFile(bg_, "B", b_).Err, base::Canceled());
  // An unknown item has nothing to close and so succeeds even after Stop, while the known item A
  // reports the cancellation.
  EXPECT_EQ(pool->CloseFile("nothing", a_), nullptr) << "nothing to close";
  EXPECT_EQ(pool->CloseFile("A", a_), base::Canceled());
  EXPECT_EQ(pool->Len(), 0u);
  EXPECT_TRUE(held.File->Closed());
}

// A job still holding a handle when its item's file is closed must not reach whatever file the
// descriptor number names next: its uses fail, and the descriptor closes when it lets go.
TEST_F(FileHandleManagerTest, CloseFileWhileHeld) {
  auto pool = Pool(4, O_WRONLY);
  auto job = pool->GetFile(bg_, "A", a_);
  ASSERT_EQ(job.Err, nullptr);
  int before = OpenDescriptors();

  ASSERT_EQ(pool->CloseFile("A", a_), nullptr);
  EXPECT_EQ(pool->Len(), 0u);
  EXPECT_EQ(OpenDescriptors(), before) << "the holder keeps the descriptor open";

  // The system hands out the lowest free descriptor number. Had CloseFile closed the job's
  // descriptor, B would most likely get its number and the write below would land in B.
  auto other = pool->GetFile(bg_, "B", b_);
  ASSERT_EQ(other.Err, nullptr);
  auto w = job.File->WriteAt(std::string_view("XXXX"), 0);
  EXPECT_EQ(w.n, 0u);
  ASSERT_NE(w.err, nullptr);
  EXPECT_TRUE(base::Is(w.err, ErrFileClosed()));
  EXPECT_EQ(w.err->Message(), "write " + a_ + ": file already closed");
  EXPECT_NE(job.File->Sync(), nullptr);
  pool->ReleaseFileHandle(job.HandleID);  // no longer in the pool: ignored

  // B added one descriptor and the job's last reference takes one away, which brings the count
  // back to where it was.
  job.File.reset();
  EXPECT_EQ(OpenDescriptors(), before) << "closed when the last holder let go (B opened one)";
  EXPECT_EQ(ReadAll(a_), "aaaa");
  EXPECT_EQ(ReadAll(b_), "bbbb");

  // A free handle held only by the pool closes at once.
  pool->ReleaseFileHandle(other.HandleID);
  // The lease's own reference has to go too, or the descriptor would outlive CloseFile as the
  // job's did.
  other.File.reset();
  ASSERT_EQ(pool->CloseFile("B", b_), nullptr);
  EXPECT_EQ(OpenDescriptors(), before - 1);
}

TEST_F(FileHandleManagerTest, ConcurrentJobs) {
  constexpr uint32_t kMax = 4;
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  std::vector<std::string> paths;
  paths.reserve(3);
  for (int i = 0; i < 3; ++i)
    paths.push_back(dir_.Write("f" + std::to_string(i), std::string(kThreads, '.')));
  auto pool = Pool(kMax, O_WRONLY);

  std::atomic<int> served = 0;
  std::atomic<int> refused = 0;
  std::atomic<int> badWrites = 0;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        // Spreads the threads over the files: thread 1 in round 4 takes (1 + 4) % 3 = 2. In every
        // fiftieth round, six times in 300, a thread closes the item instead, while others may
        // hold its handles.
        size_t f = static_cast<size_t>((t + r) % 3);
        std::string item = "item" + std::to_string(f);
        if (r % 50 == 49) {
          EXPECT_EQ(pool->CloseFile(item, paths[f]), nullptr);
          continue;
        }
        auto lease = pool->GetFile(bg_, item, paths[f]);
        if (lease.Err) {
          ++refused;
          continue;
        }
        ++served;
        char c = static_cast<char>('a' + t);
        // Each thread writes its own letter at its own offset, thread 2 a "c" at offset 2, so a
        // write to the wrong place shows up in the content.
        auto w = lease.File->WriteAt(std::string_view(&c, 1), t);
        // A write either lands in its own file or fails cleanly after a CloseFile.
        if (w.err != nullptr && !base::Is(w.err, ErrFileClosed())) ++badWrites;
        pool->ReleaseFileHandle(lease.HandleID);
      }
    });
  }
  for (auto& th : threads) th.join();

  EXPECT_GT(served.load(), 0);
  EXPECT_EQ(badWrites.load(), 0);
  EXPECT_LE(pool->Len(), kMax);
  for (const auto& p : paths) {
    std::string content = ReadAll(p);
    ASSERT_EQ(content.size(), static_cast<size_t>(kThreads)) << "no write strayed past its place";
    for (int t = 0; t < kThreads; ++t) {
      // A dot is allowed, since a thread may have been refused or cut off by CloseFile whenever it
      // came to this file.
      EXPECT_TRUE(content[t] == '.' || content[t] == 'a' + t) << p << " at " << t << ": " << content;
    }
  }
}

// The caller's opener makes every new handle, with the pool's flags and permission bits, and its
// refusal is the lease's; a free handle of the item is reused without opening again.
TEST_F(FileHandleManagerTest, OpenerMakesNewHandles) {
  // Room for two, so B below is refused by the opener and not for want of a place.
  auto pool = std::make_shared<DefaultFileHandleManager>(O_WRONLY, 0640, 2);
  std::vector<std::pair<std::string, int>> asked;
  FileOpener opener = [&](const std::string& path, int flags, mode_t perm) {
    asked.emplace_back(path, flags);
    EXPECT_EQ(perm, 0640u);
    // The type is spelled out because both returns must give the same one for the lambda's to be
    // deduced.
    if (path == b_) return base::Result<files::File>{files::File(), base::NewFailure("refused")};
    return files::OpenFile(path, flags, perm);
  };
  auto a = pool->GetFile(bg_, "A", a_, opener);
  ASSERT_EQ(a.Err, nullptr);
  pool->ReleaseFileHandle(a.HandleID);
  auto again = pool->GetFile(bg_, "A", a_, opener);
  ASSERT_EQ(again.Err, nullptr);
  EXPECT_EQ(again.File, a.File);
  auto b = pool->GetFile(bg_, "B", b_, opener);
  ASSERT_NE(b.Err, nullptr);
  EXPECT_EQ(b.Err->Message(), "refused");
  // Two calls for three requests: the second lease of A never reached the opener.
  EXPECT_EQ(asked, (std::vector<std::pair<std::string, int>>{{a_, O_WRONLY}, {b_, O_WRONLY}}));
  EXPECT_EQ(pool->Len(), 1u);
}

}  // namespace
}  // namespace vusk::transfer
