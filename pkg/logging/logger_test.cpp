#include "pkg/logging/logger.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "pkg/logging/recording_logger.h"
#include "test/temp_dir.h"
#include "test/wait.h"

namespace vusk::logging {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::TempDir;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(NewLogger, LevelMustBeExactLowerCaseName) {
  TempDir dir;
  for (std::string_view good : {"debug", "info", "warning", "error"}) {
    auto [logger, err] = NewLogger(good, "%H:%M:%S", "", dir.Join("ok.log"));
    EXPECT_EQ(err, nullptr) << good;
    EXPECT_NE(logger, nullptr) << good;
  }
  for (std::string_view bad : {"Debug", "warn", " info", "ERROR", ""}) {
    const fs::path out = dir.Join("never/x.log");
    auto [logger, err] = NewLogger(bad, "%H:%M:%S", "", out.string());
    ASSERT_NE(err, nullptr) << bad;
    EXPECT_EQ(err->Message(), "unsupported log level: " + std::string(bad));
    EXPECT_EQ(logger, nullptr);
    EXPECT_FALSE(fs::exists(out.parent_path())) << "nothing is opened when the level is refused";
  }
}

TEST(NewLogger, FileOutputCreatesFoldersAndAppends) {
  TempDir dir;
  const fs::path out = dir.Join("a/b/agent.log");
  {
    std::ofstream(dir.Join("seed"));  // an unrelated file in the folder
  }
  for (int run = 0; run < 2; ++run) {
    auto [logger, err] = NewLogger("debug", "", "%lvl% %msg%\n", out.string());
    ASSERT_EQ(err, nullptr) << base::Message(err);
    logger->Info("run ", run);
  }
  EXPECT_EQ(ReadFile(out), "INFO run 0\nINFO run 1\n");
}

TEST(NewLogger, OutputFailuresAreWrapped) {
  TempDir dir;
  ASSERT_TRUE(std::ofstream(dir.Join("file")).good());
  auto [l1, parent_err] = NewLogger("info", "", "", dir.Join("file/sub/x.log"));
  ASSERT_NE(parent_err, nullptr);
  EXPECT_EQ(parent_err->Message().rfind("parse log output: create parent dir: mkdir ", 0), 0u)
      << parent_err->Message();
  fs::create_directory(dir.Join("adir"));
  auto [l2, open_err] = NewLogger("info", "", "", dir.Join("adir"));
  ASSERT_NE(open_err, nullptr);
  EXPECT_EQ(open_err->Message().rfind("parse log output: open log file: open ", 0), 0u)
      << open_err->Message();
}

TEST(NewLogger, StderrIsAFileInTheWorkingDirectory) {
  TempDir dir;
  const fs::path old = fs::current_path();
  fs::current_path(dir.Path());
  {
    auto [logger, err] = NewLogger("info", "", "%msg%", "stderr");
    ASSERT_EQ(err, nullptr);
    logger->Info("to the file");
  }
  fs::current_path(old);
  EXPECT_EQ(ReadFile(dir.Join("stderr")), "to the file");
}

TEST(NewLogger, LevelFiltersEntries) {
  TempDir dir;
  const fs::path out = dir.Join("w.log");
  auto [logger, err] = NewLogger("warning", "", "%lvl%:%msg%\n", out.string());
  ASSERT_EQ(err, nullptr);
  logger->Infof("info {}", 1);
  logger->Debug("debug");
  logger->Warning("warn");
  logger->Error("err");
  logger->Errorf("errf {}", 2);
  EXPECT_EQ(ReadFile(out), "WARNING:warn\nERROR:err\nERROR:errf 2\n");
}

TEST(FormatEntry, PlaceholdersAreReplacedOnceInOrder) {
  const base::Time t = base::Time::Date(2024, 3, 9, 14, 3, 7, 0, 3600);
  struct Case {
    std::string_view pattern, layout, message;
    Level level;
    std::string want;
  };
  const Case cases[] = {
      {"[%lvl%] %time%: %msg%\n", "%H:%M:%S", "Version: 1.2.3", Level::kInfo,
       "[INFO] 14:03:07: Version: 1.2.3\n"},
      {"", "%H:%M:%S", "m", Level::kWarning, "[WARNING]: 14:03:07 - m"},
      {"%msg% %msg% %lvl% %lvl%", "", "x", Level::kDebug, "x %msg% DEBUG %lvl%"},
      // The message's own placeholder comes first in the line, so it is the one replaced.
      {"%msg% [%lvl%]", "", "a %lvl% b", Level::kError, "a ERROR b [%lvl%]"},
      // A time placeholder carried by the message stays: time is replaced first.
      {"%time% %msg%", "%H", "at %time%", Level::kInfo, "14 at %time%"},
      {"%time%", "", "", Level::kInfo, "2024-03-09T14:03:07+01:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatEntry(c.pattern, c.layout, t, c.level, c.message), c.want) << c.pattern;
  }
  EXPECT_EQ(FormatEntry("%time%", "", t.UTC(), Level::kInfo, ""), "2024-03-09T13:03:07Z");
}

// A name or an outside answer in a message cannot end the entry or forge another.
TEST(FormatEntry, ControlCharactersOfTheMessageAreEscaped) {
  using namespace std::string_view_literals;
  const struct {
    std::string_view message, want;
  } cases[] = {
      {"open /w/pkg/new\nline.txt.tmp: mkdir x", "open /w/pkg/new\\nline.txt.tmp: mkdir x"},
      {"a\r\nb", "a\\r\\nb"},
      {"nul\0bell\a esc\x1b del\x7f"sv, "nul\\x00bell\\x07 esc\\x1b del\\x7f"},
      {"nel \xc2\x85 end", "nel \\u0085 end"},
      {"tab\tstays, so do é and \xe2\x80\x94 and back\\slash",
       "tab\tstays, so do é and \xe2\x80\x94 and back\\slash"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatEntry("%msg%|", "", base::Time(), Level::kInfo, c.message), std::string(c.want) + "|");
  }
}

TEST(FormatEntry, LayoutsPrintTheOffsetAndTheZoneName) {
  // An offset no machine zone uses, so the name is the offset again.
  const base::Time odd = base::Time::Date(2024, 3, 9, 14, 3, 7, 0, -(9 * 3600 + 30 * 60));
  EXPECT_EQ(FormatEntry("%time%", "%H:%M %z %Z", odd, Level::kInfo, ""), "14:03 -0930 -0930");
  EXPECT_EQ(FormatEntry("%time%", "%z|%Z", odd.UTC(), Level::kInfo, ""), "+0000|" + odd.UTC().ZoneName());
  const base::Time local = odd.Local();
  EXPECT_EQ(FormatEntry("%time%", "%Z", local, Level::kInfo, ""), local.ZoneName());
  EXPECT_FALSE(local.ZoneName().empty());
}

TEST(Logger, PlainFormsKeepTextAndJoinValues) {
  auto logger = std::make_shared<RecordingLogger>();
  const base::FailurePtr failure = base::NewFailure("boom");
  logger->Info("100% {} done");  // a complete text is never a pattern
  logger->Info("a", 1, 2, "b", 3);
  logger->Info(1, "x", failure);
  logger->Errorf("failed {}: {}", "op", failure);
  logger->Debugf("absent {}", base::FailurePtr());
  EXPECT_EQ(logger->Messages(Level::kInfo), (std::vector<std::string>{"100% {} done", "a1 2b3", "1xboom"}));
  EXPECT_EQ(logger->Messages(Level::kError), (std::vector<std::string>{"failed op: boom"}));
  EXPECT_EQ(logger->Messages(Level::kDebug), (std::vector<std::string>{"absent <nil>"}));
}

class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }
};

TEST_F(WriterTest, EachLineIsOneInfoEntry) {
  auto logger = std::make_shared<RecordingLogger>();
  {
    WriteEnd w = logger->Writer();
    ASSERT_TRUE(w.valid());
    ASSERT_TRUE(w.Write("first\r\nsecond\n"));
    ASSERT_TRUE(w.Write("third, unfinished"));
  }
  ASSERT_TRUE(logger->WaitFor(Level::kInfo, "third", 60s));
  EXPECT_EQ(logger->Messages(Level::kInfo),
            (std::vector<std::string>{"first", "second", "third, unfinished"}));
}

TEST_F(WriterTest, CloseReturnsOnceEveryLineIsLogged) {
  auto logger = std::make_shared<RecordingLogger>();
  WriteEnd w = logger->Writer();
  std::string lines;
  for (int i = 0; i < 2000; ++i) lines += "line " + std::to_string(i) + "\n";
  ASSERT_TRUE(w.Write(lines));
  w.Close();
  auto info = logger->Messages(Level::kInfo);
  ASSERT_EQ(info.size(), 2000u) << "the reader is joined by the close";
  EXPECT_EQ(info.back(), "line 1999");
}

TEST_F(WriterTest, OverlongLineStopsReading) {
  auto logger = std::make_shared<RecordingLogger>();
  WriteEnd w = logger->Writer();
  ASSERT_TRUE(w.Write("ok\n"));
  ASSERT_TRUE(w.Write(std::string(65535, 'a') + "\n"));  // the longest accepted line
  (void)w.Write(std::string(70000, 'b'));
  ASSERT_TRUE(logger->WaitFor(Level::kError, "65535", 60s));
  EXPECT_TRUE(test::WaitFor([&] { return !w.Write("late\n"); })) << "writes go on after the reader stopped";
  auto info = logger->Messages(Level::kInfo);
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[0], "ok");
  EXPECT_EQ(info[1].size(), 65535u);
}

}  // namespace
}  // namespace vusk::logging
