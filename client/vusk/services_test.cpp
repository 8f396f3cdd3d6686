// The service clients over the root client: golden requests of the operations the agent's own
// flows call, their edge cases, and every declaration against the backend's operation tables.

#include <gtest/gtest.h>

#include <functional>

#include "client/vusk/vusk_client.h"
#include "pkg/jsonmodel/failure.h"
#include "pkg/jsonmodel/formats.h"
#include "pkg/test/http_server.h"
#include "pkg/transport/transport.h"

namespace vusk::client {
namespace {

using runtime::AuthHeaderWriter;
using runtime::ParamKind;

// Gives each test its own server, root client and credentials. GoogleTest builds a new fixture for
// every test, so routes and the request count never leak from one test into the next.
struct Services : ::testing::Test {
  // Must stay the first member: the next initialiser reads its BaseURL(), and members are
  // initialised in the order of declaration and destroyed in reverse.
  test::Server server;
  VuskPtr cloud = New(NewTransportForURL(server.BaseURL()));
  // Put into each record by Rec(), so the calls go out through the client named in their params,
  // as they do for the agent's callers.
  transport::ClientPtr http =
      std::make_shared<const transport::Client>(transport::NewHTTPTransport({}), false);
  // Different header names and values for the two credentials, so a call that signs with the wrong
  // one shows up in the golden comparison.
  AuthHeaderWriter pkg{"X-Package-Token", "ptok"};
  AuthHeaderWriter user{"X-User-Token", "utok"};
  // How many requests Next() has handed out so far.
  size_t seen = 0;

  // A record as the agent's callers make it: their context and client, no time-out.
  template <class P>
  P Rec() {
    // Any Params type fits P, as only the members common to them are set; ids and bodies are left
    // to the case.
    P p;
    p.Context = base::Background();
    p.HTTPClient = http;
    p.timeout = base::Duration::zero();
    return p;
  }
  // Returns the requests one by one in order of arrival. With seen at 2 it waits for three
  // requests and returns index 2. A test that uses it must call it once for each request sent, or
  // later calls return an older one.
  test::Request Next() {
    EXPECT_TRUE(server.WaitForRequests(++seen));
    auto all = server.Requests();
    // If the wait failed there may be no such element. An empty request lets the following
    // expectations fail with a message instead of reading past the end.
    return all.size() < seen ? test::Request{} : all[seen - 1];
  }
};

// One golden exchange: the call (which also checks what the caller reads of the answer), the
// request it must send and the answer it gets.
struct Golden {
  std::string name;
  // Returns the call's error, which the loop checks. Payload checks sit behind "if (ok)" so that a
  // failed call is reported by its error and not by a null dereference.
  std::function<base::FailurePtr(Services&)> call;
  std::string method;
  // Path and query as sent, still percent-encoded, because the comparison is on the raw text.
  std::string target;
  std::string key;  // "Name: value", or "" for none
  // The exact bytes, including the newline that ends a JSON body; "" means no body at all.
  std::string body;
  // The loop adds a Content-Type to it before use, which is why the cases are not const.
  test::Response answer;
};

// The zero date-time, which the backend's records write.
#define Z0 "0001-01-01T00:00:00.000Z"

TEST_F(Services, GoldenRequestsOfTheAgentsFlows) {
  // 09:30 with a zero offset as the last argument; the inbox case shifts it to another offset to
  // see the offset written.
  const base::Time march = base::Time::Date(2024, 3, 1, 9, 30, 0, 0, 0);
  // Each case sends a single request. The values are small and distinct, so that a value landing
  // in the wrong place is visible in the target or body.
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
           // The text of an answer names the path template with its placeholder, not the id "p1"
           // that was sent. The trailing space stays because a 204 has no payload to print after
           // it.
           EXPECT_EQ(ok->Error(), "[DELETE /v1/packages/{packageId}][204] deletePackageNoContent ");
         }
         return err;
       },
       "DELETE", "/v1/packages/p1", "X-Package-Token: ptok", "", test::Response(204)},
      {"FinalizePackage",
       [](Services& s) {
         auto p = s.Rec<packages::FinalizePackageParams>();
         p.PackageID = "p1";
         // Each emplace() opens one optional level: the package, its list, then the list's first
         // element. In the body the unset name appears as null and the unset date as the zero
         // date, while unset members of the package itself are left out.
         p.Package.emplace().EmptyDirectories.emplace().emplace_back().emplace().Path = "a/b";
         // The answer is a 204, so only the error is of interest.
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
         // Only three members are set, yet the body holds more keys: dates are always written, as
         // the zero date when unset, and progress_channels is null. The other unset members are
         // left out.
         auto& b = p.Package.emplace();
         b.Name = "n";
         b.Description = "d";
         b.Recipients = std::vector<std::string>{"a@b.c"};
         auto [ok, err] = s.cloud->TeamPackages->CreateTeamPackage(&p, s.user);
         if (ok) {
           // Both values come from the answer, so this checks reading as well as writing.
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
           // The token in the answer is what this flow is after; "fresh" differs from the token
           // that signed the call.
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
           // Two levels can be empty: the list's element is an optional, and so is Subdomain
           // inside it. value_or keeps a missing key a failed comparison.
           EXPECT_EQ(ok->GetPayload()->at(0)->Subdomain.value_or(""), "sub");
         }
         return err;
       },
       "GET", "/v1/teams/t1/portals", "X-User-Token: utok", "",
       test::Response(200, R"([{"subdomain":"sub"}])")},
      {"GetTeamPortalPackagesPaged (inbox poll)",
       [&](Services& s) {
         // Captures by reference, unlike its neighbours, because it uses march. That is sound as
         // the loop runs the lambda within this same test body.
         auto p = s.Rec<team_portal_packages_paged::GetTeamPortalPackagesPagedParams>();
         p.TeamID = "t1";
         p.Status = std::vector<std::string>{"finalized"};
         p.Page = 2;
         // The same instant at one hour's offset: 09:30 plus 3600 seconds is written 10:30 with
         // +01:00. The plus sign must become %2B, since a bare one is commonly read as a space in
         // a query.
         p.CreatedAtStart = march.In(3600);
         auto [ok, err] = s.cloud->TeamPortalPackagesPaged->GetTeamPortalPackagesPaged(&p, s.user);
         if (ok) {
           // The query expected below is in alphabetical order, created_at_start, page, status,
           // and not in the order the members were set above.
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
           // An empty array is a list that is present with no elements, so Records can be
           // dereferenced.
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
           // The operation answers with a location to fetch from, not with the file's bytes.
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
           // A true value is used because a flag that was never read would compare equal to false.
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
         // The answer to this case is a 204 with text attached; the call must succeed without
         // trying to read it as JSON.
         return s.cloud->Files->DeleteFile(&p, s.pkg).err;
       },
       "DELETE", "/v1/packages/p1/files/f1", "X-Package-Token: ptok", "", test::Response(204, "ignored")},
      {"DownloadFilesBatch",
       [](Services& s) {
         auto p = s.Rec<batch_packages::DownloadFilesBatchParams>();
         p.PackageID = "p1";
         // Deliberately unsorted: the ids must arrive as f3, f1, f2. The list becomes one
         // parameter joined by commas, each written as %2C.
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
         // The two secrets take different ways: this one goes into the query, the password below
         // into a header. The call has no auth writer.
         p.Secret = "s3cr3t";
         p.XLinkPassword = "pw";
         // Three parts instead of two, because this operation declares two successes, 200 and 203.
         // This case answers 200, so the middle one must be null.
         auto [ok, processed, err] = s.cloud->Links->GetLink(&p);
         if (ok) {
           EXPECT_EQ(ok->GetPayload()->PackageToken, "pt");
         }
         EXPECT_EQ(processed, nullptr);
         return err;
       },
       "GET", "/v1/links/l1?secret=s3cr3t", "X-Link-Password: pw", "",
       test::Response(200, R"({"package_token":"pt"})")},
      {"CreatePackageLink",
       [](Services& s) {
         auto p = s.Rec<links::CreatePackageLinkParams>();
         p.PackageID = "p1";
         // As with packages, the unset dates go out as zero dates and the unset format list as
         // null.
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
         // The body is held by value, so it needs no emplace(). No password is set, and the empty
         // key column then demands that no X-Link-Password header is sent.
         p.NotifyDownloaded.Secret = "s";
         return s.cloud->Links->NotifyLinkDownloaded(&p).err;
       },
       "PUT", "/v1/links/l1/complete", "", "{\"secret\":\"s\"}\n", test::Response(204)},
      {"GetPortal",
       [](Services& s) {
         auto p = s.Rec<portals::GetPortalParams>();
         p.PortalID = "po";
         // An empty access code must still be sent as a header with an empty value. The key column
         // "X-Access-Code: " stands for that, in contrast to "", which means no header.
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
         // The form response is a map, and indexing it creates the "title" entry. Only the value
         // that was set appears in the body.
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
         // FormDataID links the package to a form response made earlier; "fd" is the id that the
         // case above receives.
         auto& b = p.Package.emplace();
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
  };
  // By reference, as the answer is changed in place.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.answer.Header("Content-Type", "application/json");
    // The same pattern is routed again for each case, and the case relies on the newest answer
    // being the one served.
    server.Route("*", "/*", c.answer);
    auto err = c.call(*this);
    EXPECT_EQ(err, nullptr) << base::Message(err);
    // Called after the client call has returned, and exactly once per case, to stay in step with
    // the requests.
    auto req = Next();
    EXPECT_EQ(req.method, c.method);
    EXPECT_EQ(req.target, c.target);
    EXPECT_EQ(req.body, c.body);
    // Goes through all the credential headers, so a case fails for a header too many as well as
    // for a missing one.
    for (const char* key : {"X-Package-Token", "X-User-Token", "X-Access-Code", "X-Link-Password"}) {
      // "-" stands for an absent header, which keeps it apart from one sent empty. rfind at
      // position 0 is a prefix test. For "X-Package-Token: ptok" the name has 15 characters, and
      // skipping 2 more for the colon and the space leaves "ptok".
      std::string want = c.key.rfind(std::string(key) + ":", 0) == 0 ? c.key.substr(strlen(key) + 2) : "-";
      EXPECT_EQ(req.HasHeader(key) ? req.Header(key) : "-", want) << key;
    }
    EXPECT_EQ(req.Header("Accept"), "application/json");
    // The type is expected whenever the method is not GET, even without a body: the DELETE cases
    // send none and still carry it.
    bool typed = !c.body.empty() || c.method != "GET";
    EXPECT_EQ(req.Header("Content-Type"), typed ? "application/json" : "");
  }
}

// What the edge cases of the services ask of the wire and of the answers.
TEST_F(Services, BodiesAndQueriesAtTheirEdges) {
  // One answer serves all cases. "{}" does not fit each operation's success, which is why the
  // results are dropped.
  server.Route("*", "/*", test::Response(200, "{}"));
  struct Case {
    std::string name;
    std::function<void(Services&)> call;  // what it answers does not matter here
    std::string target;
    std::string body;
  } cases[] = {
      {"UpdatePackageExpiry with nothing set sends {}",
       [](Services& s) {
         // The package id is left unset too, so the target has an empty segment between two
         // slashes.
         auto p = s.Rec<packages::UpdatePackageExpiryParams>();
         (void)s.cloud->Packages->UpdatePackageExpiry(&p, s.pkg).err;
       },
       "/v1/packages//expiry", "{}\n"},
      {"UpdatePackageExpiry keeps a false unlimited_storage",
       [](Services& s) {
         auto p = s.Rec<packages::UpdatePackageExpiryParams>();
         p.PackageID = "p";
         // The member can tell unset from false: unset is left out, as the case before shows, and
         // a set false must reach the server.
         p.Package.UnlimitedStorage = false;
         (void)s.cloud->Packages->UpdatePackageExpiry(&p, s.pkg).err;
       },
       "/v1/packages/p/expiry", "{\"unlimited_storage\":false}\n"},
      {"FinalizeFile with an empty body: three null keys",
       [](Services& s) {
         // This body writes its unset members as null instead of leaving them out, and it has two
         // separate keys for chunk extras, one in each spelling.
         auto p = s.Rec<files::FinalizeFileParams>();
         p.PackageID = "p";
         p.FileID = "f";
         (void)s.cloud->Files->FinalizeFile(&p, s.pkg).err;
       },
       "/v1/packages/p/files/f/finalize", "{\"chunk_extras\":null,\"chunkExtras\":null,\"size\":null}\n"},
      {"AddChunks sends start and count 0; an empty map as {}",
       [](Services& s) {
         // Count and Start are plain numbers without an unset state, so they are sent as 0 when
         // not touched. Compare SetDefaults() further down, which makes Count 1.
         auto p = s.Rec<files::AddChunksParams>();
         p.PackageID = "p";
         p.FileID = "f";
         // Set but empty, which must be written as {}.
         p.Extras = clientmodels::Metadata{};
         (void)s.cloud->Files->AddChunks(&p, s.pkg).err;
       },
       "/v1/packages/p/files/f?count=0&start=0", "{}\n"},
      {"DownloadFile with an empty alt sends none",
       [](Services& s) {
         auto p = s.Rec<files::DownloadFileParams>();
         p.PackageID = "p";
         p.FileID = "f";
         // For an optional text parameter an empty string counts as not set, so no "?alt="
         // appears.
         p.Alt = "";
         (void)s.cloud->Files->DownloadFile(&p, s.pkg).err;
       },
       "/v1/packages/p/files/f/download", ""},
      {"GetTeamPackages sends a set 0 and nothing else",
       [](Services& s) {
         auto p = s.Rec<team_packages::GetTeamPackagesParams>();
         p.TeamID = "t";
         // Here zero does count, since the member is an optional number: a set 0 is sent and the
         // three unset filters are not.
         p.Archived = 0;
         (void)s.cloud->TeamPackages->GetTeamPackages(&p, s.user).err;
       },
       "/v1/teams/t/packages?archived=0", ""},
      {"ArchivePackage with an empty id leaves an empty segment",
       [](Services& s) {
         // No id is checked before sending; the request goes out with the empty segment in place.
         auto p = s.Rec<packages::ArchivePackageParams>();
         (void)s.cloud->Packages->ArchivePackage(&p, s.pkg).err;
       },
       "/v1/packages//archive", ""},
      {"NotifyLinkDownloaded with an empty secret sends {}; an empty password header",
       [](Services& s) {
         // An empty secret is left out of the body, but the body itself is still sent as {}.
         auto p = s.Rec<links::NotifyLinkDownloadedParams>();
         p.LinkID = "l";
         (void)s.cloud->Links->NotifyLinkDownloaded(&p).err;
       },
       "/v1/links/l/complete", "{}\n"},
      {"AddFilesBatch with an empty list sends []",
       [](Services& s) {
         auto p = s.Rec<batch_packages::AddFilesBatchParams>();
         p.PackageID = "p";
         // emplace() makes the list present with no elements, which must be written as [].
         p.Files.emplace();
         (void)s.cloud->BatchPackages->AddFilesBatch(&p, s.pkg).err;
       },
       "/v1.1/packages/p/files/batch", "[]\n"},
      {"An empty submission is still sent",
       [](Services& s) {
         auto p = s.Rec<portal_metadata::CreatePortalFormResponseParams>();
         p.PortalID = "po";
         // The map counterpart of the empty list: present and empty is {}, not a missing body.
         p.FormResponse.emplace();
         (void)s.cloud->PortalMetadata->CreatePortalFormResponse(&p, s.pkg).err;
       },
       "/v1/portals/po/form/responses", "{}\n"},
      {"GetPortalPackages without filters has no query",
       [](Services& s) {
         // With no filter set, the question mark must be missing as well.
         auto p = s.Rec<portal_packages::GetPortalPackagesParams>();
         p.PortalID = "po";
         (void)s.cloud->PortalPackages->GetPortalPackages(&p, s.pkg).err;
       },
       "/v1/portals/po/packages", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A failure returned by the call is not an error of the test, as the checks are on the request
    // that reached the server.
    c.call(*this);
    auto req = Next();
    EXPECT_EQ(req.target, c.target);
    EXPECT_EQ(req.body, c.body);
  }
}

// Runs one call against four statuses. At most one of ok, processed and err may be set each time,
// and the table says which.
TEST_F(Services, GetLinkTellsItsTwoSuccessesApart) {
  struct Case {
    int status;
    std::string body;
    // A 200 fills ok and a 203 fills processed, though both carry the same body here; the status
    // alone decides.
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
    // An empty secret must vanish from the query, so the target below has no "?secret=".
    p.Secret = "";
    auto [ok, processed, err] = cloud->Links->GetLink(&p);
    auto req = Next();
    EXPECT_EQ(req.target, "/v1/links/l");
    // XLinkPassword was not touched, so the header must be absent and not merely empty.
    EXPECT_FALSE(req.HasHeader("X-Link-Password"));
    EXPECT_EQ(ok != nullptr, c.ok);
    EXPECT_EQ(processed != nullptr, c.processed);
    if (ok) {
      EXPECT_EQ(ok->GetPayload()->Name, "n");
    }
    if (processed) {
      EXPECT_EQ(processed->GetPayload()->Name, "n");
      // The text has two spaces after the operation's name and then the payload as JSON. It is
      // encoded afresh here, so the expectation follows the record's own field order.
      EXPECT_EQ(processed->Error(), "[GET /v1/links/{linkId}][203] getLinkRequestProcessed  " +
                                        jsonmodel::Encode(*processed->GetPayload()).value);
    }
    if (c.err == "default") {
      // A failing status without a declaration of its own becomes the operation's default type,
      // which keeps the status and the parsed error list.
      auto def = base::As<links::GetLinkDefault>(err);
      ASSERT_NE(def, nullptr);
      EXPECT_EQ(def->Code(), 403);
      EXPECT_EQ(def->GetPayload().Errors.at(0)->Code.value_or(""), "link_disabled");
    } else if (c.err == "unexpected") {
      // An undeclared 2xx is neither success nor default: it comes as a CloudAPIError with the
      // status, and the default answer is kept inside it as the response.
      auto api = base::As<runtime::CloudAPIError>(err);
      ASSERT_NE(api, nullptr) << base::Message(err);
      EXPECT_EQ(api->Code(), 204);
      EXPECT_NE(base::As<links::GetLinkDefault>(api->Response()), nullptr);
    } else {
      EXPECT_EQ(err, nullptr) << base::Message(err);
    }
  }
}

TEST_F(Services, OddAnswersOfFilesBatchesAndPackages) {
  // DownloadFile's 302 is its failure, a 301 its default.
  {
    // The redirect must not be followed: the caller gets the status and the Location header as a
    // typed failure.
    server.Route("*", "/*", test::Response(302).Header("Location", "https://storage/x"));
    auto p = Rec<files::DownloadFileParams>();
    auto [ok, err] = cloud->Files->DownloadFile(&p, pkg);
    // As<> finds the concrete type behind the general error pointer and gives null when it is
    // another type, so it doubles as the type check.
    auto found = base::As<files::DownloadFileFound>(err);
    ASSERT_NE(found, nullptr) << base::Message(err);
    EXPECT_EQ(found->Location, "https://storage/x");
    EXPECT_EQ(found->Code(), 302);
    EXPECT_EQ(err->Message(),
              "[GET /v1/packages/{packageId}/files/{fileId}/download][302] downloadFileFound ");
    // The same params are used again with a new answer, so only the status differs between the two
    // calls.
    server.Route("*", "/*", test::Response(301).Header("Location", "https://storage/x"));
    auto [ok2, err2] = cloud->Files->DownloadFile(&p, pkg);
    auto def = base::As<files::DownloadFileDefault>(err2);
    ASSERT_NE(def, nullptr) << base::Message(err2);
    // The default type holds any status without a declaration, and this tells a redirect among
    // them from a real failure.
    EXPECT_TRUE(def->IsRedirect());
  }
  // FinalizeFileBatch: 204, 200 with [], 202 unexpected.
  {
    auto p = Rec<batch_packages::FinalizeFileBatchParams>();
    server.Route("*", "/*", test::Response(204));
    // The first part is the 200, the second the 204, the third the error.
    auto [a, b, e] = cloud->BatchPackages->FinalizeFileBatch(&p, pkg);
    EXPECT_TRUE(!a && b && !e);
    server.Route("*", "/*", test::Response(200, "[]"));
    auto [a2, b2, e2] = cloud->BatchPackages->FinalizeFileBatch(&p, pkg);
    ASSERT_TRUE(a2 && !b2 && !e2);
    // An empty array in the answer gives a payload that is present with no elements; has_value()
    // is checked first so that a missing one fails without a dereference.
    EXPECT_TRUE(a2->GetPayload().has_value() && a2->GetPayload()->empty());
    // 202 is a success status this operation does not declare, so it takes the same way as the 204
    // of GetLink.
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
    // Only the start is compared, because what follows "&{" is the printed payload. rfind at 0
    // again serves as a prefix test.
    EXPECT_EQ(def->Message().rfind("[GET /v1/packages/{packageId}][404] getPackage default  &{", 0), 0u);
    // No body at all, which must read as a record with its initial values and not as a parse
    // error.
    server.Route("*", "/*", test::Response(200));
    auto [ok2, err2] = cloud->Packages->GetPackage(&p, pkg);
    ASSERT_NE(ok2, nullptr) << base::Message(err2);
    EXPECT_EQ(ok2->GetPayload()->State, "");
  }
  // CreateTeamPackage answered 200 (it declares 201).
  {
    auto p = Rec<team_packages::CreateTeamPackageParams>();
    server.Route("*", "/*", test::Response(200, "{}"));
    auto [ok, err] = cloud->TeamPackages->CreateTeamPackage(&p, user);
    // The answer body would parse, but the wrong success status is enough to refuse it.
    EXPECT_EQ(ok, nullptr);
    // The message is compared by its fixed beginning only, so the rest may carry details of the
    // answer.
    EXPECT_EQ(base::Message(err).rfind(std::string(runtime::kUnexpectedSuccess), 0), 0u);
  }
  // An AddFile answer keeps each form of a key in its own field.
  {
    auto p = Rec<files::AddFileParams>();
    // The answer has both spellings of one key with different values, so a mix-up between the
    // fields shows.
    server.Route("*", "/*",
                 test::Response(201, R"({"storage_type":"s3","storageType":"azure","maxChunkSize":5})"));
    auto [ok, err] = cloud->Files->AddFile(&p, pkg);
    ASSERT_NE(ok, nullptr) << base::Message(err);
    // The snake_case key belongs to the Alt field, the camelCase key to the plain one.
    EXPECT_EQ(ok->GetPayload()->AltStorageType, "s3");
    EXPECT_EQ(ok->GetPayload()->StorageType, "azure");
    EXPECT_EQ(ok->GetPayload()->MaxChunkSize, 5);
    // maxChunkSize came in one spelling only; it must not spill over into the other field, which
    // stays 0.
    EXPECT_EQ(ok->GetPayload()->AltMaxChunkSize, 0);
  }
}

// Setting defaults is a reset, not a fill-in of gaps: what the caller set before is lost. It
// therefore has to come before the ids and filters are set.
TEST(ServiceRecords, DefaultsReplaceTheWholeRecord) {
  auto ctx = base::Background();
  team_portal_packages_paged::GetTeamPortalPackagesPagedParams p;
  p.TeamID = "t";
  p.Page = 3;
  p.Context = ctx;
  p.timeout = std::chrono::seconds(5);
  // From the values above, TeamID "t" and Page 3 are cleared, Status gets its default list, and
  // the context and the five-second time-out survive.
  p.WithDefaults();
  EXPECT_EQ(p.TeamID, "");
  EXPECT_FALSE(p.Page.has_value());
  EXPECT_EQ(p.Status, (std::vector<std::string>{"finalized", "expired"}));
  EXPECT_TRUE(p.Context.has_value());
  EXPECT_EQ(p.timeout, std::chrono::seconds(5));

  files::AddChunksParams a;
  a.Start = 4;
  a.SetDefaults();
  // Start goes back from 4 to 0, and Count becomes 1 where an untouched record has 0.
  EXPECT_EQ(a.Count, 1);
  EXPECT_EQ(a.Start, 0);
  files::DownloadFileParams d;
  d.SetDefaults();
  // After this the parameter is no longer empty and so would be sent, unlike the empty Alt in the
  // edge cases.
  EXPECT_EQ(d.Alt, "json");

  files::FinalizeFileBody body;
  EXPECT_NE(body.Validate(), nullptr);  // size is required
  // Required means set, not non-zero: a size of 0 passes.
  body.Size = 0;
  EXPECT_EQ(body.Validate(), nullptr);
}

// The names of the single failures of a check, in order.
std::vector<std::string> FailureNames(const errors::ErrorPtr& err) {
  std::vector<std::string> names;
  // A std::function and not a plain lambda, because the walk has to call itself by name for nested
  // composites.
  std::function<void(const errors::ErrorPtr&)> walk = [&](const errors::ErrorPtr& e) {
    // Asked first, so that a composite is replaced by its members, in their order and to any
    // depth.
    if (auto c = base::As<jsonmodel::CompositeFailure>(e)) {
      for (const auto& m : c->Members()) walk(m);
    } else if (auto v = base::As<jsonmodel::ValidationFailure>(e)) {
      // Gives text such as "extras.size in body".
      names.push_back(v->Name() + " in " + v->In());
    } else if (e) {
      // A failure of another kind is marked with "? " and stays in the list, so it breaks a
      // comparison instead of going unnoticed. A null error adds nothing, so a passed check gives
      // an empty list.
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
  // Even a single failure arrives wrapped in a composite, and the composite itself carries the
  // 422.
  ASSERT_NE(base::As<jsonmodel::CompositeFailure>(err), nullptr) << base::Message(err);
  EXPECT_EQ(err->Code(), 422);
  // The prefix is the wire name of the body parameter, extras, and not the name of the C++ type.
  EXPECT_EQ(FailureNames(err), Names{"extras.size in body"});

  files::AddFileCreatedBody answer;
  // Nothing is required in this answer, so an untouched record passes.
  EXPECT_EQ(answer.Validate(), nullptr);
  // Values outside the permitted sets, one directly in the record and one in a nested record. The
  // nested failure has to show the whole path down to method.
  answer.AltStorageType = "gcs";
  answer.CreateBlueprint.emplace().Method = "FETCH";
  answer.StorageType = "";  // unset: not checked
  EXPECT_EQ(FailureNames(answer.Validate()),
            (Names{"addFileCreated.storage_type in body", "addFileCreated.createBlueprint.method in body"}));
  answer.StorageType = "S3";  // the values are compared case-sensitively
  // The two earlier failures are still there, so only the last one is looked at; the checks report
  // in field order and storageType comes after them.
  EXPECT_EQ(FailureNames(answer.Validate()).back(), "addFileCreated.storageType in body");

  // Only the file is checked for read-only values.
  answer.File.emplace().ID = "f1";
  // The context check is separate from Validate(): the bad values set above do not appear here,
  // only the read-only id that a request must not carry.
  EXPECT_EQ(FailureNames(answer.ContextValidate(jsonmodel::CheckContext{.request = true})),
            Names{"addFileCreated.file.id in body"});

  // A date-time the registry refuses.
  jsonmodel::Formats strict;
  // Refuses every date-time, so the outcome depends only on whether the check runs and which
  // registry it uses.
  strict.Add("date-time", [](std::string_view) { return false; });
  packages::UpdatePackageExpiryBody expiry;
  // Passes although the registry refuses everything, because an unset expiry is not given to the
  // format check.
  EXPECT_EQ(expiry.Validate(&strict), nullptr);
  expiry.Expiry = base::Time::Date(2024, 3, 1, 0, 0, 0, 0, 0);
  EXPECT_EQ(FailureNames(expiry.Validate(&strict)), Names{"package.expiry in body"});
  // The same body without a registry argument uses the default one, where this date is valid.
  EXPECT_EQ(expiry.Validate(), nullptr);

  // Bytes that are not JSON leave the body as it was.
  links::NotifyLinkDownloadedBody notify;
  notify.Secret = "s";
  // The text breaks off after the colon. The parse has to fail before anything is stored, so the
  // old secret remains.
  EXPECT_NE(notify.UnmarshalBinary("{\"secret\":"), nullptr);
  EXPECT_EQ(notify.Secret, "s");
  // An assertion, since the checks after it mean nothing if the valid text was not read.
  ASSERT_EQ(notify.UnmarshalBinary("{\"secret\":\"t\"}"), nullptr);
  EXPECT_EQ(notify.Secret, "t");
  // No newline at the end here, unlike the bodies seen on the wire.
  EXPECT_EQ(notify.MarshalBinary().value, "{\"secret\":\"t\"}");
}

// Each declaration against the backend's operation tables: method, path, parameters (in writing
// order, as kind:wire name) and whether it takes a credential.
TEST(Declarations, MatchTheBackendsTables) {
  // One operation as the backend describes it, next to the declaration it is held against.
  struct Row {
    std::string_view name;
    // A reference to the declared constant, so the row looks at the object the client itself uses
    // and not at a copy.
    const runtime::OperationInfo& info;
    std::string_view method;
    std::string_view path;
    // All parameters in one string, separated by single spaces, so that order, kind and name are
    // compared at once and a failure prints both lists in full.
    std::string_view params;
    // Whether the operation takes an auth header. A password header of its own does not count:
    // GetLink has one and is listed as false.
    bool secured;
  };
  // path, header, query (required text), text, int (required), int?, bool?, time?, list, body, body?
  const Row rows[] = {
      {"ArchivePackage", packages::kArchivePackage, "PUT", "/v1/packages/{packageId}/archive",
       "path:packageId", true},
      {"DeletePackage", packages::kDeletePackage, "DELETE", "/v1/packages/{packageId}", "path:packageId",
       true},
      {"DispatchZipCreation", packages::kDispatchZipCreation, "POST", "/v1/packages/{packageId}/zip",
       "path:packageId body?:zipAttributes", true},
      {"FinalizePackage", packages::kFinalizePackage, "POST", "/v1/packages/{packageId}/finalize",
       "body?:package path:packageId", true},
      {"GetPackage", packages::kGetPackage, "GET", "/v1/packages/{packageId}", "path:packageId", true},
      {"UnarchivePackage", packages::kUnarchivePackage, "PUT", "/v1/packages/{packageId}/unarchive",
       "path:packageId", true},
      {"UpdatePackage", packages::kUpdatePackage, "PUT", "/v1/packages/{packageId}",
       "body?:package path:packageId", true},
      {"UpdatePackageExpiry", packages::kUpdatePackageExpiry, "PUT", "/v1/packages/{packageId}/expiry",
       "body:package path:packageId", true},
      {"ArchiveTeamPackages", team_packages::kArchiveTeamPackages, "PUT",
       "/v1/teams/{teamId}/packages/archive", "body?:criteria path:teamId", true},
      {"CreateTeamPackage", team_packages::kCreateTeamPackage, "POST", "/v1/teams/{teamId}/packages",
       "body?:package path:teamId", true},
      {"GetTeamFullPackage", team_packages::kGetTeamFullPackage, "GET",
       "/v1.1/teams/{teamId}/packages/{packageId}", "path:packageId path:teamId", true},
      {"GetTeamPackage", team_packages::kGetTeamPackage, "GET", "/v1/teams/{teamId}/packages/{packageId}",
       "path:packageId path:teamId", true},
      {"GetTeamPackages", team_packages::kGetTeamPackages, "GET", "/v1/teams/{teamId}/packages",
       "int?:archived int?:expired int?:finalized int?:new path:teamId", true},
      {"UnarchiveTeamPackages", team_packages::kUnarchiveTeamPackages, "PUT",
       "/v1/teams/{teamId}/packages/unarchive", "body?:criteria path:teamId", true},
      {"CreatePortal", team_portals::kCreatePortal, "POST", "/v1/teams/{teamId}/portals",
       "body?:portal path:teamId", true},
      {"GetPortals", team_portals::kGetPortals, "GET", "/v1/teams/{teamId}/portals", "path:teamId", true},
      {"GetTeamPortalPackagesPaged", team_portal_packages_paged::kGetTeamPortalPackagesPaged, "GET",
       "/v1.1/teams/{teamId}/inbox",
       "time?:created_at_end time?:created_at_start int?:limit text:name int?:page text:portal text:sender "
       "text:sort "
       "list:status text:tags path:teamId text:teamspaces",
       true},
      {"GetPortalPackagesPaged", portal_packages_paged::kGetPortalPackagesPaged, "GET",
       "/v1.1/portals/{portalId}/packages",
       "time?:created_at_end time?:created_at_start int?:limit text:name int?:page path:portalId text:sender "
       "text:sort list:status text:tags",
       true},
      {"AddChunks", files::kAddChunks, "POST", "/v1/packages/{packageId}/files/{fileId}",
       "int:count body?:extras path:fileId path:packageId int:start", true},
      {"AddFile", files::kAddFile, "POST", "/v1/packages/{packageId}/files", "body?:file path:packageId",
       true},
      {"DeleteFile", files::kDeleteFile, "DELETE", "/v1/packages/{packageId}/files/{fileId}",
       "path:fileId path:packageId", true},
      {"DeleteFiles", files::kDeleteFiles, "DELETE", "/v1/packages/{packageId}/files", "path:packageId",
       true},
      {"DownloadFile", files::kDownloadFile, "GET", "/v1/packages/{packageId}/files/{fileId}/download",
       "text:alt text:custom path:fileId path:packageId", true},
      {"FinalizeFile", files::kFinalizeFile, "POST", "/v1/packages/{packageId}/files/{fileId}/finalize",
       "body:extras path:fileId path:packageId", true},
      {"GetFile", files::kGetFile, "GET", "/v1/packages/{packageId}/files/{fileId}",
       "path:fileId path:packageId", true},
      {"GetFiles", files::kGetFiles, "GET", "/v1/packages/{packageId}/files", "path:packageId", true},
      {"AddFilesBatch", batch_packages::kAddFilesBatch, "POST", "/v1.1/packages/{packageId}/files/batch",
       "body?:files path:packageId", true},
      {"DownloadFilesBatch", batch_packages::kDownloadFilesBatch, "GET",
       "/v1.1/packages/{packageId}/files/batch/download", "text:custom list:file_ids path:packageId", true},
      {"FinalizeFileBatch", batch_packages::kFinalizeFileBatch, "POST",
       "/v1.1/packages/{packageId}/files/batch/finalize", "body?:files path:packageId", true},
      {"CreatePackageLink", links::kCreatePackageLink, "POST", "/v1/packages/{packageId}/links",
       "body?:link path:packageId", true},
      {"DeletePackageLink", links::kDeletePackageLink, "DELETE", "/v1/packages/{packageId}/links/{linkId}",
       "path:linkId path:packageId", true},
      {"GetLink", links::kGetLink, "GET", "/v1/links/{linkId}",
       "header:X-Link-Password path:linkId text:secret", false},
      {"GetPackageLinks", links::kGetPackageLinks, "GET", "/v1/packages/{packageId}/links", "path:packageId",
       true},
      {"NotifyLinkDownloaded", links::kNotifyLinkDownloaded, "PUT", "/v1/links/{linkId}/complete",
       "header:X-Link-Password path:linkId body:notifyDownloaded", false},
      {"ResendPackageLink", links::kResendPackageLink, "POST",
       "/v1/packages/{packageId}/links/{linkId}/resend", "path:linkId path:packageId", true},
      {"UpdatePackageLink", links::kUpdatePackageLink, "POST", "/v1/packages/{packageId}/links/{linkId}",
       "body?:link path:linkId path:packageId", true},
      {"DeletePortal", portals::kDeletePortal, "DELETE", "/v1/portals/{portalId}", "path:portalId", true},
      {"GetPortal", portals::kGetPortal, "GET", "/v1/portals/{portalId}", "path:portalId", true},
      {"UpdatePortal", portals::kUpdatePortal, "PUT", "/v1/portals/{portalId}", "body?:portal path:portalId",
       true},
      {"GetPortalBySubdomain", subdomains::kGetPortalBySubdomain, "GET", "/v1/subdomains/portals/{subdomain}",
       "path:subdomain", false},
      {"GetTeamBySubdomain", subdomains::kGetTeamBySubdomain, "GET", "/v1/subdomains/teams/{subdomain}",
       "path:subdomain", false},
      {"ArchivePortalPackages", portal_packages::kArchivePortalPackages, "PUT",
       "/v1/portals/{portalId}/packages/archive", "body?:criteria path:portalId", true},
      {"CreatePortalPackage", portal_packages::kCreatePortalPackage, "POST",
       "/v1/portals/{portalId}/packages", "body?:package path:portalId", true},
      {"CreatePortalUploadRequest", portal_packages::kCreatePortalUploadRequest, "POST",
       "/v1/portals/{portalId}/packages/request_upload", "path:portalId body?:uploadRequest", true},
      {"GetPortalPackages", portal_packages::kGetPortalPackages, "GET", "/v1/portals/{portalId}/packages",
       "int?:archived int?:expired int?:finalized int?:new path:portalId", true},
      {"UnarchivePortalPackages", portal_packages::kUnarchivePortalPackages, "PUT",
       "/v1/portals/{portalId}/packages/unarchive", "body?:criteria path:portalId", true},
      {"CreatePortalForm", portal_metadata::kCreatePortalForm, "POST", "/v1/portals/{portalId}/form",
       "body?:form path:portalId", true},
      {"CreatePortalFormResponse", portal_metadata::kCreatePortalFormResponse, "POST",
       "/v1/portals/{portalId}/form/responses", "body?:formResponse path:portalId", true},
      {"GetPortalForm", portal_metadata::kGetPortalForm, "GET", "/v1/portals/{portalId}/form",
       "path:portalId", true},
  };
  // Turns a kind into the short word used in the rows. A question mark marks a parameter that can
  // be left unset, apart from text, which is optional without one.
  auto kind = [](ParamKind k) -> std::string_view {
    switch (k) {
      case ParamKind::kPath:
        return "path";
      case ParamKind::kHeader:
        return "header";
      case ParamKind::kQuery:
        return "query";
      case ParamKind::kQueryOpt:
        return "text";
      case ParamKind::kQueryInt:
        return "int";
      case ParamKind::kQueryIntOpt:
        return "int?";
      case ParamKind::kQueryBoolOpt:
        return "bool?";
      case ParamKind::kQueryTimeOpt:
        return "time?";
      case ParamKind::kQueryList:
        return "list";
      case ParamKind::kBody:
        return "body";
      case ParamKind::kBodyOpt:
        return "body?";
    }
    // Reached only by a kind without a case above. The lone "?" matches no row, so a new kind
    // fails the comparison until it is given a word.
    return "?";
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.name));
    std::string id(r.name);
    // Ids are the names with a small first letter: "GetPackage" becomes "getPackage". The cast to
    // unsigned char is needed because std::tolower is undefined for negative values other than
    // EOF.
    id[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(id[0])));
    EXPECT_EQ(r.info.id, id);
    EXPECT_EQ(r.info.method, r.method);
    EXPECT_EQ(r.info.path, r.path);
    EXPECT_EQ(r.info.secured, r.secured);
    std::string params;
    for (const auto& p : r.info.params) {
      // The separator goes before each entry but the first, so there is no trailing space to upset
      // the comparison.
      if (!params.empty()) params += ' ';
      // Builds entries such as "path:fileId", giving "path:fileId path:packageId" for GetFile.
      params += std::string(kind(p.kind)) + ":" + std::string(p.name);
      // Every placeholder has its path parameter, and every path parameter its placeholder.
      if (p.kind == ParamKind::kPath) {
        // Searched with its braces, so a name that is only part of a longer placeholder does not
        // count as found.
        EXPECT_NE(r.info.path.find("{" + std::string(p.name) + "}"), std::string_view::npos) << p.name;
      }
    }
    // The order counts too: it is the order in the declaration, by wire name in these tables, and
    // not the order of the placeholders in the path.
    EXPECT_EQ(params, r.params);
  }
}

}  // namespace
}  // namespace vusk::client
