/*
 * Calls the shares facade against a test server with prepared JSON routes, and checks both sides:
 * the parsed answers, statuses and codes, and the requests that reached the server. A test sets
 * its routes first, makes a call, and then looks at the newest request through Last, so that check
 * has to come before the next call. The cases cover link reads, portal lookups, paged listings and
 * package calls, including refusals made without a request.
 */
#include <gtest/gtest.h>

#include "service/test_fixture.h"

namespace vusk::service {
namespace {

using testing::JSON;

class LinksPortalsTest : public testing::ServiceFixture {
 protected:
  // Needs at least one recorded request, since back() on an empty list is undefined.
  test::Request Last() { return server_.Requests().back(); }
};

TEST_F(LinksPortalsTest, LinkReadsAndTheirRefusals) {
  server_.Route("GET", "/v1/links/ok", JSON(200, R"({"id":"ok","package_id":"P"})"));
  server_.Route("GET", "/v1/links/processed", JSON(203, R"({"id":"processed"})"));
  // The password is present but empty here, unlike the nullopt further down; the header checks
  // depend on that difference.
  auto [link, refusal] = shares_->GetLink(Ctx(), "ok", "", std::string());
  ASSERT_EQ(refusal.err, nullptr);
  EXPECT_EQ(link.status, 200);
  EXPECT_EQ(link.value.PackageID, "P");
  // No secret, no query; an empty password is still sent.
  EXPECT_EQ(Last().target, "/v1/links/ok");
  EXPECT_TRUE(Last().HasHeader("X-Link-Password"));
  EXPECT_EQ(shares_->GetLink(Ctx(), "processed", "", std::nullopt).value.status, 203);
  EXPECT_FALSE(Last().HasHeader("X-Link-Password"));

  struct Case {
    const char* errorsJSON;
    int64_t code;
  };
  // The first four keys each have a code of their own. The last two cases fall back to the code of
  // the status: one has its known key in second place, the other has no entry at all.
  const Case cases[] = {
      {R"([{"code":"link_disabled","type":"api_error"}])", 0x5006},
      {R"([{"code":"link_access_limit_exceeded"}])", 0x5004},
      {R"([{"code":"auth_locked_attempts"}])", 0x5005},
      {R"([{"code":"package_not_finalized"}])", 0x5007},
      {R"([{"code":"other"},{"code":"link_disabled"}])", 0x50403},
      {R"([])", 0x50403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errorsJSON);
    server_.Route("GET", "/v1/links/refused",
                  JSON(403, std::string(R"({"code":403,"message":"nope","errors":)") + c.errorsJSON + "}"));
    auto [l, eRefusal] = shares_->GetLink(Ctx(), "refused", "s3cr3t-value", std::string("pw-value"));
    ASSERT_NE(eRefusal.err, nullptr);
    // The finer code leaves the status alone: it is 403 in all the cases, and so is the text with
    // its prefix.
    EXPECT_EQ(eRefusal.status, 403);
    EXPECT_EQ(eRefusal.err->Code(), c.code);
    EXPECT_EQ(eRefusal.err->Message(), "get package link: nope");
  }
  // The password and the secret reach no log line.
  for (const auto& entry : logger_->Entries()) {
    EXPECT_EQ(entry.message.find("pw-value"), std::string::npos) << entry.message;
    EXPECT_EQ(entry.message.find("s3cr3t-value"), std::string::npos) << entry.message;
  }
}

TEST_F(LinksPortalsTest, PortalsByIDSubdomainAndTeam) {
  server_.Route("GET", "/v1/portals/locked", JSON(401, R"({"code":401,"message":"access code required"})"));
  server_.Route("GET", "/v1/portals/open", JSON(200, R"({"id":"open","name":"Open","subdomain":"op",
      "message":"hi","form_data_required":true,
      "custom_fields":[{"name":"f","type":"short_text","visibility":"required","options":["a"],"position":2}]})"));
  server_.Route("GET", "/v1/subdomains/portals/lk",
                JSON(200, R"({"id":"locked","name":"Locked","subdomain":"lk","message":"m",
                              "branding":{"logo_url":"L","primary_color":"#fff"}})"));

  auto [byID, refusal] = shares_->GetPortalInfoByID(Ctx(), "locked", std::nullopt);
  // The route answers 401, yet there is no refusal: a portal asking for its access code is a valid
  // answer. It carries the requested ID and the flag, with the name left empty.
  ASSERT_EQ(refusal, errors::Refusal{});
  EXPECT_TRUE(byID.AccessCodeRequired);
  EXPECT_EQ(byID.ID, "locked");
  EXPECT_TRUE(byID.Name.empty());
  EXPECT_EQ(Last().Header("X-Access-Code"), "");
  // Header() gives an empty text here, so this second check is what proves that the header was
  // sent at all.
  EXPECT_TRUE(Last().HasHeader("X-Access-Code"));

  auto [open, orefusal] = shares_->GetPortalInfoByID(Ctx(), "open", std::string("code"));
  ASSERT_EQ(orefusal, errors::Refusal{});
  EXPECT_EQ(Last().Header("X-Access-Code"), "code");
  EXPECT_EQ(open.Name, "Open");
  EXPECT_TRUE(open.FormDataRequired);
  // The route's "custom_fields" arrive as Metadata. The size is tested first because the next line
  // reads element 0.
  ASSERT_TRUE(open.Metadata && open.Metadata->size() == 1);
  EXPECT_EQ((*open.Metadata)[0]->Position, 2);
  EXPECT_TRUE(open.Branding.LogoURL.empty());

  auto [sub, srefusal] = shares_->GetPortalInfoBySubdomain(Ctx(), "lk", std::nullopt);
  ASSERT_EQ(srefusal, errors::Refusal{});
  EXPECT_EQ(sub.Name, "Locked");
  EXPECT_EQ(sub.Branding.LogoURL, "L");
  // The subdomain answer says nothing about an access code; it names the portal "locked", whose
  // own route answers 401.
  EXPECT_TRUE(sub.AccessCodeRequired);
  auto [portalID, idRefusal] = shares_->GetPortalIDBySubdomain(Ctx(), "lk");
  EXPECT_EQ(portalID, "locked");
  EXPECT_EQ(idRefusal, errors::Refusal{});

  // Counted before two calls that must be refused locally: an empty subdomain with 400, and a team
  // listing without a session with 401.
  const size_t before = server_.RequestCount();
  auto [empty, erefusal] = shares_->GetPortalInfoBySubdomain(Ctx(), "", std::nullopt);
  EXPECT_EQ(erefusal.status, 400);
  ASSERT_NE(erefusal.err, nullptr);
  EXPECT_EQ(erefusal.err->Code(), 0x10009);
  auto [teamPortals, trefusal] = shares_->GetPortalsByTeamID(Ctx(), "T1");
  EXPECT_EQ(trefusal.status, 401);
  EXPECT_EQ(trefusal.err, errors::ErrNilSession);
  EXPECT_EQ(server_.RequestCount(), before);  // nothing was sent

  // A wrong password is a failure of its own code.
  auto perr = shares_->ValidatePortalPassword(Ctx(), "locked", std::nullopt);
  // The same 401 that GetPortalInfoByID turns into a flag is a failure in this call.
  ASSERT_NE(perr, nullptr);
  EXPECT_EQ(perr->Code(), 0x50401);
  EXPECT_EQ(perr->Message(), "validate portal password: access code required");
}

TEST_F(LinksPortalsTest, ListingsAndPackageCalls) {
  server_.Route("GET", "/v1.1/teams/T1/inbox", JSON(200, R"({"metadata":{"total":1},"records":[]})"));
  // The first entry has no code and the second holds the multi-factor key, so the key must be
  // found beyond the first place.
  server_.Route(
      "GET", "/v1.1/portals/PO/packages",
      JSON(400, R"({"code":400,"message":"mfa","errors":[{"msg":"x"},{"code":"mfa_not_enabled"}]})"));
  server_.Route("POST", "/v1/packages/P/links", JSON(201, R"({"id":"new"})"));
  auto session = std::make_shared<session::APIKeySession>(server_.BaseURL(), "key");

  auto [inbox, err] =
      shares_->GetInboxPackages(Ctx(), "T1", std::vector<std::string>{"finalized"}, 2,
                                base::Time::Date(2026, 1, 2, 3, 4, 5, 0, 0), std::nullopt, session);
  ASSERT_EQ(err, nullptr) << base::Message(err);
  // The filters that were set are the only ones in the query. The time is written with
  // milliseconds and a "Z", its colons percent-encoded, and the unset end time is absent.
  EXPECT_EQ(Last().target,
            "/v1.1/teams/T1/inbox?created_at_start=2026-01-02T03%3A04%3A05.000Z&page=2&status=finalized");
  EXPECT_EQ(Last().Header("X-API-Key"), "key");

  auto [paged, perr] = shares_->GetPortalPackages(Ctx(), "PO", std::nullopt, std::nullopt, session);
  ASSERT_NE(perr, nullptr);
  // The code comes from the multi-factor entry and not from the 400, while the message is the
  // backend's own without a prefix.
  EXPECT_EQ(perr->Code(), 0x500b);
  EXPECT_EQ(perr->Message(), "mfa");

  auto [link, lrefusal] = shares_->CreatePackageLink(Ctx(), "P", "tok", nullptr);
  // A 201 counts as success, and the null link passed above is accepted.
  ASSERT_EQ(lrefusal, errors::Refusal{});  // created
  EXPECT_EQ(Last().Header("X-Package-Token"), "tok");

  // No route was set for this package, so the 404 is the server's answer to an unknown path.
  auto [files, frefusal] = shares_->GetPackageFiles(Ctx(), "missing", "tok");
  EXPECT_EQ(frefusal.status, 404);
  ASSERT_NE(frefusal.err, nullptr);
  EXPECT_EQ(frefusal.err->Code(), 0x50404);
}

}  // namespace
}  // namespace vusk::service
