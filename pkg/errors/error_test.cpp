#include "pkg/errors/error.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "pkg/errors/kinds.h"
#include "pkg/errors/stderr_logger.h"

namespace vusk::errors {
namespace {

TEST(ErrorJSON, MarshalKeepsKeyOrderAndEscapes) {
  EXPECT_EQ(MarshalJSON(ErrNilSession), R"({"error":"session is nil","code":262146})");
  EXPECT_EQ(MarshalJSON(nullptr), "null");
  EXPECT_EQ(New("a \"q\" <b> & \\ \n\x01 \xe2\x80\xa8 \xff é", -7)->MarshalJSON(),
            R"({"error":"a \"q\" \u003cb\u003e \u0026 \\ \n\u0001 \u2028 \ufffd é","code":-7})");
}

TEST(ErrorJSON, UnmarshalReadsTextAndCode) {
  ErrorPtr e;
  ASSERT_EQ(UnmarshalJSON(R"({"error":"x","code":196643})", e), nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Message(), "x");
  EXPECT_EQ(e->Code(), 0x30023);
  EXPECT_EQ(UnmarshalJSON(MarshalJSON(ErrNilSession), e), nullptr);
  EXPECT_EQ(e->Message(), "session is nil");
  EXPECT_NE(e, ErrNilSession) << "a read error is a new value, not the predefined one";
}

TEST(ErrorJSON, InvalidInputLeavesTargetUnchanged) {
  const ErrorPtr before = New("kept", 5);
  for (std::string_view bad : {"{", "[1]", R"({"error":1})", R"({"code":"x"})", R"({"code":1.5})", "nope"}) {
    ErrorPtr e = before;
    EXPECT_NE(UnmarshalJSON(bad, e), nullptr) << bad;
    EXPECT_EQ(e, before) << bad;
  }
}

TEST(StderrLogger, WritesOneJSONLinePerError) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  StderrLogger logger(fds[1]);
  EXPECT_EQ(logger.LogError(nullptr), nullptr);
  EXPECT_EQ(logger.LogError(ErrNilSession), nullptr);
  ::close(fds[1]);
  std::string got;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  EXPECT_EQ(got, "{\"error\":\"session is nil\",\"code\":262146}\n");

  EXPECT_NE(StderrLogger(-1).LogError(ErrNoop), nullptr) << "a failed write is reported";
}

TEST(Error, PredefinedValuesAreTellApartByIdentity) {
  EXPECT_EQ(ErrFatalUploadError->Code(), ErrUploadInProgress->Code());
  EXPECT_NE(ErrFatalUploadError, ErrUploadInProgress);
  EXPECT_EQ(ErrContextCancelled->Message(), "context canceled");
  EXPECT_EQ(ErrContextCancelled->Code(), 0x40001);
  EXPECT_TRUE(base::Is(ErrContextCancelled, base::Canceled()));
  const ErrorPtr wrapped = New(base::WrapFailure("GET x: not found", ErrDatabaseNotFound), 0x30010);
  EXPECT_TRUE(base::Is(wrapped, ErrDatabaseNotFound));
  EXPECT_FALSE(base::Is(wrapped, New("no results in database", 0x30020)));
}

TEST(Error, IsErrorUnretriable) {
  EXPECT_TRUE(IsErrorUnretriable(ErrUploadContainsNoItems));
  EXPECT_TRUE(IsErrorUnretriable(New("other text", 0x40058)));
  EXPECT_FALSE(IsErrorUnretriable(ErrFatalUploadError));
  EXPECT_FALSE(IsErrorUnretriable(nullptr));
}

TEST(HTTPToBackendCode, ReadsDecimalDigitsAsHex) {
  const std::pair<int64_t, int64_t> cases[] = {
      {404, 0x50404}, {500, 0x50500}, {502, 0x50502}, {418, 0x50418}, {200, 0x50200},
      {0, 0x50000},   {5, 0x50005},   {10, 0x50010},  {999, 0x50999}, {1000, 0x51000},
  };
  for (auto [status, want] : cases) EXPECT_EQ(HTTPToBackendCode(status), want) << status;
  EXPECT_EQ(HTTPToBackendCode(404), 328708);
}

TEST(MessageKinds, PlainMessagesStayAndArgumentsFill) {
  auto plain = NewDiskError("disk 100% full {}");
  EXPECT_EQ(plain->Message(), "disk 100% full {}");
  auto filled = NewNetworkError("PUT chunk {}: {}", 3, base::NewFailure("reset"));
  EXPECT_EQ(filled->Message(), "PUT chunk 3: reset");
  const FailurePtr chain =
      New(base::WrapFailure("upload: forbidden", NewNetworkForbiddenError("403")), 0x50403);
  EXPECT_NE(base::As<NetworkForbiddenError>(chain), nullptr);
  EXPECT_EQ(base::As<NetworkError>(chain), nullptr);
  EXPECT_EQ(base::As<DiskError>(FailurePtr(plain)), plain);
}

TEST(MessageKinds, ContextAndPlainText) {
  const FailurePtr ctx = std::make_shared<ContextError>();
  EXPECT_EQ(ctx->Message(), "context canceled");
  EXPECT_TRUE(base::Is(ctx, base::Canceled()));

  auto proxy =
      NewPlainTextError("proxyconnect tcp: ", [](std::string_view message, std::string_view partial) {
        return message.find(partial) != std::string_view::npos;
      });
  EXPECT_EQ(proxy->Message(), "proxyconnect tcp: ");
  EXPECT_TRUE(proxy->Matches("Get \"x\": proxyconnect tcp: dial failed"));
  EXPECT_FALSE(proxy->Matches("proxyconnect udp"));
}

}  // namespace
}  // namespace vusk::errors
