/*
 * Runs a real Watcher on real files and folders and reads what it reports from event channels.
 * Events arrive some time after the change, so the tests wait for a flag instead of expecting a
 * fixed sequence. A registration belongs to a path together with a channel, and removing it needs
 * the same pair. Failure texts and the warning at shutdown show which registrations are still
 * held.
 */
#include "pkg/filewatcher/watcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "pkg/logging/recording_logger.h"
#include "pkg/test/temp_dir.h"

namespace vusk::filewatcher {
namespace {

using namespace std::chrono_literals;

// The first event of the queue whose flags include `flag`, waiting up to 10 s.
std::optional<Event> WaitForFlag(const EventChannelPtr& q, uint32_t flag) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    // Short waits let the loop look at its deadline again even when no event comes.
    auto [ctx, cancel] = base::WithTimeout(base::Background(), 100ms);
    auto e = q->Recv(ctx);
    cancel();
    // Events without the flag are consumed and dropped, so a later call on the same queue cannot
    // find them.
    if (e && (e->Flags & flag)) return e;
  }
  return std::nullopt;
}

class WatcherTest : public ::testing::Test {
 protected:
  // Must stay declared before w, which is built from it.
  std::shared_ptr<logging::RecordingLogger> log = std::make_shared<logging::RecordingLogger>();
  Watcher w{log};
  test::TempDir dir;
  EventChannelPtr q = NewEventChannel(100);
};

// Real changes of a watched file, with the file held open as a chunk reader holds it.
TEST_F(WatcherTest, FileChangesArriveAsTheirKinds) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas can capture nothing and get the file and its folder
    // as arguments.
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
         // The second file is renamed over the watched path, which then names a different file;
         // that is expected as a creation, not a change.
         std::ofstream(d + "/other") << "other";
         std::rename((d + "/other").c_str(), p.c_str());
       },
       kItemCreated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder and queue for each case keep late events of one change from satisfying the
    // next, while the watcher is shared.
    test::TempDir d;
    std::string path = d.Write("f", "content");
    // An open descriptor keeps a removed file alive in the kernel, so the removal has to be
    // reported while the file itself still exists.
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    auto queue = NewEventChannel(100);
    ASSERT_EQ(w.RegisterFile(path, queue), nullptr);
    c.change(path, d.Path());
    auto e = WaitForFlag(queue, c.flag);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->Path, path);
    // Unregistering has to work even when the path is gone or names another file by now.
    EXPECT_EQ(w.UnregisterFile(path, queue), nullptr);
    ::close(fd);
  }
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
  // Events of the new folders may come first, so up to 50 are looked through for the inner path; a
  // wait that runs out ends the search.
  for (int i = 0; i < 50 && !seen; ++i) {
    auto e = WaitForFlag(q, kItemCreated | kItemModified);
    if (!e) break;
    seen = e->Path == inner;
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(w.UnregisterDirectory(dir.Path(), q), nullptr);
}

TEST_F(WatcherTest, PathsAreMadeAbsoluteAndClean) {
  std::string path = dir.Write("f", "x");
  auto cwd = std::filesystem::current_path();
  // The working folder belongs to the whole process. It is put back before the assertion, which
  // would otherwise leave the test early and the later ones in the temporary folder.
  std::filesystem::current_path(dir.Path());
  auto err = w.RegisterFile("./f", q);
  std::filesystem::current_path(cwd);
  ASSERT_EQ(err, nullptr);
  // The same registration under another spelling.
  EXPECT_EQ(w.UnregisterFile(dir.Path() + "//./f/", q), nullptr);
  w.Shutdown();
  // No warning means that the two spellings met in one registration and nothing was left over.
  EXPECT_FALSE(log->Contains(logging::Level::kWarning, "shutdown called"));
}

TEST_F(WatcherTest, FailuresNameTheirPath) {
  std::string path = dir.Write("f", "x");
  auto missing = dir.Join("missing");
  auto err = w.RegisterFile(missing, q);
  ASSERT_NE(err, nullptr);
  // rfind from position 0 tests for a prefix; the system's reason after it is left open.
  EXPECT_EQ(err->Message().rfind("failed to register file watch " + missing + ": ", 0), 0u) << err->Message();

  ASSERT_EQ(w.RegisterFile(path, q), nullptr);
  // The path is right but the channel is not, so the registration of q must survive this and the
  // next two refusals.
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
  // A registration still held at shutdown can be removed afterwards.
  ASSERT_EQ(w.UnregisterFile(path, q), nullptr);
}

}  // namespace
}  // namespace vusk::filewatcher
