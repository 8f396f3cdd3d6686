// Unit tests of the agent's flags, its default folder and the version report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/config_dir.h"
#include "app/options.h"
#include "app/version_check.h"
#include "net/versioncheck/version_info.h"
#include "pkg/flags/flags.h"
#include "test/http_server.h"
#include "test/temp_dir.h"

namespace vusk::app {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(FlagSet, ValuesAndRules) {
  Options o;
  flags::FlagSet fs("vusksrv");
  DefineFlags(fs, o, "");
  std::string diag;
  // One command line mixes the accepted forms: value as the next argument, value after "=", one or
  // two dashes, a bare boolean, an explicit false and an empty value.
  ASSERT_EQ(
      fs.Parse({"-listen", "unix:/tmp/s", "--api=https://x.example", "-autoresume", "-pprof=false",
                "-automation-poll-interval=1m30s", "-config=", "-log-format", "-nonflag-value", "rest", "-x"},
               diag),
      flags::FlagSet::Outcome::kOk)
      << diag;
  EXPECT_EQ(o.listen, "unix:/tmp/s");
  EXPECT_EQ(o.api, "https://x.example");
  EXPECT_TRUE(o.autoresume);
  EXPECT_FALSE(o.pprof);
  // 1m30s is 60 + 30 = 90 seconds.
  EXPECT_EQ(o.automation_poll_interval, std::chrono::seconds(90));
  EXPECT_EQ(o.config, "");
  EXPECT_EQ(o.log_format, "-nonflag-value") << "a string flag takes the next argument as it is";
  // Parsing stops at "rest", the first argument that is neither a flag nor a flag's value. The
  // undefined "-x" after it is therefore kept as an argument and not refused.
  EXPECT_EQ(fs.Args(), (std::vector<std::string>{"rest", "-x"}));
  EXPECT_EQ(diag, "");
  // Defaults of the flags not given.
  EXPECT_EQ(o.chunk_size, "100MB");
  EXPECT_EQ(o.log_level, "debug");
  EXPECT_EQ(o.log_timestamp_format, "%H:%M:%S");
  EXPECT_EQ(o.progress_poll_interval, std::chrono::seconds(30));
}

TEST(FlagSet, ServiceFlagsFollowTheBuildSwitch) {
  // Empty and "false" in these spellings keep the service flags available.
  for (std::string_view shown : {"", "false", "FALSE", "False"}) {
    Options o;
    flags::FlagSet fs("vusksrv");
    DefineFlags(fs, o, shown);
    std::string diag;
    EXPECT_EQ(fs.Parse({"-secret-key=s3cret"}, diag), flags::FlagSet::Outcome::kOk) << shown;
    EXPECT_EQ(o.secret_key, "s3cret");
  }
  // Other values hide them, even "no": the switch is not read as a general yes or no.
  for (std::string_view hidden : {"true", "1", "yes", "no"}) {
    Options o;
    flags::FlagSet fs("vusksrv");
    DefineFlags(fs, o, hidden);
    std::string diag;
    // A hidden flag is unknown to the parser, so using it is an error rather than being ignored.
    EXPECT_EQ(fs.Parse({"-secret-key=s3cret"}, diag), flags::FlagSet::Outcome::kError) << hidden;
    EXPECT_THAT(diag, StartsWith("flag provided but not defined: -secret-key\n"));
    EXPECT_EQ(o.chunk_size, "100MB") << "defaults still apply";
    // The options behind hidden flags must still get their defaults, because the agent reads them
    // either way.
    EXPECT_EQ(o.automation_poll_interval, std::chrono::seconds(10));
    EXPECT_FALSE(fs.Defined("pprof"));
    EXPECT_TRUE(fs.Defined("api-key"));
  }
}

TEST(SecretKeyFile, KeyAndRefusals) {
  test::TempDir tmp;
  // Nothing ever writes to this FIFO, and a plain blocking open for reading would wait for a
  // writer. The case ends only if the reader refuses it without waiting.
  const std::string fifo = tmp.Join("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    const char* content;  // the file written; nullptr: `path` names what is read
    mode_t mode;
    std::string key;      // expected key; "" when refused
    std::string refusal;  // a part of the refusal's text
    std::string path;
  };
  // Any bit for group or others is refused: 0640 has group read (040), 0620 group write (020) and
  // 0604 read for others (004). 0600 and 0400 have none and pass. White space around the key is
  // removed, so a file of nothing else holds no key.
  const Case cases[] = {
      {"owner alone", "s3cret\n", 0600, "s3cret", "", ""},
      {"read-only, white space around", "  s3cret \r\n\n", 0400, "s3cret", "", ""},
      {"group may read", "s3cret\n", 0640, "", "is open to its group or others (mode 0640)", ""},
      {"others may read", "s3cret\n", 0604, "", "(mode 0604)", ""},
      {"group may write", "s3cret\n", 0620, "", "(mode 0620)", ""},
      {"empty", "", 0600, "", "holds no key", ""},
      {"white space alone", " \n", 0600, "", "holds no key", ""},
      {"missing", nullptr, 0, "", "open " + tmp.Join("none") + ": ", tmp.Join("none")},
      {"a folder", nullptr, 0, "", "is not a regular file", tmp.Path()},
      {"a FIFO", nullptr, 0, "", "is not a regular file", fifo},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = c.path;
    if (c.content != nullptr) {
      // Each case writes a file of its own, key1, key2 and so on, so the one left at mode 0400 is
      // not in the way of a later write.
      path = tmp.Write("key" + std::to_string(++n), c.content);
      // Set explicitly, since the mode a new file gets depends on the umask.
      ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    }
    auto [key, err] = ReadSecretKeyFile(path);
    EXPECT_EQ(key, c.key);
    if (c.refusal.empty()) {
      // The message is streamed only when the check fails, so a null err is not dereferenced on
      // success.
      EXPECT_EQ(err, nullptr) << err->Message();
    } else {
      ASSERT_NE(err, nullptr);
      EXPECT_THAT(err->Message(), HasSubstr(c.refusal));
      EXPECT_THAT(err->Message(), ::testing::Not(HasSubstr("s3cret"))) << "the key is never shown";
    }
  }
}

TEST(SecretKeyFile, TheFlagFillsTheKeyAndStandsAlone) {
  test::TempDir tmp;
  const std::string path = tmp.Write("key", "k1\n");
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  const std::string open_path = tmp.Write("open", "k2\n");
  // Mode 0644 lets group and others read, which is what the fourth case is refused for.
  ASSERT_EQ(::chmod(open_path.c_str(), 0644), 0);
  struct Case {
    std::vector<std::string> args;
    std::string key;      // the key the agent requires
    std::string refusal;  // the start of the refusal ("" for none)
  };
  // The key may come from the file, from the flag or from neither. Giving both is refused even
  // though the file itself would be accepted.
  const Case cases[] = {
      {{"-secret-key-file=" + path}, "k1", ""},
      {{"-secret-key=k0"}, "k0", ""},
      {{}, "", ""},
      {{"-secret-key-file", open_path},
       "",
       "invalid value \"" + open_path + "\" for flag -secret-key-file: " + open_path + " is open to"},
      {{"-secret-key=k0", "-secret-key-file=" + path},
       "k0",
       "invalid value \"" + path + "\" for flag -secret-key-file: -secret-key is given too"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Options o;
    flags::FlagSet fs("vusksrv");
    DefineFlags(fs, o, "");
    std::string diag;
    // Parsing succeeds in every case, the refused ones included: the file is read later, by
    // LoadSecretKeyFile.
    ASSERT_EQ(fs.Parse(c.args, diag), flags::FlagSet::Outcome::kOk) << diag;
    const std::string refused = LoadSecretKeyFile(o);
    if (c.refusal.empty()) {
      EXPECT_EQ(refused, "");
      EXPECT_EQ(o.secret_key, c.key);
    } else {
      EXPECT_THAT(refused, StartsWith(c.refusal));
      // The refusal ends its own line, so it can be printed as it is.
      EXPECT_THAT(refused, ::testing::EndsWith("\n"));
    }
  }
}

TEST(DefaultConfigDir, FollowsHomeElseTheAccountRecord) {
  // The expected folder is worked out from this machine's account, because it differs from one
  // user to the next.
  auto [account, err] = CurrentUserHome();
  ASSERT_EQ(err, nullptr);
  const std::string from_account = account + (account.ends_with('/') ? "" : "/") + ".vusksrv";
  struct Case {
    const char* home;  // nullptr: HOME unset
    std::string dir;
  };
  // HOME counts only when it is an absolute path; unset, empty or relative, it gives way to the
  // account record. A slash at its end is not doubled, so "/" gives "/.vusksrv".
  const Case cases[] = {
      {"/some/where", "/some/where/.vusksrv"},
      {"/some/where/", "/some/where/.vusksrv"},
      {"/", "/.vusksrv"},
      {nullptr, from_account},
      {"", from_account},
      {"relative/home", from_account},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.home ? c.home : "(unset)");
    auto [dir, dir_err] = DefaultConfigDir(c.home);
    EXPECT_EQ(dir_err, nullptr);
    EXPECT_EQ(dir, c.dir);
  }
}

// Runs ReportVersion against a stream in memory and returns what it printed, with its exit code
// stored in *code.
std::string Report(std::string_view url, int* code) {
  char* buf = nullptr;
  size_t size = 0;
  std::FILE* out = ::open_memstream(&buf, &size);
  *code = ReportVersion(url, out);
  // buf and size are brought up to date by a flush or close, so the stream is closed before they
  // are read. The buffer then belongs to the caller, who frees it.
  std::fclose(out);
  std::string text(buf, size);
  std::free(buf);
  return text;
}

TEST(VersionReport, PrintsLatestPropertiesInByteOrder) {
  test::Server server;
  // The text after the closing brace must not spoil the report: reading stops at the end of the
  // first JSON value.
  server.Route("GET", "/latest.json",
               test::Response(200, R"({"version":"2.0.0","b":"x","a":1.5,"Z":null,"big":1e21,)"
                                   R"("n":12,"list":[1,"two",true],"obj":{"y":2,"x":"1"}} trailing)"));
  server.Route("GET", "/oops.json", test::Response(503, R"({"a":"still read"})"));
  server.Route("GET", "/bad.json", test::Response(200, "<html>"));
  server.Route("GET", "/list.json", test::Response(200, "[1]"));

  int code = -1;
  const std::string text = Report(server.URL("/latest.json"), &code);
  EXPECT_EQ(code, 0);
  EXPECT_THAT(text, StartsWith("current version:\n  version: "));
  // Byte order puts "Z" (0x5A) before "a" (0x61), and the keys of the nested object are sorted as
  // well. Null prints as <nil>, 1e21 as 1e+21 and 12 without a decimal point.
  EXPECT_THAT(text, HasSubstr("\n\nlatest version:\n"
                              "  Z: <nil>\n"
                              "  a: 1.5\n"
                              "  b: x\n"
                              "  big: 1e+21\n"
                              "  list: [1 two true]\n"
                              "  n: 12\n"
                              "  obj: map[x:1 y:2]\n"
                              "  version: 2.0.0\n"));
  EXPECT_THAT(text, ::testing::EndsWith("  version: 2.0.0\n"));

  EXPECT_THAT(Report(server.URL("/oops.json"), &code), HasSubstr("latest version:\n  a: still read\n"));
  EXPECT_EQ(code, 0) << "the document is read whatever the status";

  // "<html>" is not JSON, and "[1]" is valid JSON but not an object. Both give exit code 1, with
  // the current version printed and no heading for the latest one.
  for (std::string_view path : {"/bad.json", "/list.json"}) {
    const std::string failed = Report(server.URL(path), &code);
    EXPECT_EQ(code, 1) << path;
    EXPECT_THAT(failed, StartsWith("current version:\n"));
    EXPECT_THAT(failed, ::testing::Not(HasSubstr("latest")));
  }
}

TEST(VersionReport, FetchFailures) {
  // An empty address is refused with a message of its own.
  auto [none, empty_err] = versioncheck::FetchLatestVersionInfo({}, "");
  ASSERT_NE(empty_err, nullptr);
  EXPECT_EQ(empty_err->Message(), "version check url is empty");

  std::string closed_url;
  {
    // The server is gone at the end of this block, so the address it leaves behind refuses
    // connections.
    test::Server server;
    closed_url = server.URL("/latest.json?token=secret");
  }
  auto [doc, err] = versioncheck::FetchLatestVersionInfo({}, closed_url);
  ASSERT_NE(err, nullptr);
  EXPECT_THAT(err->Message(), StartsWith("failed to fetch new version info: GET \"http://127.0.0.1:"));
  // The address is quoted in the error, but the token from its query must not appear there.
  EXPECT_THAT(err->Message(), ::testing::Not(HasSubstr("secret")));
  int code = -1;
  EXPECT_EQ(Report(closed_url, &code).find("latest"), std::string::npos);
  EXPECT_EQ(code, 1);

  test::Server slow;
  slow.Route("GET", "/latest.json", test::Response(200, "{}").Delay(std::chrono::seconds(5)));
  versioncheck::VersionCheckClient quick;
  // The answer takes 5 seconds and the client allows 200 milliseconds for the headers, so the call
  // has to fail by its own limit.
  quick.response_header_timeout = std::chrono::milliseconds(200);
  auto [late, late_err] = versioncheck::FetchLatestVersionInfo(quick, slow.URL("/latest.json"));
  ASSERT_NE(late_err, nullptr);
  EXPECT_THAT(late_err->Message(), StartsWith("failed to fetch new version info: "));
}

}  // namespace
}  // namespace vusk::app
