#include "pkg/errors/url_error.h"

#include <gtest/gtest.h>

namespace vusk::errors {
namespace {

TEST(RequestFailure, TextLeavesOutSecretsOfTheURL) {
  auto f = NewRequestFailure(
      "PUT", "https://user:pw@bucket.example/key?X-Signature=abc#frag",
      std::make_shared<TransportFailure>(TransportFailure::Facts{.text = "Failed sending data to the peer"}));
  EXPECT_EQ(f->URL(), "https://bucket.example/key");
  EXPECT_EQ(f->Message(), "PUT \"https://bucket.example/key\": Failed sending data to the peer");
  EXPECT_EQ(RedactURL("http://h:1?q"), "http://h:1");
  EXPECT_EQ(RedactURL("/relative/p?x=1"), "/relative/p");
}

}  // namespace
}  // namespace vusk::errors
