// A newcomer's first run: `make run`'s demo (scripts/run.sh over the built agent and fake
// backend) and the README's "First upload and download" block, taken from README.md as it
// stands and run as written.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/harness.h"
#include "e2e/http_call.h"
#include "e2e/tree.h"
#include "test/temp_dir.h"
#include "test/wait.h"

namespace vusk::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The bash block between the README's first-run markers; "" when there is none.
std::string FirstRunBlock() {
  const std::string readme = ReadFile(std::string(VUSK_SOURCE_ROOT) + "/README.md");
  const size_t begin = readme.find("<!-- first-run:begin -->");
  const size_t end = readme.find("<!-- first-run:end -->");
  if (begin == std::string::npos || end == std::string::npos) return "";
  const std::string fence = "```bash\n";
  const size_t from = readme.find(fence, begin);
  if (from == std::string::npos || from > end) return "";
  const size_t to = readme.find("\n```", from + fence.size());
  if (to == std::string::npos || to > end) return "";
  return readme.substr(from + fence.size(), to - from - fence.size() + 1);
}

// The block's opening up to its first blank line: the values and the helper functions.
std::string FirstRunHelpers() {
  const std::string block = FirstRunBlock();
  const size_t blank = block.find("\n\n");
  return blank == std::string::npos ? "" : block.substr(0, blank + 1);
}

// The processes of a process group, read from /proc.
std::vector<pid_t> GroupMembers(pid_t group) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadFile(entry.path() / "stat");
    // pid (comm) state ppid pgrp ...: comm may hold spaces, so count from its closing bracket.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (pgrp == group && state != "Z") out.push_back(std::stoi(name));
  }
  return out;
}

// The command lines of a process group's members, their arguments joined by spaces.
std::vector<std::string> CommandLines(pid_t group) {
  std::vector<std::string> out;
  for (pid_t pid : GroupMembers(group)) {
    std::string line = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(line.begin(), line.end(), '\0', ' ');
    out.push_back(line);
  }
  return out;
}

// A value of the demo's env file ("NAME=value" lines).
std::string EnvValue(const std::string& env, const std::string& name) {
  std::istringstream lines(env);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(name + "=")) return line.substr(name.size() + 1);
  }
  return "";
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class FirstRun : public ::testing::Test {
 protected:
  // scripts/run.sh as `make run` starts it, with the given extra environment, the test's
  // binaries and a home of its own.
  std::vector<std::string> RunScript(std::vector<std::string> env = {}) const {
    std::vector<std::string> argv = {"/usr/bin/env",
                                     "-u",
                                     "API",
                                     "-u",
                                     "ARGS",
                                     "HOME=" + home.Path(),
                                     "PORT=" + std::to_string(port),
                                     "VUSK_BINARY=" + BuiltBinary("VUSK_BINARY"),
                                     "VUSK_FAKE_BACKEND=" + BuiltBinary("VUSK_FAKE_BACKEND")};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.insert(argv.end(), {"bash", std::string(VUSK_SOURCE_ROOT) + "/scripts/run.sh"});
    return argv;
  }

  // Starts the demo and waits until it says it runs.
  std::unique_ptr<Child> StartDemo(std::vector<std::string> env = {}) {
    auto [demo, why] =
        Child::Start({.argv = RunScript(std::move(env)), .ready = "The demo runs", .readyTimeout = 180s});
    EXPECT_NE(demo, nullptr) << why;
    return std::move(demo);
  }

  bool GroupGone(pid_t group) {
    return test::WaitFor([&] { return ::kill(-group, 0) != 0 && errno == ESRCH; }, 60s);
  }
  // Fails when a process of the group outlives it, and ends those: they would hold the output
  // pipe open.
  void ExpectGroupGone(pid_t group) {
    if (GroupGone(group)) return;
    ADD_FAILURE() << "left running: " << ::testing::PrintToString(CommandLines(group));
    ::kill(-group, SIGKILL);
  }

  test::TempDir home;
  int port = FreePort();
};

TEST_F(FirstRun, TheReadmeBlockUploadsAFolderAndDownloadsItByLink) {
  const std::string block = FirstRunBlock();
  ASSERT_FALSE(block.empty()) << "README.md has no bash block between its first-run markers";
  auto demo = StartDemo();
  ASSERT_NE(demo, nullptr);
  EXPECT_THAT(demo->Output(), HasSubstr("http://127.0.0.1:" + std::to_string(port) + "/api/v1/docs"));
  EXPECT_THAT(demo->Output(), HasSubstr("X-API-Key: "));

  const std::string script = home.Write("first-run.sh", block);
  fs::create_directories(home.Join("tmp"));
  auto [user, why] =
      Child::Start({.argv = {"/usr/bin/env", "HOME=" + home.Path(), "TMPDIR=" + home.Join("tmp"), "bash",
                             "-e", "-o", "pipefail", script}});
  ASSERT_NE(user, nullptr) << why;
  const int exit = user->Wait(600s);
  const std::string out = user->Output();
  ASSERT_EQ(exit, 0) << out << "\n--- the agent wrote:\n"
                     << ReadFile(home.Join(".vusksrv-demo/logs/agent.log"));

  // The block's own diff passed; the trees are compared here as well, and are not empty.
  const std::string marker = "the same folder came back: ";
  const size_t at = out.find(marker);
  ASSERT_NE(at, std::string::npos) << out;
  const std::string work = out.substr(at + marker.size(), out.find('\n', at) - at - marker.size());
  const Tree sent = ReadTree(fs::path(work) / "Photos");
  EXPECT_FALSE(sent.files.empty());
  EXPECT_EQ(ReadTree(fs::path(work) / "Received" / "Holiday" / "Photos"), sent);
}

// Ctrl-C, a SIGTERM to the script, and a SIGTERM to the shell that started it (make hands its
// SIGTERM to that shell, which ends without passing it on) each end every process of the demo.
TEST_F(FirstRun, EachWayToStopTheDemoEndsEveryProcessOfIt) {
  struct Case {
    const char* name;
    int sig;
    bool through_shell;  // started as make starts it: a shell running the script as its child
  };
  const Case cases[] = {
      {"SIGINT to the script", SIGINT, false},
      {"SIGTERM to the script", SIGTERM, false},
      {"SIGTERM to the shell that started it", SIGTERM, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = RunScript();
    if (c.through_shell) argv.insert(argv.begin(), {"/bin/sh", "-c", "FROM=make \"$@\"", "sh"});
    auto [demo, why] = Child::Start({.argv = argv, .ready = "The demo runs", .readyTimeout = 180s});
    ASSERT_NE(demo, nullptr) << why;
    const pid_t group = demo->Pid();
    // The script, the namespace's shell, the emulator, the backend, the agent and the relay.
    EXPECT_GE(GroupMembers(group).size(), 6u);
    ASSERT_EQ(::kill(demo->Pid(), c.sig), 0);
    const int exit = demo->Wait(120s);
    if (!c.through_shell) {
      EXPECT_EQ(exit, 0) << demo->Output();
    }
    ExpectGroupGone(group);
    EXPECT_FALSE(fs::exists(home.Join(".vusksrv-demo/env")));
    EXPECT_FALSE(fs::exists(home.Join(".vusksrv-demo/key")));
  }
}

// A second start while a demo runs is refused at once and names the running one; the first
// keeps serving on its files, none of which the second touched. The key is nowhere on a
// command line, and the files that hold it are the owner's alone.
TEST_F(FirstRun, ASecondDemoIsRefusedAndTheFirstServesOn) {
  auto demo = StartDemo();
  ASSERT_NE(demo, nullptr);
  const std::string dir = home.Join(".vusksrv-demo");
  const std::string env = ReadFile(dir + "/env");
  const std::string key = EnvValue(env, "VUSK_KEY");
  ASSERT_FALSE(key.empty()) << env;
  EXPECT_EQ(ModeOf(dir + "/env"), 0600u);
  EXPECT_EQ(ModeOf(dir + "/key"), 0600u);
  for (const std::string& line : CommandLines(demo->Pid())) EXPECT_THAT(line, ::testing::Not(HasSubstr(key)));
  struct stat db {};
  ASSERT_EQ(::stat((dir + "/agent/data.db").c_str(), &db), 0);
  const std::string agentLog = ReadFile(dir + "/logs/agent.log");

  auto [second, why] = Child::Start({.argv = RunScript({"PORT=" + std::to_string(FreePort())})});
  ASSERT_NE(second, nullptr) << why;
  EXPECT_EQ(second->Wait(60s), 1) << second->Output();
  EXPECT_THAT(second->Output(),
              HasSubstr("run: a demo already runs from " + dir + " (pid " + std::to_string(demo->Pid()) +
                        ", API http://127.0.0.1:" + std::to_string(port) + "/api/v1)"));

  EXPECT_EQ(ReadFile(dir + "/env"), env);
  struct stat still {};
  ASSERT_EQ(::stat((dir + "/agent/data.db").c_str(), &still), 0);
  EXPECT_EQ(still.st_ino, db.st_ino);
  EXPECT_THAT(ReadFile(dir + "/logs/agent.log"), ::testing::StartsWith(agentLog));
  const HttpAnswer health =
      Send({.url = EnvValue(env, "VUSK_API") + "/health", .headers = {{"X-API-Key", key}}});
  EXPECT_EQ(health.status, 200) << health.error << health.body;
  EXPECT_EQ(demo->Stop(SIGINT), 0) << demo->Output();
}

// A port another program holds is named, with the way to pick another, before the demo starts.
TEST_F(FirstRun, APortInUseIsNamed) {
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << "errno " << errno;
  ASSERT_EQ(::listen(holder, 1), 0);
  auto [run, why] = Child::Start({.argv = RunScript()});
  ASSERT_NE(run, nullptr) << why;
  const pid_t group = run->Pid();
  EXPECT_EQ(run->Wait(120s), 1) << run->Output();
  EXPECT_THAT(run->Output(), HasSubstr("run: 127.0.0.1:" + std::to_string(port) +
                                       " is in use; ARGS=-listen=http://127.0.0.1:<port> picks another\n"));
  ExpectGroupGone(group);
  ::close(holder);
}

// A -listen in ARGS says where the demo's API answers, instead of PORT.
TEST_F(FirstRun, TheDemoAnswersWhereAListenInArgsSays) {
  const int own = FreePort();
  auto demo = StartDemo({"ARGS=-listen=http://127.0.0.1:" + std::to_string(own)});
  ASSERT_NE(demo, nullptr);
  EXPECT_THAT(demo->Output(),
              HasSubstr("local API:   http://127.0.0.1:" + std::to_string(own) + "/api/v1\n"));
  EXPECT_THAT(ReadFile(home.Join(".vusksrv-demo/env")),
              HasSubstr("VUSK_API=http://127.0.0.1:" + std::to_string(own) + "/api/v1\n"));
  EXPECT_EQ(demo->Stop(SIGINT), 0) << demo->Output();
}

// A listen address the agent would refuse is refused at once, with the form it takes, whether
// the demo or the agent alone was to run; nothing is made first.
TEST_F(FirstRun, AListenThatIsNoURLIsRefusedAtOnce) {
  const std::string backend = "API=http://127.0.0.1:" + std::to_string(FreePort());
  struct Case {
    const char* name;
    std::vector<std::string> env;
  };
  const std::vector<Case> cases = {
      {"demo", {"ARGS=-listen=127.0.0.1:8080"}},
      {"demo, value apart", {"ARGS=-listen 127.0.0.1:8080"}},
      {"demo over a socket", {"ARGS=-listen=unix:///tmp/demo.sock"}},
      {"agent alone", {backend, "ARGS=-listen=127.0.0.1:8080 -config-dir=" + home.Join("agent")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [run, why] = Child::Start({.argv = RunScript(c.env)});
    ASSERT_NE(run, nullptr) << why;
    EXPECT_EQ(run->Wait(60s), 1) << run->Output();
    EXPECT_THAT(run->Output(), HasSubstr("-listen=http://127.0.0.1:8080"));
    EXPECT_FALSE(fs::exists(home.Join(".vusksrv-demo")));
    EXPECT_FALSE(fs::exists(home.Join("agent")));
  }
}

// The README's wait on a transfer fails when the call fails, in a plain shell as in one with
// -e and pipefail, instead of passing or waiting on forever.
TEST_F(FirstRun, TheReadmeWaitFailsWhenTheAPIFails) {
  const std::string helpers = FirstRunHelpers();
  ASSERT_THAT(helpers, HasSubstr("await()"));
  fs::create_directories(home.Join(".vusksrv-demo"));
  // Nothing listens at the port: every call fails.
  home.Write(".vusksrv-demo/env",
             "VUSK_API=http://127.0.0.1:" + std::to_string(FreePort()) + "/api/v1\nVUSK_KEY=k\n");
  const std::string script = home.Write("await.sh", helpers + "await uploads u1 idle\necho \"await: $?\"\n");
  for (const std::vector<std::string>& shell :
       {std::vector<std::string>{"bash"}, std::vector<std::string>{"bash", "-o", "pipefail"}}) {
    SCOPED_TRACE(shell.back());
    std::vector<std::string> argv = {"/usr/bin/env", "HOME=" + home.Path()};
    argv.insert(argv.end(), shell.begin(), shell.end());
    argv.push_back(script);
    auto [user, why] = Child::Start({.argv = argv});
    ASSERT_NE(user, nullptr) << why;
    EXPECT_EQ(user->Wait(60s), 0) << user->Output();
    EXPECT_THAT(user->Output(), HasSubstr("await: 1"));
  }
}

// A backend named by API or by -api in ARGS: the agent alone, no demo.
TEST_F(FirstRun, NamingABackendRunsTheAgentAlone) {
  const std::string backend = "http://127.0.0.1:" + std::to_string(FreePort());
  const std::string own = "-listen=http://127.0.0.1:" + std::to_string(port) +
                          " -config-dir=" + home.Join("agent") + " -secret-key=k";
  struct Case {
    const char* name;
    std::vector<std::string> env;
  };
  const std::vector<Case> cases = {
      {"API", {"API=" + backend, "ARGS=" + own}},
      {"-api in ARGS", {"ARGS=" + own + " -api=" + backend}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [agent, why] =
        Child::Start({.argv = RunScript(c.env), .ready = "API Server listening on", .readyTimeout = 120s});
    ASSERT_NE(agent, nullptr) << why;
    EXPECT_THAT(agent->Output(), HasSubstr("Backend: " + backend));
    const pid_t group = agent->Pid();
    EXPECT_EQ(GroupMembers(group).size(), 1u);
    EXPECT_FALSE(fs::exists(home.Join(".vusksrv-demo")));
    EXPECT_EQ(agent->Stop(SIGINT), 0) << agent->Output();
    EXPECT_TRUE(GroupGone(group));
  }
}

}  // namespace
}  // namespace vusk::e2e
