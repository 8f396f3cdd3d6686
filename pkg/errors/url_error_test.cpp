/*
 * Checks that quoted bodies and request failures lose their URL secrets while the surrounding text
 * stays as it was.
 */
#include "pkg/errors/url_error.h"

#include <gtest/gtest.h>

namespace vusk::errors {
namespace {

TEST(QuotedBody, KeepsAShortPrefixWithoutSignedQueries) {
  const struct {
    std::string body, want;
  } cases[] = {
      {"plain refusal", "plain refusal"},
      {R"({"url":"https://s3.example/b/k?X-Amz-Signature=abc","m":"x"})",
       R"({"url":"https://s3.example/b/k","m":"x"})"},
      {std::string(20 << 20, 'e'), std::string(120, 'e') + "..."},
      {"see http://h/p?sig=1 and " + std::string(200, 'z'),
       "see http://h/p and " + std::string(101, 'z') + "..."},
  };
  // The label is cut to 80 bytes because one body is 20 MiB long.
  for (const auto& c : cases) EXPECT_EQ(QuotedBody(c.body), c.want) << c.body.substr(0, 80);
}

TEST(RequestFailure, TextLeavesOutSecretsOfTheURL) {
  auto f = NewRequestFailure(
      "PUT", "https://user:pw@bucket.example/key?X-Signature=abc#frag",
      std::make_shared<TransportFailure>(TransportFailure::Facts{.text = "Failed sending data to the peer"}));
  EXPECT_EQ(f->URL(), "https://bucket.example/key");
  EXPECT_EQ(f->Message(), "PUT \"https://bucket.example/key\": Failed sending data to the peer");
  EXPECT_EQ(RedactURL("http://h:1?q"), "http://h:1");
  // Without "://" the authority is empty and only the query goes.
  EXPECT_EQ(RedactURL("/relative/p?x=1"), "/relative/p");
}

}  // namespace
}  // namespace vusk::errors
