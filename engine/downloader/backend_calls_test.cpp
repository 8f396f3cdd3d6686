#include <gtest/gtest.h>

#include "engine/downloader/downloader.h"
#include "test/downloader/test_fakes.h"

namespace vusk::downloader {
namespace {

using testing::EngineParts;
using testing::Storage;

// An outside answer is bounded: a file list past the listing cap, or one that never ends, fails
// the call with its size named; an error answer is quoted by a short prefix only.
TEST(BackendCalls, FileListAnswersAreBounded) {
  struct Case {
    const char* name;
    test::Response answer;
    int64_t wantCode;
    std::string wantText;
  };
  const std::string huge(33 << 20, ' ');
  const Case cases[] = {
      {"longer than a listing", test::Response(200, huge), 0x20012, "is larger than 33554432 bytes"},
      {"endless", test::Response(200, std::string(64 * 1024, ' ')).Endless(), 0x20012,
       "is larger than 33554432 bytes"},
      {"long error", test::Response(404, "<html>" + std::string(20 << 20, 'e')), 0,
       "invalid backend response: <html>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Storage storage;
    storage.server.Route("GET", "/v1/packages/pkg/files", c.answer);
    EngineParts parts(storage);
    auto got = parts.Engine()->GetDownloadFiles(base::Background(), "pkg", "tok");
    ASSERT_NE(got.err, nullptr);
    if (c.wantCode != 0) {
      EXPECT_EQ(got.err->Code(), c.wantCode) << got.err->Message();
    }
    EXPECT_NE(got.err->Message().find(c.wantText), std::string::npos) << got.err->Message().substr(0, 200);
    EXPECT_LT(got.err->Message().size(), 1024u);
  }
}

}  // namespace
}  // namespace vusk::downloader
