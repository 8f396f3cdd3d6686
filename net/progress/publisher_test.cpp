/*
 * Runs the publisher against a test HTTP server and checks both the request it sends and the
 * failure texts it returns. The fixture points the process-wide origin at the server before a
 * publisher is made, since a client copies the origin at construction. One test covers the wire
 * format and client reuse, the other refusals, broken transport and stats that cannot be written.
 */
#include "net/progress/publisher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test/http_server.h"

namespace vusk::progress {
namespace {

class PubNubPublisher : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = PubNubOrigin();
    SetPubNubOrigin(server_.BaseURL());
  }
  // The origin outlives the fixture, so it is put back for the tests that run later in the
  // process.
  void TearDown() override { SetPubNubOrigin(saved_); }

  test::Server server_;
  std::string saved_;
};

TEST_F(PubNubPublisher, PublishesTheStatsOnTheChannel) {
  // SetUp read this before overriding the origin, so it is the built-in default.
  EXPECT_EQ(saved_, "https://ps.pndsn.com");
  server_.Route("POST", "/publish/*", test::Response(200, R"([1,"Sent","17000000000000000"])"));
  auto pub = NewPubNubUploadProgressPublisher("id-1", "upload progress/1", "auth+key", "pub-c-1", "sub-c-1");
  ASSERT_EQ(pub->Publish({1048576, 52428800, 12.25f, 33554432.f}), nullptr);
  ASSERT_EQ(pub->Publish({}), nullptr);

  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The slash in the channel name must become %2F, or it would split the name into two path
  // segments.
  EXPECT_EQ(reqs[0].path, "/publish/pub-c-1/sub-c-1/0/upload%20progress%2F1/0");
  std::string query = reqs[0].target.substr(reqs[0].path.size());
  // The UUID is random, so only the text up to its fixed prefix is compared.
  EXPECT_EQ(query.rfind("?auth=auth%2Bkey&uuid=pn-", 0), 0u) << query;
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].body, R"({"completed":1048576,"total":52428800,"eta":12.25,"speed_bps":33554432})");
  EXPECT_EQ(reqs[1].body, R"({"completed":0,"total":0,"eta":0,"speed_bps":0})");
  // Equal queries show that the UUID is drawn once per client and not once per call.
  EXPECT_EQ(reqs[0].target.substr(reqs[0].path.size()),
            reqs[1].target.substr(reqs[1].path.size()));  // one client
  EXPECT_EQ(reqs[0].connection, reqs[1].connection);

  // The factory returns the Publisher interface, which has neither ID nor Destroy.
  auto* concrete = dynamic_cast<PubNubUploadProgressPublisher*>(pub.get());
  ASSERT_NE(concrete, nullptr);
  EXPECT_EQ(concrete->ID, "id-1");
  concrete->Destroy();
  EXPECT_NE(pub->Publish({}), nullptr);
  EXPECT_EQ(server_.RequestCount(), 2u);
}

TEST_F(PubNubPublisher, ReportsRefusalsWithoutTheKeys) {
  struct Case {
    test::Response answer;
    std::string message;
  } cases[] = {
      {test::Response(403, R"({"message":"Forbidden","error":true,"status":403})"),
       "pubnub publish failed: status 403: Forbidden"},
      {test::Response(400, R"([0,"Invalid Key","0"])"), "pubnub publish failed: status 400: Invalid Key"},
      {test::Response(200, R"([0,"Message Too Large","0"])"), "pubnub publish failed: Message Too Large"},
      {test::Response(200, std::string(4096, ' ')).Endless(),
       "pubnub publish failed: answer larger than 65536 bytes"},
      {test::Response(200, "<html>"), "pubnub publish failed: unreadable answer"},
  };
  // The cases cover both shapes of refusal text, a refusal under status 200, an answer that passes
  // the size cap and one that is not JSON.
  for (const auto& c : cases) {
    server_.Route("POST", "/publish/*", c.answer);
    auto pub = NewPubNubUploadProgressPublisher("id", "ch", "secret-auth", "secret-pub", "secret-sub");
    EXPECT_EQ(base::Message(pub->Publish({})), c.message);
  }

  // A dropped connection gives the transport's failure, still without the address.
  server_.Route("POST", "/publish/*", test::Response(200, "[1]").DropAfter(0));
  auto pub = NewPubNubUploadProgressPublisher("id", "ch", "secret-auth", "secret-pub", "secret-sub");
  std::string text = base::Message(pub->Publish({}));
  // Only the prefix is fixed; the rest is libcurl's wording. All three keys contain "secret", so
  // one search covers them.
  EXPECT_EQ(text.rfind("pubnub publish failed: ", 0), 0u) << text;
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  // A value JSON cannot carry fails before anything is sent.
  size_t before = server_.RequestCount();
  EXPECT_NE(pub->Publish({0, 0, std::numeric_limits<float>::infinity(), 0}), nullptr);
  EXPECT_EQ(server_.RequestCount(), before);
}

}  // namespace
}  // namespace vusk::progress
