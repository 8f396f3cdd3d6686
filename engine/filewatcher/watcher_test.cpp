#include "engine/filewatcher/watcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "pkg/logging/recording_logger.h"
#include "test/temp_dir.h"
#include "test/wait.h"

namespace vusk::filewatcher {
namespace {

using namespace std::chrono_literals;

// The first event of the queue whose flags include `flag`, waiting up to 60 s.
std::optional<Event> WaitForFlag(const EventChannelPtr& q, uint32_t flag) {
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), 100ms);
    auto e = q->Recv(ctx);
    cancel();
    if (e && (e->Flags & flag)) return e;
  }
  return std::nullopt;
}

class WatcherTest : public ::testing::Test {
 protected:
  std::shared_ptr<logging::RecordingLogger> log = std::make_shared<logging::RecordingLogger>();
  Watcher w{log};
  test::TempDir dir;
  EventChannelPtr q = NewEventChannel(100);
};

// Real changes of a watched file, with the file held open as a chunk reader holds it.
TEST_F(WatcherTest, FileChangesArriveAsTheirKinds) {
  struct Case {
    const char* name;
    void (*change)(const std::string& path, const std::string& dir);
    uint32_t flag;
  };
  Case cases[] = {
      {"write", [](const std::string& p, const std::string&) { std::ofstream(p, std::ios::app) << "more"; },
       kItemModified},
      {"remove", [](const std::string& p, const std::string&) { std::remove(p.c_str()); }, kItemRemoved},
      {"rename",
       [](const std::string& p, const std::string& d) { std::rename(p.c_str(), (d + "/moved").c_str()); },
       kItemRenamed},
      {"replace",
       [](const std::string& p, const std::string& d) {
         std::ofstream(d + "/other") << "other";
         std::rename((d + "/other").c_str(), p.c_str());
       },
       kItemCreated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir d;
    std::string path = d.Write("f", "content");
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    auto queue = NewEventChannel(100);
    ASSERT_EQ(w.RegisterFile(path, queue), nullptr);
    c.change(path, d.Path());
    auto e = WaitForFlag(queue, c.flag);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->Path, path);
    EXPECT_EQ(w.UnregisterFile(path, queue), nullptr);
    ::close(fd);
  }
}

// A file opened for writing and closed without a write is not modified, in a file watch or in a
// folder watch; the next real change is the first event.
TEST_F(WatcherTest, WriteOpenWithoutWriteIsNoModification) {
  auto openAndClose = [](const std::string& p) {
    int fd = ::open(p.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ::close(fd);
  };
  {
    SCOPED_TRACE("file watch");
    std::string path = dir.Write("f", "content");
    ASSERT_EQ(w.RegisterFile(path, q), nullptr);
    openAndClose(path);
    std::remove(path.c_str());
    auto e = WaitForFlag(q, kItemModified | kItemRemoved);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->Flags & kItemModified, 0u);
    EXPECT_EQ(w.UnregisterFile(path, q), nullptr);
  }
  {
    SCOPED_TRACE("folder watch");
    test::TempDir d;
    std::string path = d.Write("g", "content");
    ASSERT_EQ(w.RegisterDirectory(d.Path(), q), nullptr);
    openAndClose(path);
    d.Write("fence", "x");
    auto e = WaitForFlag(q, kItemModified | kItemCreated);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->Path, d.Join("fence"));
    EXPECT_EQ(w.UnregisterDirectory(d.Path(), q), nullptr);
  }
}

// A consumer that reads nothing holds up no other watch; what its full queue could not take is
// marked as lost, as is a loss the system reports.
TEST_F(WatcherTest, FullQueueOfOneWatchDelaysNoOther) {
  test::TempDir busy;
  auto stalled = NewEventChannel(1);
  ASSERT_EQ(w.RegisterDirectory(busy.Path(), stalled), nullptr);
  std::string other = dir.Write("other", "content");
  ASSERT_EQ(w.RegisterFile(other, q), nullptr);
  for (int i = 0; i < 5; ++i) busy.Write("f" + std::to_string(i), "x");
  std::ofstream(other, std::ios::app) << "more";
  const bool delivered = WaitForFlag(q, kItemModified).has_value();
  EXPECT_TRUE(delivered);
  if (!delivered) {
    // A delivery stuck on the full queue would keep the unregistering below waiting.
    (void)test::WaitFor(
        [&] {
          while (stalled->TryRecv()) {
          }
          return false;
        },
        2s);
  }
  EXPECT_TRUE(stalled->TakeLost());
  EXPECT_FALSE(stalled->TakeLost());
  stalled->Put({busy.Path(), kEventsLost});
  EXPECT_TRUE(stalled->TakeLost());
  EXPECT_EQ(w.UnregisterFile(other, q), nullptr);
  EXPECT_EQ(w.UnregisterDirectory(busy.Path(), stalled), nullptr);
}

TEST_F(WatcherTest, FolderWatchCoversFoldersMadeLater) {
  ASSERT_EQ(w.RegisterDirectory(dir.Path(), q), nullptr);
  std::filesystem::create_directories(dir.Join("a/b"));
  auto made = WaitForFlag(q, kItemCreated);
  ASSERT_TRUE(made.has_value());
  // Give the watch of the new folder a moment to be in place through a file made in it.
  std::string inner = dir.Join("a/b/f");
  std::ofstream(inner) << "x";
  bool seen = false;
  for (int i = 0; i < 50 && !seen; ++i) {
    auto e = WaitForFlag(q, kItemCreated | kItemModified);
    if (!e) break;
    seen = e->Path == inner;
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(w.UnregisterDirectory(dir.Path(), q), nullptr);
}

// The system watches' readers, by their thread ids.
std::vector<std::string> InotifyReaders() {
  std::vector<std::string> ids;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "vusk-inotify") ids.push_back(task.path().filename().string());
  }
  return ids;
}

// One reader at a time. It stays over a stop that the next start follows at once (a package's
// files each watch their source only while it is read), and ends by itself once no watch is
// left; the next watch starts another.
TEST_F(WatcherTest, ReaderOutlivesAShortGapAndEndsWhenIdle) {
  std::string path = dir.Write("f", "x");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(w.RegisterFile(path, q), nullptr);
    ASSERT_TRUE(test::WaitFor([] { return InotifyReaders().size() == 1; }, 60s));
    const std::string reader = InotifyReaders().front();
    ASSERT_EQ(w.UnregisterFile(path, q), nullptr);
    ASSERT_EQ(w.RegisterFile(path, q), nullptr);
    EXPECT_EQ(InotifyReaders(), std::vector<std::string>{reader}) << "a new reader for the next watch";
    std::ofstream(path, std::ios::app) << "more";
    ASSERT_TRUE(WaitForFlag(q, kItemModified).has_value());
    ASSERT_EQ(w.UnregisterFile(path, q), nullptr);
    // The kernel lists an ended thread a moment longer.
    EXPECT_TRUE(test::WaitFor([] { return InotifyReaders().empty(); }, 60s)) << "an idle reader ends";
  }
}

TEST_F(WatcherTest, PathsAreMadeAbsoluteAndClean) {
  std::string path = dir.Write("f", "x");
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  auto err = w.RegisterFile("./f", q);
  std::filesystem::current_path(cwd);
  ASSERT_EQ(err, nullptr);
  // The same registration under another spelling.
  EXPECT_EQ(w.UnregisterFile(dir.Path() + "//./f/", q), nullptr);
  w.Shutdown();
  EXPECT_FALSE(log->Contains(logging::Level::kWarning, "shutdown called"));
}

TEST_F(WatcherTest, FailuresNameTheirPath) {
  std::string path = dir.Write("f", "x");
  auto missing = dir.Join("missing");
  auto err = w.RegisterFile(missing, q);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Message().rfind("failed to register file watch " + missing + ": ", 0), 0u) << err->Message();

  ASSERT_EQ(w.RegisterFile(path, q), nullptr);
  err = w.UnregisterFile(path, NewEventChannel(1));
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Message(), "failed to unregister file watch " + path + ": eventChannel not found");
  err = w.UnregisterDirectory(path, q);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Message(), "failed to unregister directory watch " + path + ": node is a file");
  err = w.RegisterDirectory(path, q);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Message(),
            "failed to register directory watch " + path + ": file node exists at the specified path");

  w.Shutdown();
  EXPECT_TRUE(log->Contains(logging::Level::kWarning, "shutdown called while nodes remain unregistered"));
  ASSERT_EQ(w.UnregisterFile(path, q), nullptr);
}

}  // namespace
}  // namespace vusk::filewatcher
