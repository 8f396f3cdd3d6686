// Runs the built agent past its checks: each in a loopback-only network namespace of its own
// (its interface scan dials public endpoints), serving on a unix socket the test can reach.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/agent_binary_test.h"
#include "test/netns.h"
#include "test/temp_dir.h"
#include "test/wait.h"

namespace vusk::app {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One agent process; its output goes to files under `dir`.
class Agent {
 public:
  Agent(const fs::path& dir, const std::string& name, std::vector<std::string> args)
      : out_(dir / (name + ".out")), err_(dir / (name + ".err")) {
    const char* binary = AgentBinary();
    if (!binary) return;
    args.insert(args.begin(), "-log-format=%lvl%|%msg%\n");
    args.insert(args.begin(), "-api=http://127.0.0.1:1");
    std::vector<char*> argv{const_cast<char*>(binary)};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      ::dup2(err, 2);
      if (!test::EnterLoopbackNamespace().empty()) ::_exit(125);
      ::execv(binary, argv.data());
      ::_exit(127);
    }
  }
  ~Agent() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      (void)Wait();
    }
  }

  // The exit status, or -1 when it did not end within the time.
  int Wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
    if (pid_ <= 0) return -1;  // never started: waitpid(-1) would reap any child
    int status = 0;
    if (!test::WaitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit)) return -1;
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // Never with pid -1 or 0: that signals every process or the whole group.
  void Signal(int sig) const {
    if (pid_ > 0) ::kill(pid_, sig);
  }
  std::string Out() const { return ReadAll(out_); }
  std::string Err() const { return ReadAll(err_); }

 private:
  fs::path out_, err_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

// The status line of a GET over the unix socket, "" when nothing answers; `header` is a
// "Name: value" line to send.
std::string Get(const fs::path& socketPath, const std::string& target, const std::string& header = "") {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string req = "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" +
                            (header.empty() ? "" : header + "\r\n") + "\r\n";
    if (::write(fd, req.data(), req.size()) == static_cast<ssize_t>(req.size())) {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) answer.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return answer.substr(0, answer.find("\r\n"));
}

std::string WaitForAnswer(const fs::path& socketPath, Agent& agent) {
  std::string status;
  if (test::WaitFor([&] { return !(status = Get(socketPath, "/api/v1/health")).empty(); },
                    std::chrono::seconds(60)))
    return status;
  ADD_FAILURE() << "the agent never answered\n" << agent.Out() << agent.Err();
  return {};
}

class AgentRun : public ::testing::Test {
 protected:
  test::TempDir tmp_;
  fs::path dir_ = tmp_.Path();
  std::string config_ = (dir_ / "state").string();
};

TEST_F(AgentRun, ServesHoldsItsFolderAndStopsOnSigterm) {
  const fs::path sock = dir_ / "api.sock";
  Agent first(dir_, "first", {"-config-dir=" + config_, "-listen=unix://" + sock.string()});
  EXPECT_THAT(WaitForAnswer(sock, first), ::testing::StartsWith("HTTP/1.1 "));
  EXPECT_THAT(first.Out(), HasSubstr("INFO|Backend: http://127.0.0.1:1\n"));
  // Asked for once the API serves: the line comes when the refused call ends.
  EXPECT_TRUE(test::WaitFor(
      [&] { return first.Out().find("WARNING|Failed to load backend version info: ") != std::string::npos; },
      std::chrono::seconds(60)))
      << first.Out();

  // A second agent on the same folder would resume the same transfers: it stops at the database.
  Agent second(dir_, "second", {"-config-dir=" + config_, "-listen=unix://" + (dir_ / "b.sock").string()});
  EXPECT_EQ(second.Wait(), 8) << second.Out() << second.Err();
  EXPECT_THAT(second.Err(), HasSubstr("another agent is using the configuration folder " + config_));
  EXPECT_THAT(second.Err(), HasSubstr(R"("code":262215)"));
  EXPECT_THAT(Get(sock, "/api/v1/health"), ::testing::StartsWith("HTTP/1.1 ")) << "the first one serves on";

  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(), 0) << first.Out() << first.Err();
  const std::string out = first.Out();
  EXPECT_THAT(out, HasSubstr("INFO|api server: http: Server closed\n"));
  EXPECT_THAT(out, HasSubstr("INFO|stopped session refresh routine\n"));
  EXPECT_THAT(out, HasSubstr("INFO|service shutdown\n"));
  EXPECT_EQ(first.Err(), "");

  // The folder is free again once the first has gone.
  Agent third(dir_, "third", {"-config-dir=" + config_, "-listen=unix://" + sock.string()});
  EXPECT_THAT(WaitForAnswer(sock, third), ::testing::StartsWith("HTTP/1.1 "));
  third.Signal(SIGINT);
  EXPECT_EQ(third.Wait(), 0) << third.Out() << third.Err();
}

// The key read from a file is the one every request must carry.
TEST_F(AgentRun, TheKeyFromAFileIsRequired) {
  const fs::path sock = dir_ / "api.sock";
  const std::string key = (dir_ / "key").string();
  std::ofstream(key) << "k-from-file\n";
  fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
  Agent agent(dir_, "agent",
              {"-config-dir=" + config_, "-listen=unix://" + sock.string(), "-secret-key-file=" + key});
  EXPECT_THAT(WaitForAnswer(sock, agent), ::testing::StartsWith("HTTP/1.1 401 "));
  EXPECT_THAT(Get(sock, "/api/v1/health", "X-API-Key: k-from-file"), ::testing::StartsWith("HTTP/1.1 200 "));
  EXPECT_THAT(Get(sock, "/api/v1/health", "X-API-Key: other"), ::testing::StartsWith("HTTP/1.1 500 "));
  agent.Signal(SIGTERM);
  EXPECT_EQ(agent.Wait(), 0) << agent.Out() << agent.Err();
  EXPECT_THAT(agent.Out(), ::testing::Not(HasSubstr("k-from-file")));
}

TEST_F(AgentRun, StartupFailuresExitWithTheirCodes) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int exit_code;
    std::string log;  // expected on standard output
    std::string err;  // expected in the error line
  };
  fs::create_directories(dir_ / "db" / "data.db");  // a folder where the database file belongs
  fs::create_directories(dir_ / "cfg");
  std::ofstream(dir_ / "cfg" / "bad.yml") << "settings: [unclosed\n";
  const Case cases[] = {
      {"listen address of another scheme",
       {"-config-dir=" + config_, "-listen=ftp://localhost:1"},
       11,
       "ERROR|create listener: ",
       "failed to create tcp listener ftp://localhost:1: "},
      {"database that cannot be opened",
       {"-config-dir=" + (dir_ / "db").string(), "-listen=unix://" + (dir_ / "x.sock").string()},
       8,
       "ERROR|unable to open database file",
       R"("code":196621)"},
      {"relative provisioning file read in the configuration folder",
       {"-config-dir=" + (dir_ / "cfg").string(), "-config=bad.yml"},
       7,
       "ERROR|failed to parse config file: ",
       R"("code":262215)"},
  };
  for (const auto& c : cases) {
    Agent agent(dir_, "case", c.args);
    EXPECT_EQ(agent.Wait(), c.exit_code) << c.name << "\n" << agent.Out() << agent.Err();
    EXPECT_THAT(agent.Out(), HasSubstr(c.log)) << c.name;
    EXPECT_THAT(agent.Err(), HasSubstr(c.err)) << c.name;
  }
}

}  // namespace
}  // namespace vusk::app
