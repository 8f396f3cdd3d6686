// The storage fault proxy does each fault it counts, so a scenario that survives it has met them.
#include "e2e/fault_proxy.h"

#include <gtest/gtest.h>

#include "e2e/http_call.h"

namespace vusk::e2e {
namespace {

// Sends one request per table row through a proxy whose chosen fault has a rate of 1, and checks
// the client's answer, what reached storage, the log entry and the counter against the row. A roll
// is always below 1, so the fault is certain whatever the seed. Storage and proxy are new for each
// row, so the counts belong to that row's request alone.
TEST(FaultProxy, InjectsEachFaultAndKeepsEachChunk) {
  const std::string stored(1000, 'x');
  struct Case {
    const char* name;
    FaultProxy::Rates rates;
    std::string method, query;
    HeaderList headers;
    int status;            // what the client gets; 0 when the exchange broke
    size_t bodySize;       // the client's answer body (GET) or what storage got (PUT)
    size_t upstreamCalls;  // requests that reached storage
    std::string fault, chunk;
  };
  // Storage ignores the Range header and answers all 1000 bytes, so in the first row the range
  // only shows up as the logged chunk.
  const Case cases[] = {
      {"passed", {}, "GET", "", {{"Range", "bytes=10-19"}}, 200, 1000, 1, "", "bytes=10-19"},
      {"refused", {.status = 1}, "PUT", "?partNumber=3&uploadId=u", {}, 0, 0, 0, "5xx", "part 3"},
      {"upload reset",
       {.reset = 1},
       "PUT",
       "?comp=block&blockid=Yg%3D%3D",
       {},
       0,
       0,
       0,
       "reset",
       "block Yg%3D%3D"},
      {"read reset", {.reset = 1}, "GET", "", {}, 0, 0, 1, "reset", ""},
      {"read truncated", {.truncate = 1}, "GET", "", {}, 200, 500, 1, "truncate", ""},
      {"upload shortened", {.truncate = 1}, "PUT", "?partNumber=1", {}, 200, 500, 1, "truncate", "part 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::Server storage;
    storage.Fallback([&](const test::Request&) { return test::Response(200, stored); });
    // The seed settles only whether a refusal is 500 or 503. shortenUploads matters to the last
    // row, whose upload would otherwise pass whole.
    auto [proxy, why] = FaultProxy::Start(
        {.upstream = storage.BaseURL(), .seed = 7, .rates = c.rates, .shortenUploads = true});
    ASSERT_NE(proxy, nullptr) << why;
    const HttpAnswer got = Send({.method = c.method,
                                 .url = proxy->URL() + "/bucket/key" + c.query,
                                 .headers = c.headers,
                                 .body = c.method == "PUT" ? stored : ""});
    // Tested first because the refused row also has status 0, though its client does get an
    // answer.
    if (c.fault == "5xx") {
      EXPECT_TRUE(got.status == 500 || got.status == 503) << got.status;
    } else if (c.status == 0) {
      EXPECT_FALSE(got.error.empty()) << "an answer came whole: " << got.status;
    } else {
      EXPECT_EQ(got.status, c.status) << got.error;
    }
    const auto reached = storage.Requests();
    ASSERT_EQ(reached.size(), c.upstreamCalls);
    if (c.status != 0) {
      // Indexing reached[0] is sound here: the rows with a status expect one upstream call,
      // asserted above.
      EXPECT_EQ(c.method == "PUT" ? reached[0].body.size() : got.body.size(), c.bodySize);
    }
    const auto log = proxy->Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].chunk, c.chunk);
    EXPECT_EQ(log[0].fault.empty() ? "" : log[0].fault.starts_with("50") ? "5xx" : log[0].fault, c.fault);
    EXPECT_EQ(proxy->Injected(), c.fault.empty() ? 0 : 1);
    // The shortened upload is answered 200 and still is not delivered, since storage got 500 of
    // its 1000 bytes.
    EXPECT_EQ(log[0].Delivered(), c.fault.empty());
  }
}

}  // namespace
}  // namespace vusk::e2e
