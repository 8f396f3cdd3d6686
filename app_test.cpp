// Unit tests of the entry point's parsers and the version report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "bytesize.h"
#include "flags.h"
#include "options.h"
#include "pkg/misc/versioncheck/version_info.h"
#include "pkg/test/http_server.h"
#include "version_check.h"

namespace vusk {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Checks size parsing, the flag table and the version report by their outward results: values
// written, message texts and printed output. The flag tests define the flags on a fresh Options,
// parse, then read values and defaults back from that struct. The report tests serve documents
// from a local HTTP server and capture the printed text through Report, while the failure test
// also calls FetchLatestVersionInfo directly to see its error.
TEST(ParseByteSize, Units) {
  // Units are powers of 1024, so "3 k" is 3 x 1024 = 3072. "15e" is the largest whole count of
  // that unit that fits, as 16 x 2^60 is already 2^64.
  const std::pair<std::string_view, uint64_t> good[] = {
      {"100MB", 104857600},
      {"5MB", 5242880},
      {"7mb", 7340032},
      {"0", 0},
      {"42", 42},
      {"42b", 42},
      {"42 Byte", 42},
      {"3 k", 3072},
      {"3kB", 3072},
      {"3KB ", 3072},
      {"2kilobytes", 2048},
      {"1Kilo", 1024},
      {"1m", 1048576},
      {"1 megabytes", 1048576},
      {"1GB", 1073741824},
      {"1gigabyte", 1073741824},
      {"1TB", 1099511627776},
      {"1tera", 1099511627776},
      {"1PB", 1125899906842624},
      {"1petabytes", 1125899906842624},
      {"1EB", 1152921504606846976},
      {"15e", 15 * 1152921504606846976ULL},
      {"18446744073709551615", UINT64_MAX},
  };
  for (auto [text, want] : good) {
    // No row expects 1, so a parser that reports success without writing the value fails here,
    // even for "0".
    uint64_t got = 1;
    std::string why;
    EXPECT_TRUE(ParseByteSize(text, got, why)) << text << ": " << why;
    EXPECT_EQ(got, want) << text;
  }
  // A leading space is refused though a trailing one passes above, and so is a capital prefix with
  // a small b ("10Mb"), while "7mb" and "3kB" are fine. "16EB" and the last entry both equal 2^64,
  // one past the maximum.
  const std::string_view bad[] = {
      "",    "MB",  " 5MB",   "1.5GB", "10Mb", "1Kb",  "1Gb",  "1Tb",   "1Pb",
      "1Eb", "1zb", "1 bits", "1e+3",  "-1",   "16EB", "1exa", "1 M B", "18446744073709551616",
  };
  for (auto text : bad) {
    uint64_t got = 7;
    std::string why;
    EXPECT_FALSE(ParseByteSize(text, got, why)) << text;
    EXPECT_FALSE(why.empty()) << text;
    // A refused text must leave the caller's value as it was.
    EXPECT_EQ(got, 7u) << text;
  }
}

TEST(FlagSet, ValuesAndRules) {
  Options o;
  FlagSet fs("vusksrv");
  DefineFlags(fs, o, "");
  std::string diag;
  ASSERT_EQ(
      fs.Parse({"-listen", "unix:/tmp/s", "--api=https://x.example", "-autoresume", "-pprof=false",
                "-automation-poll-interval=1m30s", "-config=", "-log-format", "-nonflag-value", "rest", "-x"},
               diag),
      FlagSet::Outcome::kOk)
      << diag;
  EXPECT_EQ(o.listen, "unix:/tmp/s");
  EXPECT_EQ(o.api, "https://x.example");
  EXPECT_TRUE(o.autoresume);
  EXPECT_FALSE(o.pprof);
  EXPECT_EQ(o.automation_poll_interval, std::chrono::seconds(90));
  EXPECT_EQ(o.config, "");
  EXPECT_EQ(o.log_format, "-nonflag-value") << "a string flag takes the next argument as it is";
  // Parsing stops at "rest", the first argument that is neither a flag nor a flag's value, so the
  // undefined "-x" behind it is kept as an argument instead of failing the parse.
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
    FlagSet fs("vusksrv");
    DefineFlags(fs, o, shown);
    std::string diag;
    EXPECT_EQ(fs.Parse({"-secret-key=s3cret"}, diag), FlagSet::Outcome::kOk) << shown;
    EXPECT_EQ(o.secret_key, "s3cret");
  }
  // Only an empty text or a spelling of "false" keeps the service flags; other text hides them,
  // even "no".
  for (std::string_view hidden : {"true", "1", "yes", "no"}) {
    Options o;
    FlagSet fs("vusksrv");
    DefineFlags(fs, o, hidden);
    std::string diag;
    EXPECT_EQ(fs.Parse({"-secret-key=s3cret"}, diag), FlagSet::Outcome::kError) << hidden;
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
  // Closing the stream brings buf and size up to date, so the text is copied only afterwards. The
  // buffer outlives the stream and must be freed here.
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
  // Keys sort by byte value, so "Z" (0x5A) comes before "a" (0x61), and the keys of the nested
  // object are sorted too. Text after the closing brace of the document is ignored.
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

  // The first body is not JSON, the second is JSON but not an object. Either way the current
  // version is printed, and the latest heading must not appear.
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
    // The server lives only in this block, so the later fetch finds its port closed.
    test::Server server;
    closed_url = server.URL("/latest.json?token=secret");
  }
  auto [doc, err] = misc::FetchLatestVersionInfo({}, closed_url);
  ASSERT_NE(err, nullptr);
  EXPECT_THAT(err->Message(), StartsWith("failed to fetch new version info: GET \"http://127.0.0.1:"));
  // The error quotes the URL, but the token in its query must not reach the message.
  EXPECT_THAT(err->Message(), ::testing::Not(HasSubstr("secret")));
  int code = -1;
  EXPECT_EQ(Report(closed_url, &code).find("latest"), std::string::npos);
  EXPECT_EQ(code, 1);

  test::Server slow;
  slow.Route("GET", "/latest.json", test::Response(200, "{}").Delay(std::chrono::seconds(5)));
  misc::VersionCheckClient quick;
  // The answer is held back for 5 s against a 200 ms wait, so the valid "{}" body comes too late
  // and the fetch fails.
  quick.response_header_timeout = std::chrono::milliseconds(200);
  auto [late, late_err] = misc::FetchLatestVersionInfo(quick, slow.URL("/latest.json"));
  ASSERT_NE(late_err, nullptr);
  EXPECT_THAT(late_err->Message(), StartsWith("failed to fetch new version info: "));
}

}  // namespace
}  // namespace vusk
