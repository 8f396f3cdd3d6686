#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client/admin/system/system.h"
#include "client/billing/credits/credits.h"
#include "client/billing/subscription/subscription.h"
#include "client/billing/team_credits/team_credits.h"
#include "client/core/runtime/runtime.h"
#include "client/files/batch_packages/batch_packages.h"
#include "client/files/files/files.h"
#include "client/files/packages/packages.h"
#include "client/files/team_packages/team_packages.h"
#include "client/portals/links/links.h"
#include "client/portals/portal_metadata/portal_metadata.h"
#include "client/portals/portal_packages/portal_packages.h"
#include "client/portals/portal_packages_paged/portal_packages_paged.h"
#include "client/portals/portals/portals.h"
#include "client/portals/subdomains/subdomains.h"
#include "client/portals/team_portal_packages_paged/team_portal_packages_paged.h"
#include "client/portals/team_portals/team_portals.h"
#include "client/teams/auth/auth.h"
#include "client/teams/contacts/contacts.h"
#include "client/teams/team_members/team_members.h"
#include "client/teams/team_tags/team_tags.h"
#include "client/teams/teams/teams.h"
#include "client/teams/teamspaces/teamspaces.h"
#include "client/teams/user/user.h"
#include "client/teams/users/users.h"

namespace vusk::client {

// The services nothing in the agent calls: declared only, so that this header stays light; a
// caller includes the service's own header.
namespace cards {
class ClientService;
}
namespace domains {
class ClientService;
}
namespace invoices {
class ClientService;
}
namespace metadata_form_templates {
class ClientService;
}
namespace metadata_forms {
class ClientService;
}
namespace mfa {
class ClientService;
}
namespace package_contents {
class ClientService;
}
namespace package_metadata {
class ClientService;
}
namespace promotions {
class ClientService;
}
namespace sso_saml {
class ClientService;
}
namespace subscription_plan {
class ClientService;
}
namespace tags {
class ClientService;
}
namespace team_api_keys {
class ClientService;
}
namespace team_billing {
class ClientService;
}
namespace team_cloud_connections {
class ClientService;
}
namespace team_custom_webhooks {
class ClientService;
}
namespace team_domains {
class ClientService;
}
namespace team_invites {
class ClientService;
}
namespace team_membership_settings {
class ClientService;
}
namespace team_packages_paged {
class ClientService;
}
namespace team_policy {
class ClientService;
}
namespace team_policy_rules {
class ClientService;
}
namespace team_portal_packages {
class ClientService;
}
namespace team_portals_paged {
class ClientService;
}
namespace team_settings {
class ClientService;
}
namespace team_usage {
class ClientService;
}
namespace teams_billing_plan {
class ClientService;
}
namespace teams_metadata {
class ClientService;
}
namespace teams_sso {
class ClientService;
}
namespace transfer_to_storage {
class ClientService;
}
namespace user_settings {
class ClientService;
}

// The root client of the backend: one service client per service over one shared transport, in
// the order of the services' names. Immutable once built; shared by every task without a lock.
struct Vusk {
  std::shared_ptr<auth::ClientService> Auth;
  std::shared_ptr<batch_packages::ClientService> BatchPackages;
  std::shared_ptr<cards::ClientService> Cards;
  std::shared_ptr<contacts::ClientService> Contacts;
  std::shared_ptr<credits::ClientService> Credits;
  std::shared_ptr<domains::ClientService> Domains;
  std::shared_ptr<files::ClientService> Files;
  std::shared_ptr<invoices::ClientService> Invoices;
  std::shared_ptr<links::ClientService> Links;
  std::shared_ptr<metadata_form_templates::ClientService> MetadataFormTemplates;
  std::shared_ptr<metadata_forms::ClientService> MetadataForms;
  std::shared_ptr<mfa::ClientService> Mfa;
  std::shared_ptr<package_contents::ClientService> PackageContents;
  std::shared_ptr<package_metadata::ClientService> PackageMetadata;
  std::shared_ptr<packages::ClientService> Packages;
  std::shared_ptr<portal_metadata::ClientService> PortalMetadata;
  std::shared_ptr<portal_packages::ClientService> PortalPackages;
  std::shared_ptr<portal_packages_paged::ClientService> PortalPackagesPaged;
  std::shared_ptr<portals::ClientService> Portals;
  std::shared_ptr<promotions::ClientService> Promotions;
  std::shared_ptr<sso_saml::ClientService> SsoSaml;
  std::shared_ptr<subdomains::ClientService> Subdomains;
  std::shared_ptr<subscription::ClientService> Subscription;
  std::shared_ptr<subscription_plan::ClientService> SubscriptionPlan;
  std::shared_ptr<system::ClientService> System;
  std::shared_ptr<tags::ClientService> Tags;
  std::shared_ptr<team_api_keys::ClientService> TeamAPIKeys;
  std::shared_ptr<team_billing::ClientService> TeamBilling;
  std::shared_ptr<team_cloud_connections::ClientService> TeamCloudConnections;
  std::shared_ptr<team_credits::ClientService> TeamCredits;
  std::shared_ptr<team_custom_webhooks::ClientService> TeamCustomWebhooks;
  std::shared_ptr<team_domains::ClientService> TeamDomains;
  std::shared_ptr<team_invites::ClientService> TeamInvites;
  std::shared_ptr<team_members::ClientService> TeamMembers;
  std::shared_ptr<team_membership_settings::ClientService> TeamMembershipSettings;
  std::shared_ptr<team_packages::ClientService> TeamPackages;
  std::shared_ptr<team_packages_paged::ClientService> TeamPackagesPaged;
  std::shared_ptr<team_policy::ClientService> TeamPolicy;
  std::shared_ptr<team_policy_rules::ClientService> TeamPolicyRules;
  std::shared_ptr<team_portal_packages::ClientService> TeamPortalPackages;
  std::shared_ptr<team_portal_packages_paged::ClientService> TeamPortalPackagesPaged;
  std::shared_ptr<team_portals::ClientService> TeamPortals;
  std::shared_ptr<team_portals_paged::ClientService> TeamPortalsPaged;
  std::shared_ptr<team_settings::ClientService> TeamSettings;
  std::shared_ptr<team_tags::ClientService> TeamTags;
  std::shared_ptr<team_usage::ClientService> TeamUsage;
  std::shared_ptr<teams::ClientService> Teams;
  std::shared_ptr<teams_billing_plan::ClientService> TeamsBillingPlan;
  std::shared_ptr<teams_metadata::ClientService> TeamsMetadata;
  std::shared_ptr<teams_sso::ClientService> TeamsSso;
  std::shared_ptr<teamspaces::ClientService> Teamspaces;
  std::shared_ptr<transfer_to_storage::ClientService> TransferToStorage;
  std::shared_ptr<user::ClientService> User;
  std::shared_ptr<user_settings::ClientService> UserSettings;
  std::shared_ptr<users::ClientService> Users;
  runtime::CloudTransportPtr Transport;

  // Stores the transport here and in every service client, in field order.
  void SetTransport(const runtime::CloudTransportPtr& transport);
};

using VuskPtr = std::shared_ptr<const Vusk>;

// The production backend's schemes: "http", "https".
const std::vector<std::string>& DefaultSchemes();

// formats null: the default registry.
VuskPtr New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats = nullptr);

// The production backend over both schemes, base path "/".
runtime::TransportConfig DefaultTransportConfig();
// A root client over a transport made from config (null: DefaultTransportConfig()).
VuskPtr NewHTTPClientWithConfig(const jsonmodel::Formats* formats, const runtime::TransportConfig* config);
inline VuskPtr NewHTTPClient(const jsonmodel::Formats* formats) {
  return NewHTTPClientWithConfig(formats, nullptr);
}

// A root client over DefaultTransportConfig() with the default format registry, made once at
// its first use. The agent builds its own from the backend URL and never uses this one.
const VuskPtr& Default();

// A transport for the backend URL's scheme and host (with its port); the URL's own path is not
// used. Null when the URL has no scheme or host.
runtime::CloudTransportPtr NewTransportForURL(const std::string& backend_url);

}  // namespace vusk::client
