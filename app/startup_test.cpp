// Runs the built agent and checks each start-up exit: its code, standard output (the log
// goes there by default), and the error line on standard error.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/agent_binary_test.h"
#include "test/netns.h"
#include "test/temp_dir.h"

namespace vusk::app {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct AgentExit {
  int exit_code = -1;
  std::string out, err;
};

// Runs the agent with args; `as_uid` >= 0 runs it under that user id (needs root). An agent that
// gets past its checks dials out, so `loopback_only` runs it in a namespace with loopback alone.
// A `home` given is its HOME ("" leaves HOME unset); without one it keeps the test's.
AgentExit RunAgent(const std::vector<std::string>& args, int as_uid = -1, bool loopback_only = false,
                   const std::optional<std::string>& home = std::nullopt) {
  const char* binary = AgentBinary();
  if (!binary) return {};
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!home || !std::string_view(*e).starts_with("HOME=")) env_text.emplace_back(*e);
  }
  if (home && !home->empty()) env_text.push_back("HOME=" + *home);
  std::vector<char*> envp;
  envp.reserve(env_text.size() + 1);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  int out_pipe[2], err_pipe[2];
  EXPECT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
  std::vector<char*> argv{const_cast<char*>(binary)};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    if (loopback_only && !test::EnterLoopbackNamespace().empty()) ::_exit(125);
    if (as_uid >= 0 && (::chdir("/") != 0 || ::setgid(static_cast<gid_t>(as_uid)) != 0 ||
                        ::setuid(static_cast<uid_t>(as_uid)) != 0)) {
      ::_exit(126);
    }
    ::execve(binary, argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  AgentExit run;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  // Far beyond the second or two a start-up exit takes, for a machine loaded many times over.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  int open_fds = 2;
  while (open_fds > 0 && std::chrono::steady_clock::now() < deadline) {
    if (::poll(fds, 2, 1000) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  if (open_fds > 0) ::kill(pid, SIGKILL);
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

class Startup : public ::testing::Test {
 protected:
  test::TempDir tmp_;
  fs::path dir_ = tmp_.Path();
  std::string config_ = (dir_ / "config" / "state").string();
};

// "%lvl%|%msg%" keeps the time out of the compared log lines.
constexpr const char* kPlainLog = "-log-format=%lvl%|%msg%\n";
constexpr const char* kNoConfigFile = "ERROR|failed to parse config file: ";
constexpr const char* kNoConfigLine = R"({"error":"failed to parse config file: )";

struct ExitCase {
  std::vector<std::string> args;  // "{cfg}" and "{absent}" stand for the test's folders
  int exit_code;
  std::string log;        // a line expected on standard output ("" for none)
  std::string err_start;  // what standard error starts with
};

// NOLINTNEXTLINE(cert-err58-cpp): a test table; a throw while it is made ends the test binary
const std::string kChunkLine =
    R"({"error":"chunk sizes less than 5MB are not supported by amazon s3","code":262215})"
    "\n";

// NOLINTNEXTLINE(cert-err58-cpp): a test table; a throw while it is made ends the test binary
const ExitCase kExitCases[] = {
    {{"-h"}, 0, "", "Usage: vusksrv"},
    {{"--help"}, 0, "", "Usage: vusksrv"},
    {{"-nope"}, 2, "", "flag provided but not defined: -nope\nUsage: vusksrv"},
    {{"-listen"}, 2, "", "flag needs an argument: -listen\n"},
    {{"-autoresume=maybe"}, 2, "", "invalid boolean value \"maybe\" for -autoresume: "},
    {{"-progress-poll-interval=10"}, 2, "", "invalid value \"10\" for flag -progress-poll-interval: "},
    {{"-progress-poll-interval=0"},
     2,
     "",
     "invalid value \"0\" for flag -progress-poll-interval: must be positive\nUsage: vusksrv"},
    {{"-progress-poll-interval", "-1m"},
     2,
     "",
     "invalid value \"-1m\" for flag -progress-poll-interval: must be positive\nUsage: vusksrv"},
    {{"---x"}, 2, "", "bad flag syntax: ---x\n"},
    {{"-log-level=Debug"}, 2, "failed to create logger: unsupported log level: Debug", ""},
    {{"-log-level=warn"}, 2, "failed to create logger: unsupported log level: warn", ""},
    {{kPlainLog, "-api=api.vusk.example"},
     3,
     "ERROR|invalid api addr (api.vusk.example): missing scheme",
     ""},
    {{kPlainLog, "-api", "https://"}, 3, "ERROR|invalid api addr (https://): missing host", ""},
    {{kPlainLog, "-api=:x"}, 3, "ERROR|invalid apiHost (:x): parse \":x\": missing protocol scheme", ""},
    {{kPlainLog, "-listen= \t "}, 4, "ERROR|listen addr cannot be empty", ""},
    {{kPlainLog, "{cfg}", "-chunk-size=5242879"},
     6,
     "ERROR|chunk sizes less than 5MB are not supported by amazon s3",
     kChunkLine},
    {{kPlainLog, "{cfg}", "--chunk-size", "10Mb"},
     6,
     "ERROR|failed to parse chunk size arg (10Mb): ",
     R"({"error":"failed to parse chunk size arg (10Mb): )"},
    {{kPlainLog, "{cfg}", "-chunk-size=1.5GB"},
     6,
     "ERROR|failed to parse chunk size arg (1.5GB): ",
     "{\"error\":"},
    {{kPlainLog, "{cfg}", "-chunk-size=9EB"},
     6,
     "ERROR|failed to parse chunk size arg (9EB): ",
     "{\"error\":"},
    // Past the checks the agent stops at the next step: a provisioning file that is not there.
    {{kPlainLog, "{cfg}", "{absent}", "-chunk-size=5MB"}, 7, kNoConfigFile, kNoConfigLine},
    // Parsing stops at "--" and at the first non-flag; later arguments are ignored.
    {{kPlainLog, "{cfg}", "{absent}", "--", "-nope"}, 7, kNoConfigFile, kNoConfigLine},
    {{kPlainLog, "{cfg}", "{absent}", "stray", "-nope"}, 7, kNoConfigFile, kNoConfigLine},
    {{kPlainLog, "{cfg}", "{absent}", "-autoresume", "false", "-nope"}, 7, kNoConfigFile, kNoConfigLine},
};

// One agent run per case, so that each has the whole test time-out to itself on a loaded machine.
class StartupExit : public Startup, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(StartupExit, ExitCodesLogLinesAndErrorLines) {
  const ExitCase& c = GetParam();
  std::vector<std::string> args;
  for (const auto& a : c.args) {
    if (a == "{cfg}") {
      args.push_back("-config-dir=" + config_);
    } else if (a == "{absent}") {
      args.push_back("-config=" + (dir_ / "absent.yml").string());
    } else {
      args.push_back(a);
    }
  }
  const std::string name = ::testing::PrintToString(c.args);
  const AgentExit run = RunAgent(args);
  EXPECT_EQ(run.exit_code, c.exit_code) << name << "\n" << run.out << run.err;
  if (c.log.empty()) {
    EXPECT_EQ(run.out, "") << name;
  } else {
    EXPECT_THAT(run.out, HasSubstr(c.log)) << name;
  }
  if (c.err_start.empty()) {
    EXPECT_EQ(run.err, "") << name;
  } else {
    EXPECT_THAT(run.err, StartsWith(c.err_start)) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Flags, StartupExit, ::testing::ValuesIn(kExitCases));

TEST_F(Startup, LogsTheBuildBeforeTheChecks) {
  const AgentExit run = RunAgent({kPlainLog, "-config-dir=" + config_, "-config=absent.yml"});
  ASSERT_EQ(run.exit_code, 7) << run.out << run.err;
  EXPECT_THAT(run.out, StartsWith("INFO|Version: "));
  EXPECT_THAT(run.out, HasSubstr("\nINFO|Hash: "));
  EXPECT_THAT(run.out, HasSubstr("\nINFO|Timestamp: "));
  struct stat st {};
  ASSERT_EQ(::stat(config_.c_str(), &st), 0) << "the configuration directory is made";
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir_ / "config").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "missing parents too";
}

TEST_F(Startup, VersionReportTouchesNothing) {
  const std::string log_file = (dir_ / "logs" / "agent.log").string();
  const AgentExit run = RunAgent({"-config-dir=" + config_, "-log-out=" + log_file, "-version"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_THAT(run.out, StartsWith("current version:\n  version: "));
  EXPECT_THAT(run.out, HasSubstr("\n  hash: "));
  EXPECT_THAT(run.out, HasSubstr("\n  timestamp: "));
  EXPECT_THAT(run.out, ::testing::Not(HasSubstr("latest version")));
  EXPECT_EQ(run.err, "");
  EXPECT_FALSE(fs::exists(config_));
  EXPECT_FALSE(fs::exists(log_file));
}

TEST_F(Startup, LogFileOutputCreatesFolders) {
  const std::string log_file = (dir_ / "a" / "b" / "agent.log").string();
  const AgentExit run = RunAgent({kPlainLog, "-config-dir=" + config_, "-log-out=" + log_file, "-listen="});
  EXPECT_EQ(run.exit_code, 4);
  EXPECT_EQ(run.out, "");
  std::ifstream in(log_file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_THAT(text, HasSubstr("ERROR|listen addr cannot be empty\n"));
}

TEST_F(Startup, UnknownAccountWithoutConfigDirExits5) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as an account without a record";
  int uid = 54321;
  passwd entry{};
  passwd* found = nullptr;
  char buf[4096];
  while (::getpwuid_r(static_cast<uid_t>(uid), &entry, buf, sizeof buf, &found) == 0 && found != nullptr)
    ++uid;
  // With no HOME, the account record is the only home there is.
  const AgentExit run = RunAgent({kPlainLog}, uid, false, "");
  EXPECT_EQ(run.exit_code, 5) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("ERROR|set default configDir: get current user: user: unknown userid " +
                                 std::to_string(uid)));
  EXPECT_EQ(run.err, "");
}

// Without -config-dir the state goes to .vusksrv in $HOME, the home the user gave.
TEST_F(Startup, TheDefaultConfigDirFollowsHome) {
  const std::string home = (dir_ / "home").string();
  const AgentExit run = RunAgent({kPlainLog, "-config=absent.yml"}, -1, false, home);
  ASSERT_EQ(run.exit_code, 7) << run.out << run.err;
  EXPECT_THAT(run.err, HasSubstr(home + "/.vusksrv/absent.yml")) << "the file is looked for there";
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "home" / ".vusksrv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A key file others may read is refused before anything is made, as a bad flag value is.
TEST_F(Startup, AKeyFileOthersMayReadIsACommandLineError) {
  const std::string key = (dir_ / "key").string();
  std::ofstream(key) << "s3cret\n";
  ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
  const AgentExit run = RunAgent({kPlainLog, "-config-dir=" + config_, "-secret-key-file=" + key});
  EXPECT_EQ(run.exit_code, 2) << run.out << run.err;
  EXPECT_EQ(run.err, "invalid value \"" + key + "\" for flag -secret-key-file: " + key +
                         " is open to its group or others (mode 0644); allow its owner alone (chmod 600)\n");
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(fs::exists(config_));
}

// A provisioning file that cannot be applied stops the agent in order: status 0, the failure
// logged, no error line.
TEST_F(Startup, AProvisioningFailureStopsTheAgentInOrder) {
  fs::create_directories(config_);
  std::ofstream(fs::path(config_) / "both.yml") << "auth:\n  email: a@example.com\n  api_key: k\n";
  const AgentExit run =
      RunAgent({kPlainLog, "-config-dir=" + config_, "-config=both.yml", "-api=http://127.0.0.1:1",
                "-listen=unix://" + (dir_ / "agent.sock").string()},
               -1, true);
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out,
              HasSubstr("ERROR|failed to provision config file contents: both User Auth and API key Auth "
                        "credentials provided. Please provide only one auth mechanism"));
  EXPECT_EQ(run.err, "");
}

TEST_F(Startup, BackendLineHidesTheURLsSecrets) {
  fs::create_directories(config_);
  std::ofstream(fs::path(config_) / "both.yml") << "auth:\n  email: a@example.com\n  api_key: k\n";
  const AgentExit run = RunAgent({kPlainLog, "-config-dir=" + config_, "-config=both.yml",
                                  "-api=http://someone:hunter2@127.0.0.1:1/api?token=tok1",
                                  "-listen=unix://" + (dir_ / "agent.sock").string()},
                                 -1, true);
  EXPECT_THAT(run.out, HasSubstr("INFO|Backend: http://127.0.0.1:1/api\n")) << run.out;
  EXPECT_THAT(run.out, ::testing::Not(HasSubstr("hunter2")));
  EXPECT_THAT(run.out, ::testing::Not(HasSubstr("tok1")));
}

}  // namespace
}  // namespace vusk::app
