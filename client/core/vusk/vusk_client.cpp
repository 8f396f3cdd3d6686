/*
 * Builds the root client of the backend and the transport it runs on. NewTransportForURL turns a
 * backend URL into a transport, New hands one transport and one format registry to the constructor
 * of each service client, and NewHTTPClientWithConfig does both steps from a config. Default keeps
 * one such client over the default config. The finished client goes out as a pointer to const,
 * which puts SetTransport, the one method that changes it, out of reach without a cast. The list
 * of services is written twice, in New and in SetTransport, and both have to name the same fields.
 */
#include "client/core/vusk/vusk_client.h"

#include "client/admin/domains/domains.h"
#include "client/admin/sso_saml/sso_saml.h"
#include "client/admin/team_api_keys/team_api_keys.h"
#include "client/admin/team_cloud_connections/team_cloud_connections.h"
#include "client/admin/team_custom_webhooks/team_custom_webhooks.h"
#include "client/admin/team_domains/team_domains.h"
#include "client/admin/team_policy/team_policy.h"
#include "client/admin/team_policy_rules/team_policy_rules.h"
#include "client/admin/team_settings/team_settings.h"
#include "client/admin/teams_metadata/teams_metadata.h"
#include "client/admin/teams_sso/teams_sso.h"
#include "client/billing/cards/cards.h"
#include "client/billing/invoices/invoices.h"
#include "client/billing/promotions/promotions.h"
#include "client/billing/subscription_plan/subscription_plan.h"
#include "client/billing/team_billing/team_billing.h"
#include "client/billing/team_usage/team_usage.h"
#include "client/billing/teams_billing_plan/teams_billing_plan.h"
#include "client/files/package_contents/package_contents.h"
#include "client/files/package_metadata/package_metadata.h"
#include "client/files/tags/tags.h"
#include "client/files/team_packages_paged/team_packages_paged.h"
#include "client/files/transfer_to_storage/transfer_to_storage.h"
#include "client/portals/metadata_form_templates/metadata_form_templates.h"
#include "client/portals/metadata_forms/metadata_forms.h"
#include "client/portals/team_portal_packages/team_portal_packages.h"
#include "client/portals/team_portals_paged/team_portals_paged.h"
#include "client/teams/mfa/mfa.h"
#include "client/teams/team_invites/team_invites.h"
#include "client/teams/team_membership_settings/team_membership_settings.h"
#include "client/teams/user_settings/user_settings.h"

namespace vusk::client {

// Replaces the pointers one by one without a lock, so it has to run before the client is shared: a
// caller in another thread could otherwise meet some services on the old transport and some on the
// new. A service added to Vusk needs a line here too, or it goes on using the transport it was
// built with.
void Vusk::SetTransport(const runtime::CloudTransportPtr& transport) {
  Transport = transport;
  // Each service was given its own pointer by New, so setting Transport alone would not reach
  // them. The fields are followed without a null check: the object must have been filled by New.
  Auth->SetTransport(transport);
  BatchPackages->SetTransport(transport);
  Cards->SetTransport(transport);
  Contacts->SetTransport(transport);
  Credits->SetTransport(transport);
  Domains->SetTransport(transport);
  Files->SetTransport(transport);
  Invoices->SetTransport(transport);
  Links->SetTransport(transport);
  MetadataFormTemplates->SetTransport(transport);
  MetadataForms->SetTransport(transport);
  Mfa->SetTransport(transport);
  PackageContents->SetTransport(transport);
  PackageMetadata->SetTransport(transport);
  Packages->SetTransport(transport);
  PortalMetadata->SetTransport(transport);
  PortalPackages->SetTransport(transport);
  PortalPackagesPaged->SetTransport(transport);
  Portals->SetTransport(transport);
  Promotions->SetTransport(transport);
  SsoSaml->SetTransport(transport);
  Subdomains->SetTransport(transport);
  Subscription->SetTransport(transport);
  SubscriptionPlan->SetTransport(transport);
  System->SetTransport(transport);
  Tags->SetTransport(transport);
  TeamAPIKeys->SetTransport(transport);
  TeamBilling->SetTransport(transport);
  TeamCloudConnections->SetTransport(transport);
  TeamCredits->SetTransport(transport);
  TeamCustomWebhooks->SetTransport(transport);
  TeamDomains->SetTransport(transport);
  TeamInvites->SetTransport(transport);
  TeamMembers->SetTransport(transport);
  TeamMembershipSettings->SetTransport(transport);
  TeamPackages->SetTransport(transport);
  TeamPackagesPaged->SetTransport(transport);
  TeamPolicy->SetTransport(transport);
  TeamPolicyRules->SetTransport(transport);
  TeamPortalPackages->SetTransport(transport);
  TeamPortalPackagesPaged->SetTransport(transport);
  TeamPortals->SetTransport(transport);
  TeamPortalsPaged->SetTransport(transport);
  TeamSettings->SetTransport(transport);
  TeamTags->SetTransport(transport);
  TeamUsage->SetTransport(transport);
  Teams->SetTransport(transport);
  TeamsBillingPlan->SetTransport(transport);
  TeamsMetadata->SetTransport(transport);
  TeamsSso->SetTransport(transport);
  Teamspaces->SetTransport(transport);
  TransferToStorage->SetTransport(transport);
  User->SetTransport(transport);
  UserSettings->SetTransport(transport);
  Users->SetTransport(transport);
}

// formats is passed on as it came, null included, and stays the caller's: a registry given here
// must outlive the returned client.
VuskPtr New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  // The fields are null until their lines below have run. The object itself is not const; the
  // return type adds that.
  auto v = std::make_shared<Vusk>();
  v->Auth = auth::New(transport, formats);
  v->BatchPackages = batch_packages::New(transport, formats);
  v->Cards = cards::New(transport, formats);
  v->Contacts = contacts::New(transport, formats);
  v->Credits = credits::New(transport, formats);
  v->Domains = domains::New(transport, formats);
  v->Files = files::New(transport, formats);
  v->Invoices = invoices::New(transport, formats);
  v->Links = links::New(transport, formats);
  v->MetadataFormTemplates = metadata_form_templates::New(transport, formats);
  v->MetadataForms = metadata_forms::New(transport, formats);
  v->Mfa = mfa::New(transport, formats);
  v->PackageContents = package_contents::New(transport, formats);
  v->PackageMetadata = package_metadata::New(transport, formats);
  v->Packages = packages::New(transport, formats);
  v->PortalMetadata = portal_metadata::New(transport, formats);
  v->PortalPackages = portal_packages::New(transport, formats);
  v->PortalPackagesPaged = portal_packages_paged::New(transport, formats);
  v->Portals = portals::New(transport, formats);
  v->Promotions = promotions::New(transport, formats);
  v->SsoSaml = sso_saml::New(transport, formats);
  v->Subdomains = subdomains::New(transport, formats);
  v->Subscription = subscription::New(transport, formats);
  v->SubscriptionPlan = subscription_plan::New(transport, formats);
  v->System = system::New(transport, formats);
  v->Tags = tags::New(transport, formats);
  v->TeamAPIKeys = team_api_keys::New(transport, formats);
  v->TeamBilling = team_billing::New(transport, formats);
  v->TeamCloudConnections = team_cloud_connections::New(transport, formats);
  v->TeamCredits = team_credits::New(transport, formats);
  v->TeamCustomWebhooks = team_custom_webhooks::New(transport, formats);
  v->TeamDomains = team_domains::New(transport, formats);
  v->TeamInvites = team_invites::New(transport, formats);
  v->TeamMembers = team_members::New(transport, formats);
  v->TeamMembershipSettings = team_membership_settings::New(transport, formats);
  v->TeamPackages = team_packages::New(transport, formats);
  v->TeamPackagesPaged = team_packages_paged::New(transport, formats);
  v->TeamPolicy = team_policy::New(transport, formats);
  v->TeamPolicyRules = team_policy_rules::New(transport, formats);
  v->TeamPortalPackages = team_portal_packages::New(transport, formats);
  v->TeamPortalPackagesPaged = team_portal_packages_paged::New(transport, formats);
  v->TeamPortals = team_portals::New(transport, formats);
  v->TeamPortalsPaged = team_portals_paged::New(transport, formats);
  v->TeamSettings = team_settings::New(transport, formats);
  v->TeamTags = team_tags::New(transport, formats);
  v->TeamUsage = team_usage::New(transport, formats);
  v->Teams = teams::New(transport, formats);
  v->TeamsBillingPlan = teams_billing_plan::New(transport, formats);
  v->TeamsMetadata = teams_metadata::New(transport, formats);
  v->TeamsSso = teams_sso::New(transport, formats);
  v->Teamspaces = teamspaces::New(transport, formats);
  v->TransferToStorage = transfer_to_storage::New(transport, formats);
  v->User = user::New(transport, formats);
  v->UserSettings = user_settings::New(transport, formats);
  v->Users = users::New(transport, formats);
  // Moved last, because the lines above still read the variable and a moved-from pointer is null.
  v->Transport = std::move(transport);
  return v;
}

const std::vector<std::string>& DefaultSchemes() {
  // Made at the first call, with C++ holding back other threads until it is done, and kept until
  // the program ends, so a caller may hold on to the reference.
  static const std::vector<std::string> schemes{"http", "https"};
  return schemes;
}

// Gives a new value with its own copy of the scheme list on each call, so changing the result does
// not alter later defaults.
runtime::TransportConfig DefaultTransportConfig() { return {"api.vusk.example", "/", DefaultSchemes()}; }

VuskPtr NewHTTPClientWithConfig(const jsonmodel::Formats* formats, const runtime::TransportConfig* config) {
  // The config is copied, so the caller's own stays untouched and may go away. It is taken whole:
  // nothing missing in it is filled in here from the defaults.
  runtime::TransportConfig c = config ? *config : DefaultTransportConfig();
  return New(std::make_shared<const runtime::CloudTransport>(std::move(c)), formats);
}

const VuskPtr& Default() {
  // Threads that make the first call together get the same client, since the static is set up once
  // while the others wait.
  static const VuskPtr client = NewHTTPClient(nullptr);
  return client;
}

runtime::CloudTransportPtr NewTransportForURL(const std::string& backend_url) {
  size_t sep = backend_url.find("://");
  // "backend.example" has no "://" and "://host" has nothing before it; both give null, which the
  // caller must check for.
  if (sep == std::string::npos || sep == 0) return nullptr;
  std::string scheme = backend_url.substr(0, sep);
  std::string rest = backend_url.substr(sep + 3);
  // Cuts at the first character that ends the authority. With none of them find_first_of gives
  // npos and the whole rest is the host.
  std::string host = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
  if (host.empty()) return nullptr;
  return std::make_shared<const runtime::CloudTransport>(runtime::TransportConfig{host, "", {scheme}});
}

}  // namespace vusk::client
