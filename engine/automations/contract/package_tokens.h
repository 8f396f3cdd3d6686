#pragma once

#include <string>

#include "pkg/errors/error.h"

namespace vusk::automations {

// What the download engine reads of the runs the download kinds stored: the package token an
// automation received with a package, which deleting that package's share link needs.
class PackageTokens {
 public:
  virtual ~PackageTokens() = default;
  // The token stored with the run of the automation of that source that fetched the package;
  // errors::ErrDatabaseNotFound when there is no such run, or the source is not a download kind.
  virtual errors::Result<std::string> PackageToken(const std::string& source, const std::string& automationID,
                                                   const std::string& packageID) = 0;
};

}  // namespace vusk::automations
