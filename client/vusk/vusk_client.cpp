/*
 * Assembles one API client from per-resource sub-clients that share a single transport and one set
 * of formats. New does the wiring, and NewHTTPClientWithConfig builds a transport from a config
 * first and then hands it to New. SetTransport later swaps the transport across the whole
 * aggregate. NewTransportForURL makes a transport from a URL, which a caller can pass to either
 * New or SetTransport.
 */
#include "client/vusk/vusk_client.h"

namespace vusk::client {

// Sub-clients hold their own transport, so changing the Transport field alone would leave them on
// the old one. Every sub-client pointer must already be set, as New does. A sub-client added to
// New needs a line here too.
void Vusk::SetTransport(runtime::CloudTransportPtr transport) {
  Transport = transport;
  Auth->SetTransport(transport);
  BatchPackages->SetTransport(transport);
  Contacts->SetTransport(transport);
  Credits->SetTransport(transport);
  Files->SetTransport(transport);
  Links->SetTransport(transport);
  Packages->SetTransport(transport);
  PortalMetadata->SetTransport(transport);
  PortalPackages->SetTransport(transport);
  PortalPackagesPaged->SetTransport(transport);
  Portals->SetTransport(transport);
  Subdomains->SetTransport(transport);
  Subscription->SetTransport(transport);
  System->SetTransport(transport);
  TeamCredits->SetTransport(transport);
  TeamMembers->SetTransport(transport);
  TeamPackages->SetTransport(transport);
  TeamPortalPackagesPaged->SetTransport(transport);
  TeamPortals->SetTransport(transport);
  TeamTags->SetTransport(transport);
  Teams->SetTransport(transport);
  Teamspaces->SetTransport(transport);
  User->SetTransport(transport);
  Users->SetTransport(transport);
}

VuskPtr New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  auto v = std::make_shared<Vusk>();
  v->Auth = auth::New(transport, formats);
  v->BatchPackages = batch_packages::New(transport, formats);
  v->Contacts = contacts::New(transport, formats);
  v->Credits = credits::New(transport, formats);
  v->Files = files::New(transport, formats);
  v->Links = links::New(transport, formats);
  v->Packages = packages::New(transport, formats);
  v->PortalMetadata = portal_metadata::New(transport, formats);
  v->PortalPackages = portal_packages::New(transport, formats);
  v->PortalPackagesPaged = portal_packages_paged::New(transport, formats);
  v->Portals = portals::New(transport, formats);
  v->Subdomains = subdomains::New(transport, formats);
  v->Subscription = subscription::New(transport, formats);
  v->System = system::New(transport, formats);
  v->TeamCredits = team_credits::New(transport, formats);
  v->TeamMembers = team_members::New(transport, formats);
  v->TeamPackages = team_packages::New(transport, formats);
  v->TeamPortalPackagesPaged = team_portal_packages_paged::New(transport, formats);
  v->TeamPortals = team_portals::New(transport, formats);
  v->TeamTags = team_tags::New(transport, formats);
  v->Teams = teams::New(transport, formats);
  v->Teamspaces = teamspaces::New(transport, formats);
  v->User = user::New(transport, formats);
  v->Users = users::New(transport, formats);
  // Moved last because the calls above still read transport; an earlier move would hand them an
  // empty pointer.
  v->Transport = std::move(transport);
  return v;
}

runtime::TransportConfig DefaultTransportConfig() { return {"api.vusk.example", "/", DefaultSchemes}; }

// A null config selects the defaults. Otherwise the config is copied, so the caller's object is
// not modified by the move below.
VuskPtr NewHTTPClientWithConfig(const jsonmodel::Formats* formats, const runtime::TransportConfig* config) {
  runtime::TransportConfig c = config ? *config : DefaultTransportConfig();
  return New(std::make_shared<const runtime::CloudTransport>(std::move(c)), formats);
}

// Returns null when the scheme separator is absent, the scheme is empty or no host remains, so
// check the result before use. The scheme itself is not validated.
runtime::CloudTransportPtr NewTransportForURL(const std::string& backend_url) {
  size_t sep = backend_url.find("://");
  if (sep == std::string::npos || sep == 0) return nullptr;
  std::string scheme = backend_url.substr(0, sep);
  std::string rest = backend_url.substr(sep + 3);
  // Without a delimiter, find_first_of yields npos and substr keeps the whole rest. A port stays:
  // "host:8080/v1?x=1" gives "host:8080".
  std::string host = rest.substr(0, rest.find_first_of("/?#"));
  // Drops user info up to the last '@'. Cutting the path off first keeps an '@' in the path or
  // query from being mistaken for it.
  if (auto at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
  if (host.empty()) return nullptr;
  // The base path is left empty, so a path in the URL is not carried over.
  return std::make_shared<const runtime::CloudTransport>(runtime::TransportConfig{host, "", {scheme}});
}

}  // namespace vusk::client
