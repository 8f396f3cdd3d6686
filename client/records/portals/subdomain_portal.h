#pragma once

#include <optional>
#include <string>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::client::records {

// The look of a portal found by its subdomain.
struct SubdomainPortalBranding {
  std::string BackgroundURL{};
  std::string LogoURL{};
  std::string PrimaryColor{};
  VUSK_JSON_RECORD(SubdomainPortalBranding)
};

// The short public view of a portal found by its subdomain.
struct SubdomainPortal {
  std::optional<SubdomainPortalBranding> Branding{};
  std::string ID{};
  std::string Language{};
  std::string Message{};
  std::string Name{};
  std::string Subdomain{};
  VUSK_JSON_RECORD(SubdomainPortal)
};

}  // namespace vusk::client::records
