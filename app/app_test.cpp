// Unit tests of the agent's flags and the version report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "app/options.h"
#include "app/version_check.h"
#include "net/versioncheck/version_info.h"
#include "pkg/flags/flags.h"
#include "test/http_server.h"

namespace vusk::app {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(FlagSet, ValuesAndRules) {
  Options o;
  flags::FlagSet fs("vusksrv");
  DefineFlags(fs, o, "");
  std::string diag;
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
  EXPECT_EQ(o.automation_poll_interval, std::chrono::seconds(90));
  EXPECT_EQ(o.config, "");
  EXPECT_EQ(o.log_format, "-nonflag-value") << "a string flag takes the next argument as it is";
  EXPECT_EQ(fs.Args(), (std::vector<std::string>{"rest", "-x"}));
  EXPECT_EQ(diag, "");
  // Defaults of the flags not given.
  EXPECT_EQ(o.chunk_size, "100MB");
  EXPECT_EQ(o.log_level, "debug");
  EXPECT_EQ(o.log_timestamp_format, "%H:%M:%S");
  EXPECT_EQ(o.progress_poll_interval, std::chrono::seconds(30));
}

TEST(FlagSet, ServiceFlagsFollowTheBuildSwitch) {
  for (std::string_view shown : {"", "false", "FALSE", "False"}) {
    Options o;
    flags::FlagSet fs("vusksrv");
    DefineFlags(fs, o, shown);
    std::string diag;
    EXPECT_EQ(fs.Parse({"-secret-key=s3cret"}, diag), flags::FlagSet::Outcome::kOk) << shown;
    EXPECT_EQ(o.secret_key, "s3cret");
  }
  for (std::string_view hidden : {"true", "1", "yes", "no"}) {
    Options o;
    flags::FlagSet fs("vusksrv");
    DefineFlags(fs, o, hidden);
    std::string diag;
    EXPECT_EQ(fs.Parse({"-secret-key=s3cret"}, diag), flags::FlagSet::Outcome::kError) << hidden;
    EXPECT_THAT(diag, StartsWith("flag provided but not defined: -secret-key\n"));
    EXPECT_EQ(o.chunk_size, "100MB") << "defaults still apply";
    EXPECT_EQ(o.automation_poll_interval, std::chrono::seconds(10));
    EXPECT_FALSE(fs.Defined("pprof"));
    EXPECT_TRUE(fs.Defined("api-key"));
  }
}

std::string Report(std::string_view url, int* code) {
  char* buf = nullptr;
  size_t size = 0;
  std::FILE* out = ::open_memstream(&buf, &size);
  *code = ReportVersion(url, out);
  std::fclose(out);
  std::string text(buf, size);
  std::free(buf);
  return text;
}

TEST(VersionReport, PrintsLatestPropertiesInByteOrder) {
  test::Server server;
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

  for (std::string_view path : {"/bad.json", "/list.json"}) {
    const std::string failed = Report(server.URL(path), &code);
    EXPECT_EQ(code, 1) << path;
    EXPECT_THAT(failed, StartsWith("current version:\n"));
    EXPECT_THAT(failed, ::testing::Not(HasSubstr("latest")));
  }
}

TEST(VersionReport, FetchFailures) {
  auto [none, empty_err] = misc::FetchLatestVersionInfo({}, "");
  ASSERT_NE(empty_err, nullptr);
  EXPECT_EQ(empty_err->Message(), "version check url is empty");

  std::string closed_url;
  {
    test::Server server;
    closed_url = server.URL("/latest.json?token=secret");
  }
  auto [doc, err] = misc::FetchLatestVersionInfo({}, closed_url);
  ASSERT_NE(err, nullptr);
  EXPECT_THAT(err->Message(), StartsWith("failed to fetch new version info: GET \"http://127.0.0.1:"));
  EXPECT_THAT(err->Message(), ::testing::Not(HasSubstr("secret")));
  int code = -1;
  EXPECT_EQ(Report(closed_url, &code).find("latest"), std::string::npos);
  EXPECT_EQ(code, 1);

  test::Server slow;
  slow.Route("GET", "/latest.json", test::Response(200, "{}").Delay(std::chrono::seconds(5)));
  misc::VersionCheckClient quick;
  quick.response_header_timeout = std::chrono::milliseconds(200);
  auto [late, late_err] = misc::FetchLatestVersionInfo(quick, slow.URL("/latest.json"));
  ASSERT_NE(late_err, nullptr);
  EXPECT_THAT(late_err->Message(), StartsWith("failed to fetch new version info: "));
}

}  // namespace
}  // namespace vusk::app
