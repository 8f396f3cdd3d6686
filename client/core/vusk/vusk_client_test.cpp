/*
 * Checks how the root client is put together: what a backend URL becomes, what the default client
 * holds, and that the services share one transport and one format registry. Impl looks behind a
 * service interface at the concrete client, whose Transport and Formats are then compared by
 * address. One test also sends a request to a local server, to see the path that really goes out.
 */
#include "client/core/vusk/vusk_client.h"

#include <gtest/gtest.h>

#include "net/transport/transport.h"
#include "pkg/jsonmodel/formats.h"
#include "test/http_server.h"

namespace vusk::client {
namespace {

// The Client behind a field, to see what it holds.
template <class C, class S>
const C& Impl(const std::shared_ptr<S>& service) {
  // C must be the type the service really holds, since the cast gives null for another one and the
  // result is followed at once. The reference stays good after the temporary pointer is gone,
  // because the service still owns the object.
  return *std::dynamic_pointer_cast<const C>(service);
}

TEST(RootClient, TransportFromTheBackendURL) {
  // Has user info, a port, a path and a query, of which the host and port are to survive. The base
  // path is given to the transport as "" and read back as "/".
  auto t = NewTransportForURL("https://user:pw@backend.example:8443/api?x=1");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Host(), "backend.example:8443");
  EXPECT_EQ(t->BasePath(), "/");
  EXPECT_EQ(t->Schemes(), std::vector<std::string>{"https"});
  EXPECT_EQ(NewTransportForURL("backend.example"), nullptr);
  EXPECT_EQ(NewTransportForURL("https:///path"), nullptr);

  auto d = DefaultTransportConfig();
  EXPECT_EQ(d.BasePath, "/");
  EXPECT_EQ(d.Schemes, DefaultSchemes());

  // The package's own root client is over that configuration, with the default registry.
  ASSERT_NE(Default(), nullptr);
  ASSERT_NE(Default()->Transport, nullptr);
  EXPECT_EQ(Default()->Transport->Host(), d.Host);
  EXPECT_EQ(Default()->Transport->BasePath(), "/");
  EXPECT_EQ(Default()->Transport->Schemes(), DefaultSchemes());
  const auto& users = Impl<users::Client>(Default()->Users);
  EXPECT_EQ(users.Transport(), Default()->Transport);
  EXPECT_EQ(users.Formats(), &jsonmodel::Formats::Default());
}

// The URL's own path is dropped and its one scheme is used for every operation.
TEST(RootClient, OperationsGoStraightToTheHost) {
  test::Server server;
  server.Route("*", "/*", test::Response(200, "{}"));
  // The "/api" added here must not show up in the target checked below.
  auto cloud = New(NewTransportForURL(server.BaseURL() + "/api"));
  packages::GetPackageParams p;
  p.PackageID = "p1";
  p.Context = base::Background();
  auto [ok, err] = cloud->Packages->GetPackage(&p, runtime::AuthHeaderWriter{"X-Package-Token", "t"});
  ASSERT_EQ(err, nullptr) << base::Message(err);
  // Wait before reading the list, as the server records requests on its own side of the
  // connection.
  ASSERT_TRUE(server.WaitForRequests(1));
  EXPECT_EQ(server.Requests().at(0).target, "/v1/packages/p1");
}

TEST(RootClient, ServicesShareOneTransportAndRegistry) {
  auto first = NewTransportForURL("http://a.example");
  auto cloud = New(first);
  EXPECT_EQ(Impl<links::Client>(cloud->Links).Formats(), &jsonmodel::Formats::Default());
  EXPECT_EQ(Impl<files::Client>(cloud->Files).Transport(), first);

  // Declared before the client that points to it, so it is destroyed after it.
  jsonmodel::Formats mine;
  // Casting the const away is allowed because New created the object as a non-const Vusk.
  auto custom = std::const_pointer_cast<Vusk>(New(first, &mine));
  EXPECT_EQ(Impl<packages::Client>(custom->Packages).Formats(), &mine);
  EXPECT_EQ(Impl<portal_metadata::Client>(custom->PortalMetadata).Formats(), &mine);
  EXPECT_EQ(Impl<users::Client>(custom->Users).Formats(), &mine);

  auto second = NewTransportForURL("http://b.example");
  custom->SetTransport(second);
  EXPECT_EQ(custom->Transport, second);
  // The services checked from here on are the ones whose headers vusk_client.h includes; the
  // others are merely declared there, and a cast needs the full type.
  EXPECT_EQ(Impl<batch_packages::Client>(custom->BatchPackages).Transport(), second);
  EXPECT_EQ(Impl<files::Client>(custom->Files).Transport(), second);
  EXPECT_EQ(Impl<links::Client>(custom->Links).Transport(), second);
  EXPECT_EQ(Impl<packages::Client>(custom->Packages).Transport(), second);
  EXPECT_EQ(Impl<portal_metadata::Client>(custom->PortalMetadata).Transport(), second);
  EXPECT_EQ(Impl<portal_packages::Client>(custom->PortalPackages).Transport(), second);
  EXPECT_EQ(Impl<portal_packages_paged::Client>(custom->PortalPackagesPaged).Transport(), second);
  EXPECT_EQ(Impl<portals::Client>(custom->Portals).Transport(), second);
  EXPECT_EQ(Impl<subdomains::Client>(custom->Subdomains).Transport(), second);
  EXPECT_EQ(Impl<team_packages::Client>(custom->TeamPackages).Transport(), second);
  EXPECT_EQ(Impl<team_portal_packages_paged::Client>(custom->TeamPortalPackagesPaged).Transport(), second);
  EXPECT_EQ(Impl<team_portals::Client>(custom->TeamPortals).Transport(), second);
  EXPECT_EQ(Impl<auth::Client>(custom->Auth).Transport(), second);
  EXPECT_EQ(Impl<contacts::Client>(custom->Contacts).Transport(), second);
  EXPECT_EQ(Impl<credits::Client>(custom->Credits).Transport(), second);
  EXPECT_EQ(Impl<subscription::Client>(custom->Subscription).Transport(), second);
  EXPECT_EQ(Impl<system::Client>(custom->System).Transport(), second);
  EXPECT_EQ(Impl<team_credits::Client>(custom->TeamCredits).Transport(), second);
  EXPECT_EQ(Impl<team_members::Client>(custom->TeamMembers).Transport(), second);
  EXPECT_EQ(Impl<team_tags::Client>(custom->TeamTags).Transport(), second);
  EXPECT_EQ(Impl<teams::Client>(custom->Teams).Transport(), second);
  EXPECT_EQ(Impl<teamspaces::Client>(custom->Teamspaces).Transport(), second);
  EXPECT_EQ(Impl<user::Client>(custom->User).Transport(), second);
  EXPECT_EQ(Impl<users::Client>(custom->Users).Transport(), second);
}

}  // namespace
}  // namespace vusk::client
