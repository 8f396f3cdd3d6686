/*
 * Runs the manager against a local test server with prepared answers and checks results mostly by
 * counting the requests that arrive. One test covers the renewal margin of the package token on a
 * fake clock; the other follows one download through batch fetch, single fetches, refresh, an
 * empty address and removal.
 */
#include "engine/downloader/blueprint_manager.h"

#include <gtest/gtest.h>

#include "engine/downloader/errors.h"
#include "net/transport/transport.h"
#include "pkg/jwt/test_token.h"
#include "test/downloader/test_fakes.h"

namespace vusk::downloader {
namespace {

// Expires in 2100.
constexpr const char* kFreshToken = "eyJhbGciOiJub25lIn0.eyJleHAiOjQxMDI0NDQ4MDB9.c2ln";

// Member order matters: the manager's initializer reads clock, server and progress, so they must
// be declared before it. A null clock makes the manager use the machine's, and a pageLimit of 2
// lets three files overflow a batch.
struct Backend {
  base::TimeSourcePtr clock{};
  test::Server server{};
  std::shared_ptr<testing::FakeProgressManager> progress = std::make_shared<testing::FakeProgressManager>();
  DefaultDownloadBlueprintManager manager{BlueprintManagerParams{
      .ctx = base::Background(),
      .logger = std::make_shared<logging::RecordingLogger>(),
      .apiRequestManager = std::make_shared<testing::ThreadWorkManager>(),
      .progressManager = progress,
      .vuskClient = client::New(client::NewTransportForURL(server.BaseURL())),
      .apiHTTPClient = std::make_shared<const transport::Client>(transport::NewHTTPTransport({}), false),
      .pageLimit = 2,
      .clock = clock,
  }};
};

transfer::DownloadPtr Download() {
  transfer::DownloadParams p;
  p.id = "download-1";
  p.packageID = "pkg";
  p.linkID = "link";
  p.linkSecret = "sec";
  return transfer::newDownload(std::move(p));
}

// The token's expiry is read against the engine's clock, with a minute to spare.
TEST(DefaultDownloadBlueprintManager, ATokenIsRenewedAMinuteBeforeItExpiresOnTheEnginesClock) {
  auto clock = std::make_shared<base::FakeTimeSource>();
  const int64_t now = clock->WallNow().UnixSeconds();
  // The two cases sit one second either side of the 60-second margin: 59 seconds left means a
  // renewal, 61 means none. A new Backend per case starts the request count at zero.
  for (const auto& [expiresIn, renewed] : std::vector<std::pair<int64_t, bool>>{{59, true}, {61, false}}) {
    Backend b{.clock = clock};
    b.server.Route("GET", "/v1/links/link",
                   test::Response(200, std::string(R"({"package_token":")") + kFreshToken + "\"}"));
    auto download = Download();
    const std::string token = jwt::testing::TokenExpiringAt(now + expiresIn);
    download->SetPackageToken(token);
    // No AddDownload is needed, since the token lookup does not touch the cache.
    auto [got, err] = b.manager.getPackageToken(base::Background(), download);
    ASSERT_EQ(err, nullptr) << base::Message(err);
    EXPECT_EQ(got, renewed ? kFreshToken : token) << expiresIn;
    EXPECT_EQ(b.server.Requests().size(), renewed ? 1u : 0u) << expiresIn;
  }
}

TEST(DefaultDownloadBlueprintManager, BatchesSingleFetchesAndTokenRenewal) {
  Backend b;
  b.server.Route("GET", "/v1/links/link",
                 test::Response(200, std::string(R"({"package_token":")") + kFreshToken + "\"}"));
  // The header check proves that the batch is sent with the renewed token. The answer names only
  // file a although two are asked for, so b gets no address from it.
  b.server.Route("GET", "/v1.1/packages/pkg/files/batch/download", [](const test::Request& r) {
    EXPECT_EQ(r.Header("X-Package-Token"), kFreshToken);
    return test::Response(200, R"({"records":[{"id":"a","url":"http://s/a","manifest":"http://m/a"}]})");
  });
  b.server.Route("GET", "/v1/packages/pkg/files/c/download", test::Response(200, R"({"url":"http://s/c"})"));
  b.server.Route("GET", "/v1/packages/pkg/files/c", test::Response(200, R"({"manifest":"http://m/c"})"));
  // An empty address in a successful answer leads to the unavailable error checked for file d
  // below.
  b.server.Route("GET", "/v1/packages/pkg/files/d/download", test::Response(200, R"({"url":""})"));

  auto download = Download();
  auto ctx = base::Background();
  // Before AddDownload there is no cache, so the call fails without a request.
  auto [missing, notFound] = b.manager.GetStorageURL(ctx, download, "a");
  EXPECT_EQ(notFound, downloadNotFound);

  ASSERT_EQ(b.manager.AddDownload(download), nullptr);
  // With a page of two and IDs taken in sorted order, c is left out of the first batch.
  for (const char* id : {"a", "b", "c"}) {
    EXPECT_EQ(b.manager.AddItem(download, transfer::NewItem(id, "", id, id, transfer::State::kPaused,
                                                            base::Time(), "file", 1)),
              nullptr);
  }
  // One batch of at most two pending files per call; the token is renewed first and stored.
  ASSERT_EQ(b.manager.FetchPendingFiles(ctx, download), nullptr);
  EXPECT_EQ(download->PackageToken(), kFreshToken);
  auto batches = 0;
  for (const auto& r : b.server.Requests()) {
    if (r.path == "/v1.1/packages/pkg/files/batch/download") {
      ++batches;
      // The comma between the IDs may arrive percent-encoded or plain; both are accepted.
      EXPECT_EQ(r.target.find("file_ids=a%2Cb") != std::string::npos ||
                    r.target.find("file_ids=a,b") != std::string::npos,
                true)
          << r.target;
    }
  }
  EXPECT_EQ(batches, 1);

  auto [a, aErr] = b.manager.GetStorageURL(ctx, download, "a");
  EXPECT_EQ(aErr, nullptr);
  EXPECT_EQ(a, "http://s/a");
  // The batch filled both addresses of a, and the server has no single-file route for it, so this
  // must come from the cache.
  auto [am, amErr] = b.manager.GetManifestURL(ctx, download, "a");
  EXPECT_EQ(am, "http://m/a");
  const size_t before = b.server.RequestCount();
  // Not in the batch answer: fetched alone, then cached.
  auto [c, cErr] = b.manager.GetStorageURL(ctx, download, "c");
  ASSERT_EQ(cErr, nullptr) << cErr->Message();
  EXPECT_EQ(c, "http://s/c");
  EXPECT_EQ(b.manager.GetManifestURL(ctx, download, "c").value, "http://m/c");
  EXPECT_EQ(b.manager.GetStorageURL(ctx, download, "c").value, "http://s/c");
  // Three lookups cost two requests: storage and manifest are fetched separately, and the repeated
  // storage lookup is served from the cache.
  EXPECT_EQ(b.server.RequestCount(), before + 2);
  // A refresh drops the cached address: the next one is asked for again.
  b.manager.RefreshItem(download, "c");
  EXPECT_EQ(b.manager.GetStorageURL(ctx, download, "c").value, "http://s/c");
  EXPECT_EQ(b.server.RequestCount(), before + 3);

  // File d was never added as an item; the download's cache is enough for a single request.
  auto [d, dErr] = b.manager.GetStorageURL(ctx, download, "d");
  ASSERT_NE(dErr, nullptr);
  EXPECT_EQ(dErr->Code(), 0x40022);
  EXPECT_EQ(dErr->Message(), "blueprint URL unavailable for file d");

  // The renewed token served every later request.
  int renewals = 0;
  for (const auto& r : b.server.Requests()) renewals += r.path == "/v1/links/link" ? 1 : 0;
  EXPECT_EQ(renewals, 1);

  b.manager.RemoveDownload(download);
  // One removal matches the one AddDownload, so the count reaches zero and even the cached address
  // of a is gone.
  EXPECT_EQ(b.manager.GetStorageURL(ctx, download, "a").err, downloadNotFound);
}

}  // namespace
}  // namespace vusk::downloader
