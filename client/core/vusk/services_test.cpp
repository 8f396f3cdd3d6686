// The service clients over the root client: golden requests of the operations the agent's own
// flows call and their edge cases (wire_test.cpp calls every operation).

#include <gtest/gtest.h>

#include <functional>

#include "client/core/vusk/vusk_client.h"
#include "net/transport/transport.h"
#include "pkg/jsonmodel/failure.h"
#include "pkg/jsonmodel/formats.h"
#include "test/http_server.h"

namespace vusk::client {
namespace {

using runtime::AuthHeaderWriter;

// GoogleTest builds a new fixture for each TEST_F, so the server, the client and the request
// counter start over there and nothing carries from one test to the next. A test puts an answer on
// the server, makes a call through cloud, and, where the request matters, takes it back with Next.
// The service calls accept a null record as well, which several cases use instead of Rec.
struct Services : ::testing::Test {
  // Must stay declared before cloud. Members are initialised in the order of declaration, and the
  // initialiser of cloud reads the server's base URL.
  test::Server server;
  VuskPtr cloud = New(NewTransportForURL(server.BaseURL()));
  transport::ClientPtr http =
      std::make_shared<const transport::Client>(transport::NewHTTPTransport({}), false);
  // The golden cases spell out these header names and values, for example "X-Package-Token: ptok",
  // so a change here has to be repeated in their key column. A case that needs another header
  // builds its own writer in the call.
  AuthHeaderWriter pkg{"X-Package-Token", "ptok"};
  AuthHeaderWriter user{"X-User-Token", "utok"};
  // The number of requests Next has handed out. It stays in step with the server only if a test
  // calls Next once for each request it sends, including those it does not want to look at. Tests
  // that never call Next may send as many as they like.
  size_t seen = 0;

  // A record as the agent's callers make it: their context and client, no time-out.
  template <class P>
  P Rec() {
    // A template because the parameter records share these three members without the helper
    // needing a common base type. The record is returned by value, so each case owns its copy and
    // may change the identifiers, filters and body freely.
    P p;
    p.Context = base::Background();
    p.HTTPClient = http;
    p.timeout = base::Duration::zero();
    return p;
  }
  // Raises the counter first and then waits until the server has received that many requests. The
  // first call makes seen 1 and returns all[0], the second makes it 2 and returns all[1]. Requests
  // are therefore handed out in order of arrival, and one that was sent but not collected would be
  // returned to the next caller in place of its own.
  test::Request Next() {
    EXPECT_TRUE(server.WaitForRequests(++seen));
    auto all = server.Requests();
    // If the wait failed, the index would lie past the end of the list. A blank request is
    // returned instead, so the test goes on to report the differing method, target or body. The
    // counter stays raised in that case.
    return all.size() < seen ? test::Request{} : all[seen - 1];
  }
};

// One golden exchange: the call (which also checks what the caller reads of the answer), the
// request it must send and the answer it gets.
struct Golden {
  // Goes into SCOPED_TRACE, so a failed check inside the shared loop says which case it belongs
  // to.
  std::string name;
  // Returns the failure of the call and leaves judging it to the loop, which expects none. The
  // checks on the payload sit behind a test of the answer pointer. If the call fails they are
  // skipped rather than reading through null, and the loop still reports the error.
  std::function<base::FailurePtr(Services&)> call;
  std::string method;
  std::string target;
  std::string key;  // "Name: value", or "" for none
  std::string body;
  // The loop adds a header to this member before it installs it, which is why the table of cases
  // is not const.
  test::Response answer;
};

// The zero date-time, which the backend's records write.
#define Z0 "0001-01-01T00:00:00.000Z"

// Each row is run against its own canned answer, and the comparison covers method, target, body
// and headers exactly. The target includes the query in its escaped form. A change to the order of
// keys, to the omission of unset fields or to the trailing newline of a body fails here.
TEST_F(Services, GoldenRequestsOfTheAgentsFlows) {
  // 09:30 with a zero offset. The inbox case shifts it to another offset to show how a local time
  // is written into a query.
  const base::Time march = base::Time::Date(2024, 3, 1, 9, 30, 0, 0, 0);
  Golden cases[] = {
      {"GetPackage",
       [](Services& s) {
         auto p = s.Rec<packages::GetPackageParams>();
         p.PackageID = "p1";
         auto [ok, err] = s.cloud->Packages->GetPackage(&p, s.pkg);
         if (ok) {
           EXPECT_EQ(ok->GetPayload()->State, "new");
         }
         return err;
       },
       "GET", "/v1/packages/p1", "X-Package-Token: ptok", "", test::Response(200, R"({"state":"new"})")},
      {"DeletePackage",
       [](Services& s) {
         auto p = s.Rec<packages::DeletePackageParams>();
         p.PackageID = "p1";
         auto [ok, err] = s.cloud->Packages->DeletePackage(&p, s.pkg);
         if (ok) {
           // A 204 has no payload to check, so its text is compared. The text carries the path
           // template with {packageId} in braces, not the "p1" that went out on the wire, and ends
           // in a space.
           EXPECT_EQ(ok->Error(), "[DELETE /v1/packages/{packageId}][204] deletePackageNoContent ");
         }
         return err;
       },
       "DELETE", "/v1/packages/p1", "X-Package-Token: ptok", "", test::Response(204)},
      {"FinalizePackage",
       [](Services& s) {
         auto p = s.Rec<packages::FinalizePackageParams>();
         p.PackageID = "p1";
         // Creates the package body, its list, one entry and the entry's record in one chain, then
         // sets just the path. The expected body shows what happens to the rest of the entry: the
         // unset name is written as null and the unset time as the zero date-time, and neither key
         // is left out.
         p.Package.emplace().EmptyDirectories.emplace().emplace_back().emplace().Path = "a/b";
         return s.cloud->Packages->FinalizePackage(&p, s.pkg).err;
       },
       "POST", "/v1/packages/p1/finalize", "X-Package-Token: ptok",
       "{\"empty_directories\":[{\"last_modified\":\"0001-01-01T00:00:00.000Z\",\"name\":null,\"path\":\"a/"
       "b\"}]}\n",
       test::Response(204)},
      {"CreateTeamPackage",
       [](Services& s) {
         auto p = s.Rec<team_packages::CreateTeamPackageParams>();
         p.TeamID = "t1";
         // Three fields are set, yet the body holds nine keys. The five date-times go out as the
         // zero date-time and the unset progress_channels as null. Further unset fields of the
         // record are dropped, as the portal package case shows, where no description is set and
         // no such key appears.
         auto& b = p.Package.emplace();
         b.Name = "n";
         b.Description = "d";
         b.Recipients = std::vector<std::string>{"a@b.c"};
         auto [ok, err] = s.cloud->TeamPackages->CreateTeamPackage(&p, s.user);
         if (ok) {
           EXPECT_EQ(ok->GetPayload()->ID, "pk");
           EXPECT_EQ(ok->GetPayload()->AccessToken, "at");
         }
         return err;
       },
       "POST", "/v1/teams/t1/packages", "X-User-Token: utok",
       "{\"created_at\":\"" Z0 "\",\"description\":\"d\",\"expiry\":\"" Z0
       "\",\"extra_storage_updated_at\":\"" Z0
       "\",\"name\":\"n\",\"progress_channels\":null,\"recipients\":[\"a@b.c\"],\"updated_at\":\"" Z0
       "\",\"usage_updated_at\":\"" Z0 "\"}\n",
       test::Response(201, R"({"id":"pk","access_token":"at"})")},
      {"GetTeamPackage",
       [](Services& s) {
         auto p = s.Rec<team_packages::GetTeamPackageParams>();
         p.TeamID = "t1";
         p.PackageID = "p1";
         auto [ok, err] = s.cloud->TeamPackages->GetTeamPackage(&p, s.user);
         if (ok) {
           EXPECT_EQ(ok->GetPayload()->AccessToken, "fresh");
         }
         return err;
       },
       "GET", "/v1/teams/t1/packages/p1", "X-User-Token: utok", "",
       test::Response(200, R"({"access_token":"fresh"})")},
      {"GetPortals",
       [](Services& s) {
         auto p = s.Rec<team_portals::GetPortalsParams>();
         p.TeamID = "t1";
         auto [ok, err] = s.cloud->TeamPortals->GetPortals(&p, s.user);
         if (ok) {
           EXPECT_EQ(ok->GetPayload()->size(), 1u);
           EXPECT_EQ(ok->GetPayload()->at(0)->Subdomain.value_or(""), "sub");
         }
         return err;
       },
       "GET", "/v1/teams/t1/portals", "X-User-Token: utok", "",
       test::Response(200, R"([{"subdomain":"sub"}])")},
      {"GetTeamPortalPackagesPaged (inbox poll)",
       [&](Services& s) {
         // This lambda captures by reference, unlike its neighbours, because it reads march from
         // the test body. The call runs inside the same test, so the reference is still valid.
         auto p = s.Rec<team_portal_packages_paged::GetTeamPortalPackagesPagedParams>();
         p.TeamID = "t1";
         p.Status = std::vector<std::string>{"finalized"};
         p.Page = 2;
         // In(3600) keeps the instant and moves it to an offset of one hour, so 09:30 becomes
         // 10:30 at +01:00. In the query the colons turn into %3A and the plus into %2B. An
         // unescaped plus could be read as a space by the receiver. The keys come out in
         // alphabetical order, created_at_start, page, status, not in the order in which they are
         // set here.
         p.CreatedAtStart = march.In(3600);
         auto [ok, err] = s.cloud->TeamPortalPackagesPaged->GetTeamPortalPackagesPaged(&p, s.user);
         if (ok) {
           EXPECT_EQ(ok->GetPayload()->Records->at(0)->PortalName, "pn");
         }
         return err;
       },
       "GET",
       "/v1.1/teams/t1/inbox?created_at_start=2024-03-01T10%3A30%3A00.000%2B01%3A00&page=2&status=finalized",
       "X-User-Token: utok", "", test::Response(200, R"({"records":[{"portal_name":"pn"}]})")},
      {"GetPortalPackagesPaged (portal poll)",
       [](Services& s) {
         auto p = s.Rec<portal_packages_paged::GetPortalPackagesPagedParams>();
         p.PortalID = "po";
         p.Status = std::vector<std::string>{"finalized"};
         p.Page = 1;
         auto [ok, err] = s.cloud->PortalPackagesPaged->GetPortalPackagesPaged(&p, s.user);
         if (ok) {
           // An answer of [] still gives a list that can be dereferenced, here with size 0. An
           // answer without the key gives no list, which the test of the smaller edges checks on
           // the teamspace page.
           EXPECT_EQ(ok->GetPayload()->Records->size(), 0u);
         }
         return err;
       },
       "GET", "/v1.1/portals/po/packages?page=1&status=finalized", "X-User-Token: utok", "",
       test::Response(200, R"({"records":[]})")},
      {"DownloadFile",
       [](Services& s) {
         auto p = s.Rec<files::DownloadFileParams>();
         p.PackageID = "p1";
         p.FileID = "f1";
         auto [ok, err] = s.cloud->Files->DownloadFile(&p, s.pkg);
         if (ok) {
           EXPECT_EQ(ok->GetPayload()->URL, "https://storage/f1");
         }
         return err;
       },
       "GET", "/v1/packages/p1/files/f1/download", "X-Package-Token: ptok", "",
       test::Response(200, R"({"url":"https://storage/f1"})")},
      {"GetFile",
       [](Services& s) {
         auto p = s.Rec<files::GetFileParams>();
         p.PackageID = "p1";
         p.FileID = "f1";
         auto [ok, err] = s.cloud->Files->GetFile(&p, s.pkg);
         if (ok) {
           EXPECT_EQ(ok->GetPayload()->Manifest, "https://m");
           // The key virus_detected is present in the answer. The comparison is against true
           // itself, so a field left at its initial state would not pass.
           EXPECT_EQ(ok->GetPayload()->VirusDetected, true);
         }
         return err;
       },
       "GET", "/v1/packages/p1/files/f1", "X-Package-Token: ptok", "",
       test::Response(200, R"({"manifest":"https://m","virus_detected":true})")},
      {"GetFiles",
       [](Services& s) {
         auto p = s.Rec<files::GetFilesParams>();
         p.PackageID = "p1";
         auto [ok, err] = s.cloud->Files->GetFiles(&p, s.pkg);
         if (ok) {
           EXPECT_EQ(ok->GetPayload()->at(0)->Path, "a/b");
         }
         return err;
       },
       "GET", "/v1/packages/p1/files", "X-Package-Token: ptok", "",
       test::Response(200, R"([{"path":"a/b"}])")},
      {"DeleteFile",
       [](Services& s) {
         auto p = s.Rec<files::DeleteFileParams>();
         p.PackageID = "p1";
         p.FileID = "f1";
         // The answer to this call is a 204 given a body text, and the call still has to succeed,
         // so the body of a 204 must not be decoded.
         return s.cloud->Files->DeleteFile(&p, s.pkg).err;
       },
       "DELETE", "/v1/packages/p1/files/f1", "X-Package-Token: ptok", "", test::Response(204, "ignored")},
      {"DownloadFilesBatch",
       [](Services& s) {
         auto p = s.Rec<batch_packages::DownloadFilesBatchParams>();
         p.PackageID = "p1";
         // The identifiers are out of order on purpose. The target expects f3,f1,f2 with the
         // commas escaped as %2C, so the client must join them in the caller's order and must not
         // sort them.
         p.FileIds = std::vector<std::string>{"f3", "f1", "f2"};
         auto [ok, err] = s.cloud->BatchPackages->DownloadFilesBatch(&p, s.pkg);
         if (ok) {
           EXPECT_EQ(ok->GetPayload()->Records->at(0)->Manifest, "m");
         }
         return err;
       },
       "GET", "/v1.1/packages/p1/files/batch/download?file_ids=f3%2Cf1%2Cf2", "X-Package-Token: ptok", "",
       test::Response(200, R"({"records":[{"id":"f3","url":"u","manifest":"m"}]})")},
      {"GetLink",
       [](Services& s) {
         auto p = s.Rec<links::GetLinkParams>();
         p.LinkID = "l1";
         // The two credentials travel differently: the secret becomes a query value and the
         // password a header. The call takes no header writer, which is why the password is a
         // member of the record.
         p.Secret = "s3cr3t";
         p.XLinkPassword = "pw";
         auto [ok, processed, err] = s.cloud->Links->GetLink(&p);
         if (ok) {
           EXPECT_EQ(ok->GetPayload()->PackageToken, "pt");
         }
         // GetLink has two success answers, one for 200 and one for 203, and returns a pointer for
         // each. With a 200 the second must be null, which is checked even if the first is
         // missing.
         EXPECT_EQ(processed, nullptr);
         return err;
       },
       "GET", "/v1/links/l1?secret=s3cr3t", "X-Link-Password: pw", "",
       test::Response(200, R"({"package_token":"pt"})")},
      {"CreatePackageLink",
       [](Services& s) {
         auto p = s.Rec<links::CreatePackageLinkParams>();
         p.PackageID = "p1";
         p.Link.emplace().Email = "r@x.y";
         auto [ok, err] = s.cloud->Links->CreatePackageLink(&p, s.pkg);
         if (ok) {
           EXPECT_EQ(ok->GetPayload()->DownloadSecret, "ds");
         }
         return err;
       },
       "POST", "/v1/packages/p1/links", "X-Package-Token: ptok",
       "{\"accessed_at\":\"" Z0 "\",\"created_at\":\"" Z0 "\",\"email\":\"r@x.y\",\"expiry\":\"" Z0
       "\",\"selected_package_content_formats\":null,\"usage_updated_at\":\"" Z0 "\"}\n",
       test::Response(201, R"({"id":"l1","download_secret":"ds"})")},
      {"DeletePackageLink",
       [](Services& s) {
         auto p = s.Rec<links::DeletePackageLinkParams>();
         p.PackageID = "p1";
         p.LinkID = "l1";
         return s.cloud->Links->DeletePackageLink(&p, s.pkg).err;
       },
       "DELETE", "/v1/packages/p1/links/l1", "X-Package-Token: ptok", "", test::Response(204)},
      {"NotifyLinkDownloaded",
       [](Services& s) {
         auto p = s.Rec<links::NotifyLinkDownloadedParams>();
         p.LinkID = "l1";
         // Assigned without emplace, because this body is a plain member of its record and not an
         // optional one. It therefore goes out even when nothing in it is set, as {} in the edge
         // cases.
         p.NotifyDownloaded.Secret = "s";
         return s.cloud->Links->NotifyLinkDownloaded(&p).err;
       },
       "PUT", "/v1/links/l1/complete", "", "{\"secret\":\"s\"}\n", test::Response(204)},
      {"GetPortal",
       [](Services& s) {
         auto p = s.Rec<portals::GetPortalParams>();
         p.PortalID = "po";
         // A writer with an empty value still sends its header. The key column says
         // "X-Access-Code: " with nothing after the space, which the loop tells apart from a
         // header that is missing.
         auto [ok, err] = s.cloud->Portals->GetPortal(&p, AuthHeaderWriter{"X-Access-Code", ""});
         if (ok) {
           EXPECT_EQ(ok->GetPayload()->FormDataRequired, true);
         }
         return err;
       },
       "GET", "/v1/portals/po", "X-Access-Code: ", "", test::Response(200, R"({"form_data_required":true})")},
      {"GetPortalBySubdomain",
       [](Services& s) {
         auto p = s.Rec<subdomains::GetPortalBySubdomainParams>();
         p.Subdomain = "sub";
         auto [ok, err] = s.cloud->Subdomains->GetPortalBySubdomain(&p);
         if (ok) {
           EXPECT_EQ(ok->GetPayload()->ID, "po");
         }
         return err;
       },
       "GET", "/v1/subdomains/portals/sub", "", "", test::Response(200, R"({"id":"po"})")},
      {"CreatePortalFormResponse",
       [](Services& s) {
         auto p = s.Rec<portal_metadata::CreatePortalFormResponseParams>();
         p.PortalID = "po";
         // The form response is a map from field name to a record, so indexing with "title"
         // creates the entry. The body nests the text one level down, as {"title":{"value":"T"}}.
         p.FormResponse.emplace()["title"].Value = "T";
         auto [ok, err] =
             s.cloud->PortalMetadata->CreatePortalFormResponse(&p, AuthHeaderWriter{"X-Access-Code", "1"});
         if (ok) {
           EXPECT_EQ(ok->GetPayload()->ID, "fd");
         }
         return err;
       },
       "POST", "/v1/portals/po/form/responses", "X-Access-Code: 1", "{\"title\":{\"value\":\"T\"}}\n",
       test::Response(201, R"({"id":"fd"})")},
      {"CreatePortalPackage",
       [](Services& s) {
         auto p = s.Rec<portal_packages::CreatePortalPackageParams>();
         p.PortalID = "po";
         auto& b = p.Package.emplace();
         // Compared with the team package, neither a description nor an expiry is set, and neither
         // key is in the expected body. The four remaining date-times are still written as the
         // zero date-time.
         b.Name = "n";
         b.FormDataID = "fd";
         auto [ok, err] =
             s.cloud->PortalPackages->CreatePortalPackage(&p, AuthHeaderWriter{"X-Access-Code", "1"});
         if (ok) {
           EXPECT_EQ(ok->GetPayload()->AccessToken, "at");
         }
         return err;
       },
       "POST", "/v1/portals/po/packages", "X-Access-Code: 1",
       "{\"created_at\":\"" Z0 "\",\"extra_storage_updated_at\":\"" Z0
       "\",\"form_data_id\":\"fd\",\"name\":\"n\",\"progress_channels\":null,\"updated_at\":\"" Z0
       "\",\"usage_updated_at\":\"" Z0 "\"}\n",
       test::Response(201, R"({"access_token":"at"})")},
      {"Authenticate (sign-in with a code)",
       [](Services& s) {
         auto p = s.Rec<auth::AuthenticateParams>();
         // The code goes into the X-MFA-Token header and not into the JSON body. The next case
         // leaves it unset and expects no such header.
         p.XMFAToken = "123456";
         p.Auth.ClientType = "desktop";
         p.Auth.Email = "a@b.c";
         p.Auth.Password = "pw";
         p.Auth.ProviderType = "legacy";
         auto [ok, err] = s.cloud->Auth->Authenticate(&p);
         if (ok) {
           EXPECT_EQ(ok->GetPayload()->Token, "jwt");
           EXPECT_EQ(ok->GetPayload()->User->ID, "u1");
           EXPECT_EQ(ok->GetPayload()->User->EmailConfirmed, true);
           EXPECT_EQ(ok->GetPayload()->Teams->at(0)->Subdomain, "sub");
         }
         return err;
       },
       "POST", "/v1/auth", "X-MFA-Token: 123456",
       "{\"client_type\":\"desktop\",\"email\":\"a@b.c\",\"password\":\"pw\",\"provider_type\":\"legacy\"}\n",
       test::Response(200, R"({"token":"jwt","user":{"id":"u1","email":"a@b.c","email_confirmed":true},)"
                           R"("teams":[{"subdomain":"sub"}]})")},
      {"Authenticate (partner token, no code)",
       [](Services& s) {
         auto p = s.Rec<auth::AuthenticateParams>();
         p.Auth.Email = "a@b.c";
         p.Auth.Token = "idp";
         p.Auth.ProviderType = "tovik";  // outside the enumeration, sent unchanged
         // The payload is not looked at. The case is about the request: the provider type goes out
         // as given, although the body's own Validate reports that value, so sending does not
         // depend on the check passing.
         return s.cloud->Auth->Authenticate(&p).err;
       },
       "POST", "/v1/auth", "", "{\"email\":\"a@b.c\",\"provider_type\":\"tovik\",\"token\":\"idp\"}\n",
       test::Response(200, "{}")},
      {"Refresh",
       [](Services& s) {
         auto p = s.Rec<auth::RefreshParams>();
         auto [ok, err] = s.cloud->Auth->Refresh(&p, s.user);
         if (ok) {
           EXPECT_EQ(ok->GetPayload()->Token, "new");
         }
         return err;
       },
       "GET", "/v1/auth/refresh", "X-User-Token: utok", "", test::Response(200, R"({"token":"new"})")},
      {"GetSystemVersion",
       [](Services& s) {
         auto p = s.Rec<system::GetSystemVersionParams>();
         auto [ok, err] = s.cloud->System->GetSystemVersion(&p);
         if (ok) {
           EXPECT_EQ(ok->GetPayload()->Hash, "abc");
           EXPECT_EQ(ok->GetPayload()->Number, "7");
           EXPECT_EQ(ok->GetPayload()->BuildTime, "today");
         }
         return err;
       },
       "GET", "/v1/system/version", "", "",
       test::Response(200, R"({"hash":"abc","number":"7","build_time":"today"})")},
      {"GetSystemValidationRules",
       [](Services& s) {
         // Called without a record, and the request must still go out to the usual path and
         // succeed.
         auto [ok, err] = s.cloud->System->GetSystemValidationRules(nullptr);
         if (ok) {
           EXPECT_EQ(ok->GetPayload()->Version, "3");
           // The rule's key "user.password" contains a dot and is one flat key, not a path into a
           // nested object. Its value is a map looked up by rule name.
           EXPECT_EQ(ok->GetPayload()->Rules->UserPassword.at("min_length"), 8);
         }
         return err;
       },
       "GET", "/v1/system/validation", "", "",
       test::Response(
           200, R"({"version":"3","rules":{"user.password":{"min_length":8}},"banned_passwords":["x"]})")},
      {"GetCurrentUser",
       [](Services& s) {
         auto p = s.Rec<user::GetCurrentUserParams>();
         auto [ok, err] = s.cloud->User->GetCurrentUser(&p, s.user);
         if (ok) {
           EXPECT_EQ(ok->GetPayload()->ContactToken, "ct");
           EXPECT_EQ(ok->GetPayload()->User->ID, "u1");
           // The answer has no email_confirmed, and that must stay distinguishable from an
           // explicit false. The sign-in case covers the other side, where the key is present and
           // true.
           EXPECT_EQ(ok->GetPayload()->User->EmailConfirmed, std::nullopt);
         }
         return err;
       },
       "GET", "/v1/user", "X-User-Token: utok", "",
       test::Response(200, R"({"contact_token":"ct","user":{"id":"u1","email":"a@b.c"}})")},
      {"GetCurrentUserTeams",
       [](Services& s) {
         auto p = s.Rec<user::GetCurrentUserTeamsParams>();
         auto [ok, err] = s.cloud->User->GetCurrentUserTeams(&p, s.user);
         if (ok) {
           EXPECT_EQ(ok->GetPayload()->at(1)->Name, "two");
         }
         return err;
       },
       "GET", "/v1/user/teams", "X-User-Token: utok", "",
       test::Response(200, R"([{"id":"t1","name":"one"},{"id":"t2","name":"two"}])")},
      {"GetCurrentUserTeam",
       [](Services& s) {
         auto p = s.Rec<user::GetCurrentUserTeamParams>();
         p.TeamID = "t1";
         auto [ok, err] = s.cloud->User->GetCurrentUserTeam(&p, s.user);
         if (ok) {
           EXPECT_EQ(ok->GetPayload()->SubscriptionState, "active");
         }
         return err;
       },
       "GET", "/v1/user/teams/t1", "X-User-Token: utok", "",
       test::Response(200, R"({"id":"t1","subscription_state":"active"})")},
      {"GetContacts",
       [](Services& s) {
         auto p = s.Rec<contacts::GetContactsParams>();
         auto [ok, err] = s.cloud->Contacts->GetContacts(&p, AuthHeaderWriter{"X-Contact-Token", "ctok"});
         if (ok) {
           EXPECT_EQ(ok->GetPayload()->at(0)->Email, "r@x.y");
         }
         return err;
       },
       "GET", "/v1/contacts", "X-Contact-Token: ctok", "",
       test::Response(200, R"([{"id":"c","email":"r@x.y"}])")},
      {"GetTeam",
       [](Services& s) {
         auto p = s.Rec<teams::GetTeamParams>();
         p.TeamID = "t1";
         auto [ok, err] = s.cloud->Teams->GetTeam(&p, s.user);
         if (ok) {
           EXPECT_EQ(ok->GetPayload()->Subdomain, "sub");
           EXPECT_EQ(ok->GetPayload()->EnforceDownloadPassword, true);
         }
         return err;
       },
       "GET", "/v1/teams/t1", "X-User-Token: utok", "",
       test::Response(200, R"({"id":"t1","subdomain":"sub","enforce_download_password":true})")},
      {"GetTeamLimits",
       [](Services& s) {
         auto p = s.Rec<teams::GetTeamLimitsParams>();
         p.TeamID = "t1";
         auto [ok, err] = s.cloud->Teams->GetTeamLimits(&p, AuthHeaderWriter{"X-API-Key", "key"});
         if (ok) {
           EXPECT_EQ(ok->GetPayload()->PackageMaxRecipients->Value, 25);
         }
         return err;
       },
       "GET", "/v1/teams/t1/limits", "X-API-Key: key", "",
       test::Response(200, R"({"package_max_recipients":{"type":"count","value":25}})")},
      {"GetTeamTags",
       [](Services& s) {
         auto p = s.Rec<team_tags::GetTeamTagsParams>();
         p.TeamID = "t1";
         auto [ok, err] = s.cloud->TeamTags->GetTeamTags(&p, s.user);
         if (ok) {
           EXPECT_EQ(ok->GetPayload()->at(0)->Name, "red");
         }
         return err;
       },
       "GET", "/v1/teams/t1/tags", "X-User-Token: utok", "",
       test::Response(200, R"([{"id":"g","name":"red"}])")},
      {"GetTeamspaces (second page)",
       [](Services& s) {
         auto p = s.Rec<teamspaces::GetTeamspacesParams>();
         p.TeamID = "t1";
         p.Limit = 50;
         p.Page = 2;
         auto [ok, err] = s.cloud->Teamspaces->GetTeamspaces(&p, s.user);
         if (ok) {
           EXPECT_EQ(ok->GetPayload()->Metadata->Total, 51);
           EXPECT_EQ(ok->GetPayload()->Records->at(0)->Name, "s");
         }
         return err;
       },
       "GET", "/v1.1/teams/t1/spaces?limit=50&page=2", "X-User-Token: utok", "",
       test::Response(200, R"({"metadata":{"total":51},"records":[{"id":"s1","name":"s"}]})")},
      {"GetTeamsCredits",
       [](Services& s) {
         auto p = s.Rec<credits::GetTeamsCreditsParams>();
         p.TeamID = "t1";
         auto [ok, err] = s.cloud->Credits->GetTeamsCredits(&p, s.user);
         if (ok) {
           EXPECT_EQ(ok->GetPayload()->at(0)->Source, "plan");
         }
         return err;
       },
       "GET", "/v1/teams/t1/credits", "X-User-Token: utok", "",
       test::Response(200, R"([{"id":"d","source":"plan","available":true}])")},
      {"GetTeamCreditTiers",
       [](Services& s) {
         auto p = s.Rec<credits::GetTeamCreditTiersParams>();
         p.TeamID = "t1";
         auto [ok, err] = s.cloud->Credits->GetTeamCreditTiers(&p, s.user);
         if (ok) {
           EXPECT_EQ(ok->GetPayload()->at(0)->Unit, "GB");
         }
         return err;
       },
       "GET", "/v1/teams/t1/credits/tiers", "X-User-Token: utok", "",
       test::Response(200, R"([{"unit":"GB"}])")},
      {"GetTeamAddonCredits",
       [](Services& s) {
         auto p = s.Rec<team_credits::GetTeamAddonCreditsParams>();
         p.TeamID = "t1";
         auto [ok, err] = s.cloud->TeamCredits->GetTeamAddonCredits(&p, s.user);
         if (ok) {
           EXPECT_EQ(ok->GetPayload()->at(0)->AutoRenewal, false);
         }
         return err;
       },
       "GET", "/v1/teams/t1/credit_addons", "X-User-Token: utok", "",
       test::Response(200, R"([{"auto_renewal":false}])")},
      {"GetTeamSubscription",
       [](Services& s) {
         auto p = s.Rec<subscription::GetTeamSubscriptionParams>();
         p.TeamID = "t1";
         auto [ok, err] = s.cloud->Subscription->GetTeamSubscription(&p, s.user);
         if (ok) {
           EXPECT_EQ(ok->GetPayload()->Level, "pro");
         }
         return err;
       },
       "GET", "/v1/teams/t1/subscription", "X-User-Token: utok", "",
       test::Response(200, R"({"level":"pro"})")},
      {"GetTeamMembers",
       [](Services& s) {
         auto p = s.Rec<team_members::GetTeamMembersParams>();
         p.TeamID = "t1";
         auto [ok, err] = s.cloud->TeamMembers->GetTeamMembers(&p, s.user);
         if (ok) {
           // An explicit null in the answer is read as no value, just like a missing key.
           EXPECT_EQ(ok->GetPayload()->at(0)->PolicyKey, std::nullopt);
           EXPECT_EQ(ok->GetPayload()->at(0)->UserID, "u1");
         }
         return err;
       },
       "GET", "/v1/teams/t1/members", "X-User-Token: utok", "",
       test::Response(200, R"([{"id":"m","user_id":"u1","policy_key":null}])")},
      {"CreateUser (sign-up)",
       [](Services& s) {
         auto p = s.Rec<users::CreateUserParams>();
         auto& u = p.User.emplace();
         u.Email = "a@b.c";
         u.Name = "A";
         auto [ok, err] = s.cloud->Users->CreateUser(&p);
         if (ok) {
           EXPECT_EQ(ok->GetPayload()->Token, "jwt");
           EXPECT_EQ(ok->GetPayload()->Team->ID, "t1");
           EXPECT_EQ(ok->GetPayload()->User->ID, "u1");
         }
         return err;
       },
       "POST", "/v1/users", "",
       [] {  // the sign-up record's own JSON form
         // The expected body is made by encoding an equal record in a lambda that is called on the
         // spot. This proves that the client sends the model's own encoding plus a newline, but it
         // does not pin down the encoding itself. The fields set here must match those set in the
         // call above.
         client::records::UserSignUp u;
         u.Email = "a@b.c";
         u.Name = "A";
         return jsonmodel::Encode(u).value + "\n";
       }(),
       test::Response(201, R"({"token":"jwt","team":{"id":"t1"},"user":{"id":"u1"}})")},
      {"GetUserTeams",
       [](Services& s) {
         auto p = s.Rec<users::GetUserTeamsParams>();
         p.UserID = "u1";
         auto [ok, err] = s.cloud->Users->GetUserTeams(&p, s.user);
         if (ok) {
           EXPECT_EQ(ok->GetPayload()->at(0)->LogoURL, "https://l");
         }
         return err;
       },
       "GET", "/v1/users/u1/teams", "X-User-Token: utok", "",
       test::Response(200, R"([{"logo_url":"https://l"}])")},
      {"RequestPasswordResetEmail",
       [](Services& s) {
         auto p = s.Rec<users::RequestPasswordResetEmailParams>();
         p.Request.Email = "a@b.c";
         auto [ok, err] = s.cloud->Users->RequestPasswordResetEmail(&p);
         if (ok) {
           // The answer's body is not valid JSON, and the call must still succeed. This holds only
           // if a 202 of this operation is accepted without decoding its body, which leaves the
           // text as the thing to compare.
           EXPECT_EQ(ok->Error(),
                     "[POST /v1/users/password/reset/send][202] requestPasswordResetEmailAccepted ");
         }
         return err;
       },
       "POST", "/v1/users/password/reset/send", "", "{\"email\":\"a@b.c\"}\n",
       test::Response(202, "not json")},
      {"ResendConfirmUserEmail",
       [](Services& s) {
         auto p = s.Rec<users::ResendConfirmUserEmailParams>();
         p.UserID = "u1";
         return s.cloud->Users->ResendConfirmUserEmail(&p, s.user).err;
       },
       "PUT", "/v1/users/u1/email/resend", "X-User-Token: utok", "", test::Response(204)},
  };
  // The order inside the loop matters. The answer has to be installed before the call, and Next
  // has to follow the call, because it collects the request that this call produced.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.answer.Header("Content-Type", "application/json");
    // Each pass puts its answer on the same catch-all route, so a request with a wrong method or
    // path is still answered. The mistake then shows up in the comparison of method and target
    // instead of as a failed call.
    server.Route("*", "/*", c.answer);
    auto err = c.call(*this);
    EXPECT_EQ(err, nullptr) << base::Message(err);
    auto req = Next();
    EXPECT_EQ(req.method, c.method);
    EXPECT_EQ(req.target, c.target);
    EXPECT_EQ(req.body, c.body);
    // Seven credential headers are looked at for each case, not just the expected one. A client
    // that attached an extra token to a call would fail here even though the call itself succeeds.
    for (const char* key : {"X-Package-Token", "X-User-Token", "X-Access-Code", "X-Link-Password",
                            "X-MFA-Token", "X-Contact-Token", "X-API-Key"}) {
      // Turns the key column into the value expected for this header, or "-" if the row names a
      // different header or none. For "X-Access-Code: " the name has 13 characters, so substr(15)
      // starts exactly at the end and gives "", a header sent with an empty value. The colon in
      // the prefix keeps one header name from matching a longer one that begins alike.
      std::string want = c.key.rfind(std::string(key) + ":", 0) == 0 ? c.key.substr(strlen(key) + 2) : "-";
      EXPECT_EQ(req.HasHeader(key) ? req.Header(key) : "-", want) << key;
    }
    EXPECT_EQ(req.Header("Accept"), "application/json");
    // A request declares a JSON content type if it has a body or if its method is not GET.
    // DeletePackage sends nothing in its body and still must carry the header, while GetPackage
    // must not.
    bool typed = !c.body.empty() || c.method != "GET";
    EXPECT_EQ(req.Header("Content-Type"), typed ? "application/json" : "");
  }
}

// What the edge cases of the services ask of the wire and of the answers.
TEST_F(Services, BodiesAndQueriesAtTheirEdges) {
  // A single answer serves the whole table. For operations that declare a different success status
  // it leads to a failure, which does not matter because the table is about what was sent. The
  // calls therefore discard their results.
  server.Route("*", "/*", test::Response(200, "{}"));
  struct Case {
    std::string name;
    std::function<void(Services&)> call;  // what it answers does not matter here
    std::string target;
    std::string body;
    std::string empty_header = {};  // a header that goes out with an empty value
  } cases[] = {
      {"UpdatePackageExpiry with nothing set sends {}",
       [](Services& s) {
         // No identifier is set. The path keeps its shape with an empty segment,
         // /v1/packages//expiry, and the call is not refused beforehand.
         auto p = s.Rec<packages::UpdatePackageExpiryParams>();
         (void)s.cloud->Packages->UpdatePackageExpiry(&p, s.pkg).err;
       },
       "/v1/packages//expiry", "{}\n"},
      {"UpdatePackageExpiry keeps a false unlimited_storage",
       [](Services& s) {
         auto p = s.Rec<packages::UpdatePackageExpiryParams>();
         p.PackageID = "p";
         // A set false has to survive encoding. If fields were dropped by value rather than by
         // presence, this body would be {} like the one of the case before, and the backend could
         // not be told to switch the option off.
         p.Package.UnlimitedStorage = false;
         (void)s.cloud->Packages->UpdatePackageExpiry(&p, s.pkg).err;
       },
       "/v1/packages/p/expiry", "{\"unlimited_storage\":false}\n"},
      {"FinalizeFile with an empty body: three null keys",
       [](Services& s) {
         // Two spellings of the chunk extras are separate keys of this body. Both are written as
         // null when unset, together with the size, so a body with nothing set is not {} here.
         auto p = s.Rec<files::FinalizeFileParams>();
         p.PackageID = "p";
         p.FileID = "f";
         (void)s.cloud->Files->FinalizeFile(&p, s.pkg).err;
       },
       "/v1/packages/p/files/f/finalize", "{\"chunk_extras\":null,\"chunkExtras\":null,\"size\":null}\n"},
      {"AddChunks sends start and count 0; an empty map as {}",
       [](Services& s) {
         auto p = s.Rec<files::AddChunksParams>();
         p.PackageID = "p";
         p.FileID = "f";
         // Assigns an empty map rather than leaving the member unset, which must produce {} as the
         // body. Start and Count are untouched and still appear in the query as 0. A fresh record
         // therefore does not have the declared default count of 1, which SetDefaults puts in.
         p.Extras = client::records::Metadata{};
         (void)s.cloud->Files->AddChunks(&p, s.pkg).err;
       },
       "/v1/packages/p/files/f?count=0&start=0", "{}\n"},
      {"DownloadFile with an empty alt sends none",
       [](Services& s) {
         auto p = s.Rec<files::DownloadFileParams>();
         p.PackageID = "p";
         p.FileID = "f";
         // An empty string in this filter counts as nothing to send, so the target has no query.
         p.Alt = "";
         (void)s.cloud->Files->DownloadFile(&p, s.pkg).err;
       },
       "/v1/packages/p/files/f/download", ""},
      {"GetTeamPackages sends a set 0 and nothing else",
       [](Services& s) {
         auto p = s.Rec<team_packages::GetTeamPackagesParams>();
         p.TeamID = "t";
         // For this numeric filter it is presence that counts: a set 0 is sent as archived=0. The
         // other filters are unset and leave no trace in the query.
         p.Archived = 0;
         (void)s.cloud->TeamPackages->GetTeamPackages(&p, s.user).err;
       },
       "/v1/teams/t/packages?archived=0", ""},
      {"ArchivePackage with an empty id leaves an empty segment",
       [](Services& s) {
         auto p = s.Rec<packages::ArchivePackageParams>();
         (void)s.cloud->Packages->ArchivePackage(&p, s.pkg).err;
       },
       "/v1/packages//archive", ""},
      {"NotifyLinkDownloaded with an empty secret sends {}; an empty password header",
       [](Services& s) {
         auto p = s.Rec<links::NotifyLinkDownloadedParams>();
         p.LinkID = "l";
         // Set but empty, which for this header differs from unset: it goes out with an empty
         // value. Target and body cannot show that, so the row names the header in its last
         // column. The empty secret, by contrast, is dropped from the body.
         p.XLinkPassword = "";
         (void)s.cloud->Links->NotifyLinkDownloaded(&p).err;
       },
       "/v1/links/l/complete", "{}\n", "X-Link-Password"},
      {"AddFilesBatch with an empty list sends []",
       [](Services& s) {
         auto p = s.Rec<batch_packages::AddFilesBatchParams>();
         p.PackageID = "p";
         // emplace makes a list that is present and empty, and it is encoded as [].
         p.Files.emplace();
         (void)s.cloud->BatchPackages->AddFilesBatch(&p, s.pkg).err;
       },
       "/v1.1/packages/p/files/batch", "[]\n"},
      {"An empty submission is still sent",
       [](Services& s) {
         auto p = s.Rec<portal_metadata::CreatePortalFormResponseParams>();
         p.PortalID = "po";
         p.FormResponse.emplace();
         (void)s.cloud->PortalMetadata->CreatePortalFormResponse(&p, s.pkg).err;
       },
       "/v1/portals/po/form/responses", "{}\n"},
      {"GetPortalPackages without filters has no query",
       [](Services& s) {
         auto p = s.Rec<portal_packages::GetPortalPackagesParams>();
         p.PortalID = "po";
         (void)s.cloud->PortalPackages->GetPortalPackages(&p, s.pkg).err;
       },
       "/v1/portals/po/packages", ""},
      {"Authenticate with only e-mail and provider type",
       [](Services& s) {
         auto p = s.Rec<auth::AuthenticateParams>();
         // Client type, password and token are left empty and do not appear in the body. The
         // e-mail behaves differently: the next case sends no record at all and expects
         // "email":null, so an unset e-mail is written and not dropped.
         p.Auth.Email = "a@b.c";
         p.Auth.ProviderType = "legacy";
         (void)s.cloud->Auth->Authenticate(&p).err;
       },
       "/v1/auth", "{\"email\":\"a@b.c\",\"provider_type\":\"legacy\"}\n"},
      {"Authenticate without a record sends the body with a null e-mail",
       [](Services& s) { (void)s.cloud->Auth->Authenticate(nullptr).err; }, "/v1/auth", "{\"email\":null}\n"},
      {"GetContacts with an empty e-mail and no limit has no query",
       [](Services& s) {
         auto p = s.Rec<contacts::GetContactsParams>();
         // Together with the case below this shows the two rules side by side: an empty text
         // filter is omitted, while a limit that is set to 0 is sent.
         p.Email = "";
         (void)s.cloud->Contacts->GetContacts(&p, s.user).err;
       },
       "/v1/contacts", ""},
      {"GetContacts sends a limit of 0",
       [](Services& s) {
         auto p = s.Rec<contacts::GetContactsParams>();
         p.Limit = 0;
         (void)s.cloud->Contacts->GetContacts(&p, s.user).err;
       },
       "/v1/contacts?limit=0", ""},
      {"GetSharableLink with rotate false",
       [](Services& s) {
         auto p = s.Rec<teams::GetSharableLinkParams>();
         p.TeamID = "t";
         p.Rotate = false;
         (void)s.cloud->Teams->GetSharableLink(&p, s.user).err;
       },
       "/v1/teams/t/join?rotate=false", ""},
      {"GetSharableLinkInfo with an empty address sends an empty JSON string",
       [](Services& s) {
         // The request body of this operation is a bare JSON string and not an object. An address
         // that was left empty is therefore encoded as two quotation marks and a newline, not as
         // an empty body.
         auto p = s.Rec<teams::GetSharableLinkInfoParams>();
         p.TeamID = "t";
         p.SharableLinkID = "k";
         (void)s.cloud->Teams->GetSharableLinkInfo(&p).err;
       },
       "/v1/teams/t/sharable-link/k", "\"\"\n"},
      {"JoinFromSharableLink with an empty secret and no member",
       [](Services& s) {
         // Without a secret there is no query, and without a member no body, so just the path goes
         // out.
         auto p = s.Rec<teams::JoinFromSharableLinkParams>();
         p.TeamID = "t";
         (void)s.cloud->Teams->JoinFromSharableLink(&p).err;
       },
       "/v1/teams/t/join", ""},
      {"GetTeamTags with an empty tag name has no query",
       [](Services& s) {
         auto p = s.Rec<team_tags::GetTeamTagsParams>();
         p.TeamID = "t";
         p.TagName = "";
         (void)s.cloud->TeamTags->GetTeamTags(&p, s.user).err;
       },
       "/v1/teams/t/tags", ""},
      {"GetTeamspaces with an empty name sends none",
       [](Services& s) {
         auto p = s.Rec<teamspaces::GetTeamspacesParams>();
         p.TeamID = "t";
         p.Name = "";
         p.Page = 1;
         (void)s.cloud->Teamspaces->GetTeamspaces(&p, s.user).err;
       },
       "/v1.1/teams/t/spaces?page=1", ""},
      {"GetTeamspacePackages after WithDefaults sends the status pair",
       [](Services& s) {
         // WithDefaults has to come before the identifier is set, because defaults replace the
         // rest of the record and would clear it again. The status pair comes from the defaults
         // and is joined with an escaped comma, finalized%2Cexpired.
         auto p = s.Rec<teamspaces::GetTeamspacePackagesParams>().WithDefaults();
         p.TeamspaceID = "s";
         (void)s.cloud->Teamspaces->GetTeamspacePackages(&p, s.user).err;
       },
       "/v1.1/spaces/s/packages?status=finalized%2Cexpired", ""},
      {"UpdateTeamspace without a body",
       [](Services& s) {
         auto p = s.Rec<teamspaces::UpdateTeamspaceParams>();
         p.TeamspaceID = "s";
         (void)s.cloud->Teamspaces->UpdateTeamspace(&p, s.user).err;
       },
       "/v1/spaces/s", ""},
      {"GetTeamsCredits joins its sources",
       [](Services& s) {
         auto p = s.Rec<credits::GetTeamsCreditsParams>();
         p.TeamID = "t";
         p.Sources = std::vector<std::string>{"plan", "addon"};
         (void)s.cloud->Credits->GetTeamsCredits(&p, s.user).err;
       },
       "/v1/teams/t/credits?sources=plan%2Caddon", ""},
      {"TeamCredit keeps a false auto_renewal and drops a zero value",
       [](Services& s) {
         auto p = s.Rec<credits::TeamCreditParams>();
         p.TeamID = "t";
         // AutoRenewal is set to false and is sent, while the body's value, still zero, is left
         // out. The two fields follow different rules although both hold what looks like an empty
         // value.
         p.Credit.AutoRenewal = false;
         (void)s.cloud->Credits->TeamCredit(&p, s.user).err;
       },
       "/v1/teams/t/credits", "{\"auto_renewal\":false}\n"},
      {"TeamCredit with nothing set sends {}",
       [](Services& s) { (void)s.cloud->Credits->TeamCredit(nullptr, s.user).err; }, "/v1/teams//credits",
       "{}\n"},
      {"DeleteTeamSubscription without a reason sends {}",
       [](Services& s) {
         auto p = s.Rec<subscription::DeleteTeamSubscriptionParams>();
         p.TeamID = "t";
         (void)s.cloud->Subscription->DeleteTeamSubscription(&p, s.user).err;
       },
       "/v1/teams/t/subscription", "{}\n"},
      {"CreateCheckout sends no body",
       [](Services& s) {
         auto p = s.Rec<subscription::CreateCheckoutParams>();
         p.TeamID = "t";
         (void)s.cloud->Subscription->CreateCheckout(&p, s.user).err;
       },
       "/v1/teams/t/subscription/checkout", ""},
      {"UpdateTeamAddonCredit with fresh settings sends a null auto_renewal",
       [](Services& s) {
         auto p = s.Rec<team_credits::UpdateTeamAddonCreditParams>();
         p.TeamID = "t";
         p.AddonID = "a";
         // Creating the settings is enough to get a body. Its single key is written as null, in
         // contrast to the optional bodies nearby that are not created and lead to an empty
         // request body.
         p.Settings.emplace();
         (void)s.cloud->TeamCredits->UpdateTeamAddonCredit(&p, s.user).err;
       },
       "/v1/teams/t/credit_addons/a", "{\"auto_renewal\":null}\n"},
      {"CreateTeamMember without an invitation sends no body",
       [](Services& s) {
         auto p = s.Rec<team_members::CreateTeamMemberParams>();
         p.TeamID = "t";
         (void)s.cloud->TeamMembers->CreateTeamMember(&p, s.user).err;
       },
       "/v1/teams/t/members", ""},
      {"UpdateCurrentUserEmail with a fresh record sends both keys as null",
       [](Services& s) {
         auto p = s.Rec<user::UpdateCurrentUserEmailParams>();
         (void)s.cloud->User->UpdateCurrentUserEmail(&p, s.user).err;
       },
       "/v1/user/email", "{\"new_email\":null,\"password\":null}\n"},
      {"UpdateCurrentUser without a user sends no body",
       [](Services& s) { (void)s.cloud->User->UpdateCurrentUser(nullptr, s.user).err; }, "/v1/user", ""},
      {"GetCurrentUserTeam with an empty id leaves an empty segment",
       [](Services& s) { (void)s.cloud->User->GetCurrentUserTeam(nullptr, s.user).err; }, "/v1/user/teams/",
       ""},
      {"ResetPassword with a fresh record sends three nulls",
       [](Services& s) {
         auto p = s.Rec<users::ResetPasswordParams>();
         (void)s.cloud->Users->ResetPassword(&p).err;
       },
       "/v1/users/password/reset", "{\"password\":null,\"token_id\":null,\"token_secret\":null}\n"},
      {"CreateUser without a sign-up sends no body",
       [](Services& s) { (void)s.cloud->Users->CreateUser(nullptr).err; }, "/v1/users", ""},
      {"GetUserTeam names the user, then the team",
       [](Services& s) {
         auto p = s.Rec<users::GetUserTeamParams>();
         // Two different identifiers are used so that swapping them in the path would be noticed.
         // With equal values both orders would give the same target.
         p.UserID = "u1";
         p.TeamID = "t1";
         (void)s.cloud->Users->GetUserTeam(&p, s.user).err;
       },
       "/v1/users/u1/teams/t1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The outcome is ignored, but the request must have reached the server. Next waits for it, so
    // a call that gives up before sending is reported as a missing request.
    c.call(*this);
    auto req = Next();
    EXPECT_EQ(req.target, c.target);
    EXPECT_EQ(req.body, c.body);
    if (!c.empty_header.empty()) {
      EXPECT_TRUE(req.HasHeader(c.empty_header));
      EXPECT_EQ(req.Header(c.empty_header), "");
    }
  }
}

// GetLink separates three outcomes by status: 200 fills the first pointer, 203 the second, and
// anything else ends in a failure. An undeclared status outside the 2xx range becomes the
// operation's default answer, and an undeclared 2xx becomes a CloudAPIError wrapped around it.
TEST_F(Services, GetLinkTellsItsTwoSuccessesApart) {
  struct Case {
    int status;
    std::string body;
    bool ok, processed;
    std::string err;  // "" none, "default", "unexpected"
  } cases[] = {
      {200, R"({"name":"n"})", true, false, ""},
      {203, R"({"name":"n"})", false, true, ""},
      {204, "", false, false, "unexpected"},
      {403, R"({"message":"disabled","errors":[{"code":"link_disabled"}]})", false, false, "default"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    server.Route("*", "/*", test::Response(c.status, c.body));
    auto p = Rec<links::GetLinkParams>();
    p.LinkID = "l";
    // A set but empty secret adds no query, so the target stays /v1/links/l. The password is left
    // unset and its header must be absent, which differs from a password that is set to an empty
    // text.
    p.Secret = "";
    auto [ok, processed, err] = cloud->Links->GetLink(&p);
    auto req = Next();
    EXPECT_EQ(req.target, "/v1/links/l");
    EXPECT_FALSE(req.HasHeader("X-Link-Password"));
    EXPECT_EQ(ok != nullptr, c.ok);
    EXPECT_EQ(processed != nullptr, c.processed);
    if (ok) {
      EXPECT_EQ(ok->GetPayload()->Name, "n");
    }
    if (processed) {
      EXPECT_EQ(processed->GetPayload()->Name, "n");
      // The text of this answer ends with its payload as JSON after two spaces. The expected text
      // is built from the decoded payload, so it does not depend on which further keys the record
      // writes.
      EXPECT_EQ(processed->Error(), "[GET /v1/links/{linkId}][203] getLinkRequestProcessed  " +
                                        jsonmodel::Encode(*processed->GetPayload()).value);
    }
    // A 403 arrives directly as the default answer, with the backend's error list decoded, so a
    // caller can read the code link_disabled from it. ASSERT is used before the pointer is read.
    if (c.err == "default") {
      auto def = base::As<links::GetLinkDefault>(err);
      ASSERT_NE(def, nullptr);
      EXPECT_EQ(def->Code(), 403);
      EXPECT_EQ(def->GetPayload().Errors.at(0)->Code.value_or(""), "link_disabled");
    } else if (c.err == "unexpected") {
      auto api = base::As<runtime::CloudAPIError>(err);
      ASSERT_NE(api, nullptr) << base::Message(err);
      EXPECT_EQ(api->Code(), 204);
      // For the 204 the default answer is not the failure itself but sits inside it as the
      // response. A caller that looks only for the default type on err would miss this case.
      EXPECT_NE(base::As<links::GetLinkDefault>(api->Response()), nullptr);
    } else {
      EXPECT_EQ(err, nullptr) << base::Message(err);
    }
  }
}

TEST_F(Services, OddAnswersOfFilesBatchesAndPackages) {
  // DownloadFile's 302 is its failure, a 301 its default.
  {
    server.Route("*", "/*", test::Response(302).Header("Location", "https://storage/x"));
    auto p = Rec<files::DownloadFileParams>();
    auto [ok, err] = cloud->Files->DownloadFile(&p, pkg);
    auto found = base::As<files::DownloadFileFound>(err);
    ASSERT_NE(found, nullptr) << base::Message(err);
    // The client must not follow the redirect by itself. The address from the Location header is
    // handed to the caller in the failure, and the call's success pointer is of no use here.
    EXPECT_EQ(found->Location, "https://storage/x");
    EXPECT_EQ(found->Code(), 302);
    EXPECT_EQ(err->Message(),
              "[GET /v1/packages/{packageId}/files/{fileId}/download][302] downloadFileFound ");
    server.Route("*", "/*", test::Response(301).Header("Location", "https://storage/x"));
    auto [ok2, err2] = cloud->Files->DownloadFile(&p, pkg);
    auto def = base::As<files::DownloadFileDefault>(err2);
    ASSERT_NE(def, nullptr) << base::Message(err2);
    // The operation declares an answer of its own for 302 alone. Another redirect such as 301
    // therefore ends in the default answer, which can still say that it was a redirect.
    EXPECT_TRUE(def->IsRedirect());
  }
  // FinalizeFileBatch: 204, 200 with [], 202 unexpected.
  {
    auto p = Rec<batch_packages::FinalizeFileBatchParams>();
    server.Route("*", "/*", test::Response(204));
    // The call returns a pointer for the 200 answer, one for the 204 answer and the failure.
    // Exactly one of the three is expected in each exchange: the second for 204, the first for
    // 200, the failure for 202.
    auto [a, b, e] = cloud->BatchPackages->FinalizeFileBatch(&p, pkg);
    EXPECT_TRUE(!a && b && !e);
    server.Route("*", "/*", test::Response(200, "[]"));
    auto [a2, b2, e2] = cloud->BatchPackages->FinalizeFileBatch(&p, pkg);
    ASSERT_TRUE(a2 && !b2 && !e2);
    // An answer of [] has to give a list that is present and empty, since an absent list is a
    // separate state of this payload.
    EXPECT_TRUE(a2->GetPayload().has_value() && a2->GetPayload()->empty());
    server.Route("*", "/*", test::Response(202));
    auto [a3, b3, e3] = cloud->BatchPackages->FinalizeFileBatch(&p, pkg);
    auto api = base::As<runtime::CloudAPIError>(e3);
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->Code(), 202);
    EXPECT_NE(base::As<batch_packages::FinalizeFileBatchDefault>(api->Response()), nullptr);
  }
  // GetPackage: 404 is the default with its text; an empty 200 an empty record.
  {
    auto p = Rec<packages::GetPackageParams>();
    server.Route("*", "/*", test::Response(404, R"({"code":404,"message":"gone"})"));
    auto [ok, err] = cloud->Packages->GetPackage(&p, pkg);
    auto def = base::As<packages::GetPackageDefault>(err);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->Code(), 404);
    EXPECT_EQ(def->GetPayload().Message.value_or(""), "gone");
    // rfind with position 0 tests whether the text begins with this prefix. The comparison stops
    // at the opening brace, so the printed form of the payload behind it is left open.
    EXPECT_EQ(def->Message().rfind("[GET /v1/packages/{packageId}][404] getPackage default  &{", 0), 0u);
    server.Route("*", "/*", test::Response(200));
    auto [ok2, err2] = cloud->Packages->GetPackage(&p, pkg);
    ASSERT_NE(ok2, nullptr) << base::Message(err2);
    // An empty body with status 200 is not a decoding failure. The payload exists and its fields
    // hold their empty values, so a caller may read through it without a null check.
    EXPECT_EQ(ok2->GetPayload()->State, "");
  }
  // CreateTeamPackage answered 200 (it declares 201).
  {
    auto p = Rec<team_packages::CreateTeamPackageParams>();
    server.Route("*", "/*", test::Response(200, "{}"));
    auto [ok, err] = cloud->TeamPackages->CreateTeamPackage(&p, user);
    EXPECT_EQ(ok, nullptr);
    // The operation declares 201 as its success, so even a 200 with a valid body yields no answer
    // object. The failure text must begin with the constant for an unexpected success.
    EXPECT_EQ(base::Message(err).rfind(std::string(runtime::kUnexpectedSuccess), 0), 0u);
  }
  // An AddFile answer keeps each form of a key in its own field.
  {
    auto p = Rec<files::AddFileParams>();
    server.Route("*", "/*",
                 test::Response(201, R"({"storage_type":"s3","storageType":"azure","maxChunkSize":5})"));
    auto [ok, err] = cloud->Files->AddFile(&p, pkg);
    ASSERT_NE(ok, nullptr) << base::Message(err);
    // Both spellings arrive in one answer with different values, "s3" and "azure". If the decoder
    // folded them together, one would overwrite the other. For the chunk size just one spelling is
    // sent, so its counterpart must stay 0 and not be filled from it.
    EXPECT_EQ(ok->GetPayload()->AltStorageType, "s3");
    EXPECT_EQ(ok->GetPayload()->StorageType, "azure");
    EXPECT_EQ(ok->GetPayload()->MaxChunkSize, 5);
    EXPECT_EQ(ok->GetPayload()->AltMaxChunkSize, 0);
  }
}

TEST(ServiceRecords, DefaultsReplaceTheWholeRecord) {
  auto ctx = base::Background();
  team_portal_packages_paged::GetTeamPortalPackagesPagedParams p;
  p.TeamID = "t";
  p.Page = 3;
  p.Context = ctx;
  p.timeout = std::chrono::seconds(5);
  // Setting defaults is a reset and not a fill-in of gaps: the team identifier and page chosen
  // above are lost, and just the context and time-out survive. Callers have to apply defaults
  // first and set their own values afterwards.
  p.WithDefaults();
  EXPECT_EQ(p.TeamID, "");
  EXPECT_FALSE(p.Page.has_value());
  EXPECT_EQ(p.Status, (std::vector<std::string>{"finalized", "expired"}));
  EXPECT_TRUE(p.Context.has_value());
  EXPECT_EQ(p.timeout, std::chrono::seconds(5));

  files::AddChunksParams a;
  a.Start = 4;
  // Start goes from 4 back to 0 and Count from its unset state to 1. A record on which this is not
  // called sends count=0, as the edge cases above show.
  a.SetDefaults();
  EXPECT_EQ(a.Count, 1);
  EXPECT_EQ(a.Start, 0);
  teamspaces::GetTeamspacePackagesParams t;
  t.Limit = 10;
  t.SetDefaults();
  EXPECT_FALSE(t.Limit.has_value());
  EXPECT_EQ(t.Status, (std::vector<std::string>{"finalized", "expired"}));
  // A freshly made record has no status filter. The defaults take effect only through an explicit
  // call, so forgetting it means that no status goes into the query.
  EXPECT_FALSE(teamspaces::GetTeamspacePackagesParams{}.Status.has_value());

  files::DownloadFileParams d;
  d.SetDefaults();
  EXPECT_EQ(d.Alt, "json");

  files::FinalizeFileBody body;
  EXPECT_NE(body.Validate(), nullptr);  // size is required
  // A size of 0 satisfies the check, because required means that the value is present, not that it
  // differs from zero. An empty file can therefore be finalised.
  body.Size = 0;
  EXPECT_EQ(body.Validate(), nullptr);
}

// The names of the single failures of a check, in order.
std::vector<std::string> FailureNames(const errors::ErrorPtr& err) {
  std::vector<std::string> names;
  // Held in a std::function so that the lambda can call itself for nested composites. Members are
  // visited in order and to their full depth, which flattens the tree into the sequence in which
  // the checks failed. A null error adds no name, so a passed check gives an empty list.
  std::function<void(const errors::ErrorPtr&)> walk = [&](const errors::ErrorPtr& e) {
    if (auto c = base::As<jsonmodel::CompositeFailure>(e)) {
      for (const auto& m : c->Members()) walk(m);
    } else if (auto v = base::As<jsonmodel::ValidationFailure>(e)) {
      // A missing size in the finalize body becomes "extras.size in body", the form in which the
      // tests below state their expectations.
      names.push_back(v->Name() + " in " + v->In());
    } else if (e) {
      // A failure of another kind is kept with a question mark in front of its text. Dropping it
      // would let a comparison succeed although something unexpected had gone wrong.
      names.push_back("? " + base::Message(e));
    }
  };
  walk(err);
  return names;
}

TEST(ServiceRecords, InlineBodiesNameTheirFailuresBelowTheirPath) {
  using Names = std::vector<std::string>;
  files::FinalizeFileBody finalize;
  auto err = finalize.Validate();
  // Even a single failure comes wrapped in a composite. Code that looks for a ValidationFailure
  // directly on the returned error has to go through its members first.
  ASSERT_NE(base::As<jsonmodel::CompositeFailure>(err), nullptr) << base::Message(err);
  EXPECT_EQ(err->Code(), 422);
  EXPECT_EQ(FailureNames(err), Names{"extras.size in body"});

  files::AddFileCreatedBody answer;
  EXPECT_EQ(answer.Validate(), nullptr);
  // One spelling of the storage type and the nested method are given bad values. The failures must
  // come in this fixed order, and the nested one carries the whole path,
  // addFileCreated.createBlueprint.method.
  answer.AltStorageType = "gcs";
  answer.CreateBlueprint.emplace().Method = "FETCH";
  answer.StorageType = "";  // unset: not checked
  EXPECT_EQ(FailureNames(answer.Validate()),
            (Names{"addFileCreated.storage_type in body", "addFileCreated.createBlueprint.method in body"}));
  answer.StorageType = "S3";  // the values are compared case-sensitively
  // The two earlier failures are still present, so only the last name is compared. It also shows
  // that the second spelling is checked after the nested blueprint.
  EXPECT_EQ(FailureNames(answer.Validate()).back(), "addFileCreated.storageType in body");

  // Only the file is checked for read-only values.
  answer.File.emplace().ID = "f1";
  // The bad storage types and method are still set at this point, yet just the file's id is
  // reported. ContextValidate covers read-only values in a request and does not repeat the checks
  // of Validate, so both have to be run for a full answer.
  EXPECT_EQ(FailureNames(answer.ContextValidate(jsonmodel::CheckContext{.request = true})),
            Names{"addFileCreated.file.id in body"});

  // A date-time the registry refuses.
  jsonmodel::Formats strict;
  // Replaces the check for this format with one that refuses any text, so a failure below can only
  // come from the registry that was passed in.
  strict.Add("date-time", [](std::string_view) { return false; });
  packages::UpdatePackageExpiryBody expiry;
  // An unset expiry passes even this registry, since there is no value to check. Once it is set,
  // the same registry refuses it, and a call without a registry accepts the same value.
  EXPECT_EQ(expiry.Validate(&strict), nullptr);
  expiry.Expiry = base::Time::Date(2024, 3, 1, 0, 0, 0, 0, 0);
  EXPECT_EQ(FailureNames(expiry.Validate(&strict)), Names{"package.expiry in body"});
  EXPECT_EQ(expiry.Validate(), nullptr);

  // Bytes that are not JSON leave the body as it was.
  links::NotifyLinkDownloadedBody notify;
  notify.Secret = "s";
  // The JSON breaks off after the key. The old secret must remain, so a failed read does not leave
  // the body half changed.
  EXPECT_NE(notify.UnmarshalBinary("{\"secret\":"), nullptr);
  EXPECT_EQ(notify.Secret, "s");
  ASSERT_EQ(notify.UnmarshalBinary("{\"secret\":\"t\"}"), nullptr);
  EXPECT_EQ(notify.Secret, "t");
  // The encoded form has no newline at its end, whereas the bodies seen on the wire do. The
  // newline is added when a request is sent and is not part of the record's encoding.
  EXPECT_EQ(notify.MarshalBinary().value, "{\"secret\":\"t\"}");
}

// The system documents declare no default answer: every other status, 2xx included, is the
// CloudAPIError with the status and none of the body; no key header is ever sent.
TEST_F(Services, SystemAnswersWithoutADefault) {
  // 201 and 204 are in the list to show that, without a default answer, an undeclared success is
  // treated just like the errors 404 and 500.
  for (int status : {201, 204, 404, 500}) {
    SCOPED_TRACE(status);
    server.Route(
        "*", "/*",
        test::Response(status, R"({"message":"secret detail"})").Header("Content-Type", "application/json"));
    auto [ok, err] = cloud->System->GetSystemVersion(nullptr);
    EXPECT_EQ(ok, nullptr);
    auto api = base::As<runtime::CloudAPIError>(err);
    ASSERT_NE(api, nullptr) << base::Message(err);
    EXPECT_EQ(api->Code(), status);
    // In the services with a default answer, this response holds that answer for an undeclared
    // success. Here there is none to hold, so code that reads it has to allow for null.
    EXPECT_EQ(api->Response(), nullptr);
    // The text names the status and ends in {}. An exact comparison also proves that the detail
    // from the body above has not been copied into it.
    EXPECT_EQ(err->Message(),
              std::string(runtime::kUnmatchedStatus) + " (status " + std::to_string(status) + "): {}");
    auto [ok2, err2] = cloud->System->GetSystemValidationRules(nullptr);
    // Both system calls must yield the same text for the same status, so the text does not tell
    // which of the two failed.
    EXPECT_EQ(base::Message(err2), err->Message());
    auto req = Next();
    EXPECT_EQ(req.target, "/v1/system/version");
    EXPECT_FALSE(req.HasHeader("X-User-Token") || req.HasHeader("X-API-Key"));
    // Each pass sends two requests and inspects just the first. The second has to be taken as
    // well, or the next pass would compare its version request with this left-over one.
    Next();
  }
  server.Route("*", "/*", test::Response(200).Header("Content-Type", "application/json"));
  auto [ok, err] = cloud->System->GetSystemVersion(nullptr);
  ASSERT_NE(ok, nullptr) << base::Message(err);
  // Joins the three fields so that one comparison shows all of them to be empty after an answer
  // without a body.
  EXPECT_EQ(ok->GetPayload()->Hash + ok->GetPayload()->Number + ok->GetPayload()->BuildTime, "");
  auto [cfg, cerr] = cloud->System->GetSystemConfig(nullptr);
  EXPECT_NE(cfg, nullptr) << base::Message(cerr);
}

// The answers the sign-in, user and team flows tell apart.
TEST_F(Services, AccountAnswersTheFlowsTellApart) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    // Works in two parts: the return value is the failure, which the loop compares with want, and
    // ok reports the checks that need the concrete type of the answer. The loop hands ok over as
    // false, so a case that forgets to set it fails.
    std::function<base::FailurePtr(Services&, bool& ok)> call;
    std::string want;  // "" success, "default <code>", "unexpected <code>", "decode"
  } cases[] = {
      {"Refresh answered 200 empty: an empty token", 200, "",
       [](Services& s, bool& ok) {
         // Calls in this table pass a null record, since the interest lies in reading the answer
         // and not in the request. Next is not used in this test.
         auto [a, err] = s.cloud->Auth->Refresh(nullptr, s.user);
         ok = a && a->GetPayload()->Token.empty();
         return err;
       },
       ""},
      {"Refresh answered 401", 401, R"({"message":"expired"})",
       [](Services& s, bool& ok) {
         auto [a, err] = s.cloud->Auth->Refresh(nullptr, s.user);
         auto def = base::As<auth::RefreshDefault>(err);
         ok = !a && def && def->GetPayload().Message.value_or("") == "expired" &&
              base::Message(err).rfind("[GET /v1/auth/refresh][401] refresh default  &{", 0) == 0;
         return err;
       },
       "default 401"},
      {"Authenticate asking for a second factor", 401,
       R"({"message":"code needed","errors":[{"code":"additional_auth_factor_required"}]})",
       [](Services& s, bool& ok) {
         auto [a, err] = s.cloud->Auth->Authenticate(nullptr);
         auto def = base::As<auth::AuthenticateDefault>(err);
         ok = def && def->GetPayload().Errors.at(0)->Code.value_or("") == "additional_auth_factor_required";
         return err;
       },
       "default 401"},
      {"GetCurrentUser answered 200 empty: a record without a user", 200, "",
       [](Services& s, bool& ok) {
         auto [a, err] = s.cloud->User->GetCurrentUser(nullptr, s.user);
         // The payload exists but the user inside it does not. A flow must therefore test User
         // before reading it, even after a success.
         ok = a && a->GetPayload() && !a->GetPayload()->User && a->GetPayload()->ContactToken.empty();
         return err;
       },
       ""},
      {"GetCurrentUser answered 201", 201, "{}",
       [](Services& s, bool& ok) {
         auto [a, err] = s.cloud->User->GetCurrentUser(nullptr, s.user);
         auto api = base::As<runtime::CloudAPIError>(err);
         ok = api && base::As<user::GetCurrentUserDefault>(api->Response()) != nullptr;
         return err;
       },
       "unexpected 201"},
      {"GetCurrentUserTeams answered 200 empty: no list", 200, "",
       [](Services& s, bool& ok) {
         auto [a, err] = s.cloud->User->GetCurrentUserTeams(nullptr, s.user);
         // An empty body gives a success without a list, while the case after it, answered [],
         // gives a list with no entries. Code that dereferences the payload has to check for the
         // first.
         ok = a && !a->GetPayload().has_value();
         return err;
       },
       ""},
      {"GetCurrentUserTeams answered []", 200, "[]",
       [](Services& s, bool& ok) {
         auto [a, err] = s.cloud->User->GetCurrentUserTeams(nullptr, s.user);
         ok = a && a->GetPayload().has_value() && a->GetPayload()->empty();
         return err;
       },
       ""},
      {"GetCurrentUserTeam answered 404 empty", 404, "",
       [](Services& s, bool& ok) {
         auto [a, err] = s.cloud->User->GetCurrentUserTeam(nullptr, s.user);
         auto def = base::As<user::GetCurrentUserTeamDefault>(err);
         // The default answer is still produced for a 404 without a body. Its message and code are
         // unset, so callers need a fallback, as the tests have with value_or.
         ok = def && def->IsClientError() && !def->GetPayload().Message && !def->GetPayload().Code;
         return err;
       },
       "default 404"},
      {"GetCurrentUserTeam answered 500 with a page that is not JSON", 500, "<html>",
       [](Services& s, bool& ok) {
         auto [a, err] = s.cloud->User->GetCurrentUserTeam(nullptr, s.user);
         // A body that cannot be decoded hides the status: the result is neither the default
         // answer nor a CloudAPIError, so the caller cannot learn from the type that it was a 500.
         ok = !a;
         return err;
       },
       "decode"},
      {"UpdateCurrentUserPassword answered 200 whatever the body", 200, "not json",
       [](Services& s, bool& ok) {
         auto [a, err] = s.cloud->User->UpdateCurrentUserPassword(nullptr, s.user);
         ok = a && a->Error() == "[POST /v1/user/password][200] updateCurrentUserPasswordOK ";
         return err;
       },
       ""},
      {"UpdateCurrentUserPassword answered 204", 204, "",
       [](Services& s, bool& ok) {
         // Sends the request twice, once to look at the value and once for the failure. This does
         // no harm because the route gives the same answer again and the test does not count
         // requests.
         ok = !s.cloud->User->UpdateCurrentUserPassword(nullptr, s.user).value;
         return s.cloud->User->UpdateCurrentUserPassword(nullptr, s.user).err;
       },
       "unexpected 204"},
      {"DeleteCurrentUserEmailRecord answered 200", 200, "{}",
       [](Services& s, bool& ok) {
         // There is nothing beyond the failure to look at, so the flag is set to satisfy the loop.
         ok = true;
         return s.cloud->User->DeleteCurrentUserEmailRecord(nullptr, s.user).err;
       },
       "unexpected 200"},
      {"RequestPasswordResetEmail answered 204", 204, "",
       [](Services& s, bool& ok) {
         ok = true;
         return s.cloud->Users->RequestPasswordResetEmail(nullptr).err;
       },
       "unexpected 204"},
      {"CreateUser answered 201 empty: a record without team or user", 201, "",
       [](Services& s, bool& ok) {
         auto [a, err] = s.cloud->Users->CreateUser(nullptr);
         ok = a && a->GetPayload()->Token.empty() && !a->GetPayload()->Team && !a->GetPayload()->User;
         return err;
       },
       ""},
      {"GetTeam answered 403 with mfa_not_enabled", 403,
       R"({"message":"enable mfa","errors":[{"code":"mfa_not_enabled"}]})",
       [](Services& s, bool& ok) {
         auto [a, err] = s.cloud->Teams->GetTeam(nullptr, s.user);
         auto def = base::As<teams::GetTeamDefault>(err);
         ok = def && def->GetPayload().Message.value_or("") == "enable mfa";
         return err;
       },
       "default 403"},
      {"GetSharableLink without its keys: both absent", 200, "{}",
       [](Services& s, bool& ok) {
         auto [a, err] = s.cloud->Teams->GetSharableLink(nullptr, s.user);
         ok = a && !a->GetPayload()->URL && !a->GetPayload()->ExpiresAt;
         return err;
       },
       ""},
      {"GetSharableLink with an expiry that is no date-time", 200, R"({"expires_at":"soon","url":"u"})",
       [](Services& s, bool& ok) {
         ok = !s.cloud->Teams->GetSharableLink(nullptr, s.user).value;
         return s.cloud->Teams->GetSharableLink(nullptr, s.user).err;
       },
       "decode"},
      {"GetSharableLinkInfo keeps a state outside the enumeration", 200, R"({"state":"odd"})",
       [](Services& s, bool& ok) {
         auto [a, err] = s.cloud->Teams->GetSharableLinkInfo(nullptr);
         // Reading an answer does not run its Validate. The value is kept as received, although
         // the check of the same body reports it, and callers must be ready for states they do not
         // know.
         ok = a && a->GetPayload()->State == "odd";
         return err;
       },
       ""},
      {"DeleteTeam answered 204 with a body", 204, "ignored",
       [](Services& s, bool& ok) {
         auto [a, err] = s.cloud->Teams->DeleteTeam(nullptr, s.user);
         ok = a && a->Error() == "[DELETE /v1/teams/{teamId}][204] deleteTeamNoContent ";
         return err;
       },
       ""},
      {"GetTeamSubscription answered 200 empty: an all-zero record", 200, "",
       [](Services& s, bool& ok) {
         auto [a, err] = s.cloud->Subscription->GetTeamSubscription(nullptr, s.user);
         ok = a && a->GetPayload() && a->GetPayload()->Level.empty();
         return err;
       },
       ""},
      {"TeamCredit answered 201", 201, "{}",
       [](Services& s, bool& ok) {
         auto err = s.cloud->Credits->TeamCredit(nullptr, s.user).err;
         auto api = base::As<runtime::CloudAPIError>(err);
         ok = api && base::As<credits::TeamCreditDefault>(api->Response()) != nullptr;
         return err;
       },
       "unexpected 201"},
      {"CreateTeamMember answered 201 null: no list", 201, "null",
       [](Services& s, bool& ok) {
         auto [a, err] = s.cloud->TeamMembers->CreateTeamMember(nullptr, s.user);
         // A JSON null is treated like an empty body: the call succeeds and there is no list.
         ok = a && !a->GetPayload().has_value();
         return err;
       },
       ""},
      {"DeleteTeamspaceMembership answered 404", 404, R"({"message":"no such"})",
       [](Services& s, bool& ok) {
         auto err = s.cloud->Teamspaces->DeleteTeamspaceMembership(nullptr, s.user).err;
         auto def = base::As<teamspaces::DeleteTeamspaceMembershipDefault>(err);
         ok = def && def->GetPayload().Message.value_or("") == "no such";
         return err;
       },
       "default 404"},
      {"DeleteContact answered 204", 204, "",
       [](Services& s, bool& ok) {
         auto [a, err] = s.cloud->Contacts->DeleteContact(nullptr, s.user);
         ok = a && a->Error() == "[DELETE /v1/contacts/{contactId}][204] deleteContactNoContent ";
         return err;
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.Route("*", "/*", test::Response(c.status, c.body).Header("Content-Type", "application/json"));
    bool ok = false;
    auto err = c.call(*this, ok);
    EXPECT_TRUE(ok) << base::Message(err);
    // An expectation is read by its beginning. "decode" stands for a failure that is neither of
    // the two status-carrying types, "default " and its number for the default answer. Any other
    // text lands in the last branch and has to have the form "unexpected 201".
    if (c.want.empty()) {
      EXPECT_EQ(err, nullptr) << base::Message(err);
    } else if (c.want == "decode") {
      EXPECT_NE(err, nullptr);
      EXPECT_EQ(base::As<runtime::CloudAPIError>(err), nullptr);
      EXPECT_EQ(base::As<runtime::DefaultError>(err), nullptr) << base::Message(err);
    } else if (c.want.rfind("default ", 0) == 0) {
      auto def = base::As<runtime::DefaultError>(err);
      ASSERT_NE(def, nullptr) << base::Message(err);
      // "default " has 8 characters, so "default 401" leaves "401" to convert. In the last branch
      // "unexpected " has 11, and "unexpected 201" leaves "201".
      EXPECT_EQ(def->Code(), std::stoi(c.want.substr(8)));
    } else {
      auto api = base::As<runtime::CloudAPIError>(err);
      ASSERT_NE(api, nullptr) << base::Message(err);
      EXPECT_EQ(api->Code(), std::stoi(c.want.substr(11)));
      EXPECT_EQ(api->Operation(), runtime::kUnexpectedSuccess);
    }
  }
}

TEST_F(Services, SmallerEdgesOfTheAccountServices) {
  server.Route("*", "/*", test::Response(200).Header("Content-Type", "application/json"));
  // An empty code is still sent; an absent one is not.
  auto a = Rec<auth::AuthenticateParams>();
  // Contrast with the reset further down: a present empty text sends the header with an empty
  // value, and an absent one sends no header. The same record is used twice, so nothing but this
  // member differs between the two requests.
  a.XMFAToken = "";
  (void)cloud->Auth->Authenticate(&a);
  auto req = Next();
  ASSERT_TRUE(req.HasHeader("X-MFA-Token"));
  EXPECT_EQ(req.Header("X-MFA-Token"), "");
  a.XMFAToken.reset();
  (void)cloud->Auth->Authenticate(&a);
  EXPECT_FALSE(Next().HasHeader("X-MFA-Token"));

  // An empty page has neither metadata nor records.
  auto [page, err] = cloud->Teamspaces->GetTeamspaces(nullptr, user);
  ASSERT_NE(page, nullptr) << base::Message(err);
  EXPECT_FALSE(page->GetPayload()->Metadata || page->GetPayload()->Records);
  // The page request is of no interest but has to be collected. Without this line the next call to
  // Next would return it instead of the member update.
  Next();

  // A fresh member sent as the update body carries the model's own empty form.
  auto m = Rec<team_members::UpdateTeamMemberParams>();
  m.TeamID = "t";
  m.MemberID = "m";
  // Creates the member without setting a field. The body is then searched for three keys instead
  // of being compared as a whole, so the test does not depend on the other keys of the model: two
  // that are written as null and one zero date-time.
  m.Member.emplace();
  (void)cloud->TeamMembers->UpdateTeamMember(&m, user);
  req = Next();
  EXPECT_EQ(req.target, "/v1/teams/t/members/m");
  EXPECT_NE(req.body.find("\"policy_key\":null"), std::string::npos) << req.body;
  EXPECT_NE(req.body.find("\"teamspaces\":null"), std::string::npos) << req.body;
  EXPECT_NE(req.body.find("\"invited\":\"" Z0 "\""), std::string::npos) << req.body;

  // Add-on credits: [] is an empty list, null an absent one.
  server.Route("*", "/*", test::Response(200, "[]").Header("Content-Type", "application/json"));
  auto [list, lerr] = cloud->TeamCredits->GetTeamAddonCredits(nullptr, user);
  ASSERT_NE(list, nullptr) << base::Message(lerr);
  EXPECT_TRUE(list->GetPayload().has_value() && list->GetPayload()->empty());
  server.Route("*", "/*", test::Response(200, "null").Header("Content-Type", "application/json"));
  auto [none, nerr] = cloud->TeamCredits->GetTeamAddonCredits(nullptr, user);
  ASSERT_NE(none, nullptr) << base::Message(nerr);
  EXPECT_FALSE(none->GetPayload().has_value());
}

// Passwords, tokens and codes stay out of the failure texts of the sign-in and account calls.
TEST_F(Services, SecretsStayOutOfFailureTexts) {
  // A second client, aimed at a local port other than the test server's, so that the calls through
  // it fail while connecting. Failure texts from the transport are a likely place for request
  // details to slip into, which makes them worth searching.
  auto dead = New(NewTransportForURL("http://127.0.0.1:1"));
  auto p = Rec<auth::AuthenticateParams>();
  p.XMFAToken = "987654";
  p.Auth.Email = "a@b.c";
  p.Auth.Password = "hunter2";
  p.Auth.Token = "idp-token";
  auto j = Rec<teams::JoinFromSharableLinkParams>();
  j.TeamID = "t";
  j.Secret = "join-secret";
  auto r = Rec<users::ResetPasswordParams>();
  r.Request.Password = "newpass";
  r.Request.TokenSecret = "reset-secret";
  std::vector<std::string> texts = {
      base::Message(dead->Auth->Authenticate(&p).err),
      base::Message(dead->Auth->Refresh(nullptr, AuthHeaderWriter{"X-User-Token", "utok-secret"}).err),
      base::Message(dead->Teams->JoinFromSharableLink(&j).err),
      base::Message(dead->Users->ResetPassword(&r).err),
  };
  // A code with a line break is refused before sending, without showing it.
  p.XMFAToken = "98\r\n7654";
  texts.push_back(base::Message(cloud->Auth->Authenticate(&p).err));
  // A backend that answers with an odd success.
  server.Route("*", "/*", test::Response(203, "{}").Header("Content-Type", "application/json"));
  // Puts back the code without the line break. Otherwise the next call would be refused before
  // sending and would not reach the unexpected 203.
  p.XMFAToken = "987654";
  texts.push_back(base::Message(cloud->Auth->Authenticate(&p).err));
  for (const auto& t : texts) {
    SCOPED_TRACE(t);
    // An empty text would pass the search below without proving anything, so it is ruled out
    // first.
    EXPECT_FALSE(t.empty());
    // The last entry is the tail of the code that contains the line break. The unbroken code does
    // not occur in that value, so searching for it alone would miss a text that shows the second
    // half.
    for (const char* secret : {"987654", "hunter2", "idp-token", "utok-secret", "join-secret", "newpass",
                               "reset-secret", "7654"}) {
      EXPECT_EQ(t.find(secret), std::string::npos) << secret;
    }
  }
}

// The checks of the account services' inline bodies, their failures named below their path.
TEST(ServiceRecords, AccountBodiesNameTheirFailures) {
  using Names = std::vector<std::string>;
  auth::AuthenticateBody a;
  a.ProviderType = "Google";
  auto err = a.Validate();
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), 422);
  EXPECT_EQ(base::Message(err).rfind("validation failure list", 0), 0u);
  // The unset e-mail comes first and the provider type second. "Google" fails and "google" passes
  // further down, so the comparison respects case.
  EXPECT_EQ(FailureNames(err), (Names{"auth.email in body", "auth.provider_type in body"}));
  a.Email = "a@b.c";
  a.ProviderType = "tovik";
  EXPECT_EQ(FailureNames(a.Validate()), Names{"auth.provider_type in body"});
  a.ProviderType = "google";
  EXPECT_EQ(a.Validate(), nullptr);

  auth::AuthenticateOKBody okb;
  okb.Teams.emplace();
  EXPECT_EQ(okb.Validate(), nullptr);
  okb.Teams->emplace_back().emplace();
  // The first team is empty and passes, and the second gets a colour of 300 characters. The
  // failure names it teams.1, so positions in a path count from 0. An empty list of teams has
  // passed just before.
  okb.Teams->emplace_back().emplace().PrimaryColor = std::string(300, 'f');
  EXPECT_EQ(FailureNames(okb.Validate()), Names{"authenticateOK.teams.1.primary_color in body"});

  teams::GetSharableLinkOKBody link;
  // Both keys are required by the check, yet the call itself succeeds on an answer of {} and
  // leaves both absent. A caller that needs them has to run Validate or test the fields.
  EXPECT_EQ(FailureNames(link.Validate()),
            (Names{"getSharableLinkOK.expires_at in body", "getSharableLinkOK.url in body"}));
  teams::GetSharableLinkInfoOKBody info;
  EXPECT_EQ(info.Validate(), nullptr);
  info.State = "odd";
  EXPECT_EQ(FailureNames(info.Validate()), Names{"getSharableLinkInfoOK.state in body"});

  user::UpdateCurrentUserEmailBody email;
  EXPECT_EQ(FailureNames(email.Validate()), (Names{"user.new_email in body", "user.password in body"}));
  email.Password = "p";
  email.NewEmail = "not an address";
  EXPECT_EQ(FailureNames(email.Validate()), Names{"user.new_email in body"});
  // An empty address counts as present, so it fails for its form and not for being missing. The
  // name in the list is the same for both reasons, which is why the text is then searched for
  // "required".
  email.NewEmail = "";
  EXPECT_EQ(FailureNames(email.Validate()), Names{"user.new_email in body"});
  EXPECT_EQ(base::Message(email.Validate()).find("required"), std::string::npos)
      << base::Message(email.Validate());
  user::UpdateCurrentUserPasswordBody pw;
  pw.NewPassword = "n";
  EXPECT_EQ(FailureNames(pw.Validate()), Names{"user.current_password in body"});

  users::ResetPasswordBody reset;
  EXPECT_EQ(FailureNames(reset.Validate()),
            (Names{"request.password in body", "request.token_id in body", "request.token_secret in body"}));
  users::RequestPasswordResetEmailBody mail;
  // Present but empty again, and still reported under the same name.
  mail.Email = "";
  EXPECT_EQ(FailureNames(mail.Validate()), Names{"request.email in body"});
  users::ConfirmUserEmailAddressBody confirm;
  // An empty ID causes no failure of its own, unlike the empty e-mail above, so the missing secret
  // is the one name in the list.
  confirm.ID = "";
  EXPECT_EQ(FailureNames(confirm.Validate()), Names{"request.secret in body"});
  credits::TeamCreditBody credit;
  // The check sets no lower bound on the value and does not ask for the other fields, so a
  // negative amount passes on the client side.
  credit.Value = -1;
  EXPECT_EQ(credit.Validate(), nullptr);
}

}  // namespace
}  // namespace vusk::client
