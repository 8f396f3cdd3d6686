/*
 * Checks how backend failures become a status, a code and a text. Small builders make the three
 * kinds of failure: a backend answer, a refused connection and a plain error. A table then runs
 * them through the mappings of different operations, and a last test checks that the original
 * failure can still be found in the result.
 */
#include "service/errors.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "client/core/runtime/runtime.h"
#include "client/teams/auth/auth.h"
#include "net/transport/curl/failure.h"
#include "pkg/errors/url_error.h"
#include "pkg/logging/recording_logger.h"

namespace vusk::service {
namespace {

using client::records::CloudError;
using client::records::CloudErrorItem;

// Passing nullopt gives an entry that is present but has no code, unlike an entry that is itself
// nullopt.
CloudErrorItem item(std::optional<std::string> code) { return {.Code = std::move(code), .Msg = "m"}; }

// The body's own code is 7, which no case expects, so a mapping that passed it on would fail the
// table.
base::FailurePtr defaultAnswer(int status, std::optional<std::string> message, CloudErrorItems errs = {}) {
  CloudError body{.Code = 7, .Errors = std::move(errs), .Message = std::move(message)};
  return std::make_shared<client::runtime::Default<client::auth::kAuthenticate>>(status, std::move(body));
}

// The address carries a user, a password and a query on purpose; the expected text in the table
// has none of them.
base::FailurePtr refused() {
  return errors::NewRequestFailure(
      "Get", "http://user:pw@127.0.0.1:1/v1/teams/t1/tags?secret=s3cr3t&token=abc",
      transport::curl::NewFailure(CURLE_COULDNT_CONNECT, ECONNREFUSED, "Failed to connect"));
}

TEST(MFATests, MatchWholeCodesAndSkipEntriesWithoutOne) {
  // Both kinds of entry without a code come first, then a longer code that merely starts with the
  // wanted one. The match has to get past all three.
  CloudErrorItems errs = {std::nullopt, item(std::nullopt), item("mfa_not_enabled_x"),
                          item("mfa_not_enabled")};
  EXPECT_TRUE(mfaNotEnabledError(errs));
  EXPECT_FALSE(mfaAuthenticationRequiredError(errs));
  // Codes are compared with their case.
  EXPECT_FALSE(mfaNotEnabledError({item("MFA_NOT_ENABLED")}));
  EXPECT_TRUE(mfaAuthenticationRequiredError({item("additional_auth_factor_required")}));
  EXPECT_FALSE(mfaAuthenticationRequiredError({}));
}

struct MappingCase {
  const char* name;
  base::FailurePtr failure;
  FailureMapping mapping;
  int status;
  int64_t code;
  std::string message;
};

// Each row is one failure under one operation's mapping. For example, a 404 under tags keeps its
// status, gets 0x50404 and puts "GET team tags: " before the backend's message.
TEST(MapBackendFailure, Table) {
  const FailureMapping tags{.prefix = "GET team tags: ", .mfa = MFATest::kNotEnabled};
  const FailureMapping login{.prefix = "POST auth: ", .mfa = MFATest::kAuthenticationRequired};
  const FailureMapping teams{.prefix = "GET user teams: ",
                             .mfa = MFATest::kAuthenticationRequiredThenNotEnabled};
  const CloudErrorItems notEnabled = {item(std::nullopt), item("mfa_not_enabled")};
  const CloudErrorItems required = {item("additional_auth_factor_required")};
  // The not-enabled entry stands first here, so the expected 0x500A shows that the order of the
  // tests decides and not that of the list.
  const CloudErrorItems both = {item("mfa_not_enabled"), item("additional_auth_factor_required")};
  const std::string refusedText = "Get \"http://127.0.0.1:1/v1/teams/t1/tags\": Failed to connect";
  // Neither a backend answer nor a request failure, so it reaches the general case: 502 unless the
  // mapping sets another status, and the prefix only with prefixOther.
  const auto other = base::NewFailure("json: cannot read the answer");

  const MappingCase cases[] = {
      {"default answer", defaultAnswer(404, "team not found"), tags, 404, 0x50404,
       "GET team tags: team not found"},
      {"server failure", defaultAnswer(500, "boom"), login, 500, 0x50500, "POST auth: boom"},
      {"not enabled claimed", defaultAnswer(401, "mfa", notEnabled), tags, 403, 0x500B, "GET team tags: mfa"},
      {"not enabled ignored by log-in", defaultAnswer(401, "mfa", notEnabled), login, 401, 0x50401,
       "POST auth: mfa"},
      {"required ignored by team reads", defaultAnswer(400, "mfa", required), tags, 400, 0x50400,
       "GET team tags: mfa"},
      {"required wins over status", defaultAnswer(400, "second factor", required), login, 403, 0x500A,
       "POST auth: second factor"},
      {"both: required first", defaultAnswer(401, "x", both), teams, 403, 0x500A, "GET user teams: x"},
      {"both tests: not enabled second", defaultAnswer(401, "x", notEnabled), teams, 403, 0x500B,
       "GET user teams: x"},
      {"no message", defaultAnswer(418, std::nullopt), tags, 418, 0x50418,
       "GET team tags: backend answered status 418 without a message"},
      {"no prefix", defaultAnswer(404, "gone"), {}, 404, 0x50404, "gone"},
      {"refused connection", refused(), tags, 500, 0x20007, "GET team tags: " + refusedText},
      {"refused, no prefix", refused(), {}, 500, 0x20007, refusedText},
      {"refused without the URL step",
       refused(),
       {.prefix = "PUT resend: ", .urlStep = false},
       502,
       0x5001,
       refusedText},
      {"other failure", other, tags, 502, 0x5001, "json: cannot read the answer"},
      {"other failure, prefixed",
       other,
       {.prefix = "GET portal info by id: ", .prefixOther = true},
       502,
       0x5001,
       "GET portal info by id: json: cannot read the answer"},
      {"other failure, own status",
       other,
       {.prefix = "get package link: ", .otherStatus = 500},
       500,
       0x5001,
       "json: cannot read the answer"},
  };
  logging::RecordingLogger logger;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [status, err] = MapBackendFailure(c.failure, c.mapping, logger);
    EXPECT_EQ(status, c.status);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Code(), c.code);
    EXPECT_EQ(err->Message(), c.message);
    // Checked for every row, so no mapping may let the query's secret through into its text.
    EXPECT_EQ(err->Message().find("s3cr3t"), std::string::npos);
  }
}

// The prefix puts a new failure around the original. Callers that test for a certain failure or
// its type must still find it through that wrapping.
TEST(MapBackendFailure, KeepsTheCauseForIdentityTests) {
  logging::RecordingLogger logger;
  auto failure = refused();
  auto [status, err] = MapBackendFailure(failure, {.prefix = "GET user: "}, logger);
  EXPECT_TRUE(base::Is(err, failure));
  EXPECT_NE(base::As<errors::RequestFailure>(err), nullptr);
}

}  // namespace
}  // namespace vusk::service
