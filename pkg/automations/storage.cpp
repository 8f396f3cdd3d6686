/*
 * Prepares the automation tables, turns stored download records into live automations, and routes
 * saves to the method for the matching kind. NewStorage migrates the schema first and hands out a
 * Storage only if that succeeds, so callers get the object with its tables at the current version.
 * Loads and saves of either kind then go through the options kept in o_. The destination check at
 * the end turns unusable folders into one shared error value.
 */
#include "pkg/automations/storage.h"

#include <fmt/format.h>

#include <tuple>

#include "pkg/automations/all_portals_download.h"
#include "pkg/automations/portal_download.h"
#include "pkg/automations/service.h"
#include "pkg/automations/storage_helpers.h"
#include "pkg/logging/logger.h"

namespace vusk::automations {

errors::Result<std::shared_ptr<Storage>> Storage::NewStorage(const base::Context& ctx, Options options) {
  if (!options.portalIDs && options.service) {
    // The lambda copies the service pointer rather than referring to options, which is moved from
    // below. It keeps only the first element of the look-up's result, so a look-up error does not
    // reach the migration as such.
    options.portalIDs = [service = options.service](const base::Context& c, const std::string& subdomain) {
      return std::get<0>(service->GetPortalIDBySubdomain(c, subdomain));
    };
  }
  auto v = storage::VersionTable::For("automation", "AutomationVersion", kAutomationVersion,
                                      "automations table has already been updated past the desired version");
  v.migration_log = "Migrating automations database from version {} to {}";
  v.delete_failed = "failed to delete rows from version table: {}";
  v.insert_failed = "failed to insert version: {}";
  // Must come before the move below, because the migration still reads the manager, logger and
  // look-up from options.
  if (auto err = storage::Migrate(*options.storageManager, *options.logger, v,
                                  detail::AutomationMigrations(ctx, options.portalIDs))) {
    return err;
  }
  return std::make_shared<Storage>(std::move(options));
}

errors::Result<std::vector<AutomationPtr>> Storage::LoadAllAutomations() const {
  // The logger and clock are shared with the automations, but service is a plain pointer and must
  // outlive them.
  const DownloadAutomationDeps deps{.service = o_.service, .logger = o_.logger, .clock = o_.clock};
  std::vector<AutomationPtr> out;
  auto [portal, portalErr] = LoadAllPortalDownloadAutomations();
  // All or nothing: a failure in either load returns its error and drops the automations built so
  // far.
  if (portalErr) return portalErr;
  for (const auto& r : portal) out.push_back(std::make_shared<PortalDownloadAutomation>(r, deps));
  auto [inbox, inboxErr] = LoadAllAllPortalsDownloadAutomations();
  if (inboxErr) return inboxErr;
  for (const auto& r : inbox) out.push_back(std::make_shared<AllPortalsDownloadAutomation>(r, deps));
  return out;
}

errors::ErrorPtr Storage::SavePortalDownloadAutomation(PortalDownloadAutomation& a) const {
  // Record() yields the stored fields, so this call picks the record overload instead of calling
  // itself.
  return SavePortalDownloadAutomation(a.Record());
}

errors::ErrorPtr Storage::SaveAllPortalsDownloadAutomation(AllPortalsDownloadAutomation& a) const {
  return SaveAllPortalsDownloadAutomation(a.Record());
}

errors::ErrorPtr Storage::SaveAutomationResult(const std::string& automationID, const std::string& key,
                                               const ResultPtr& result) const {
  // Casting a null result gives null, so it falls past both branches to the error below.
  if (auto p = std::dynamic_pointer_cast<const PortalDownloadAutomationResult>(result)) {
    return SavePortalDownloadAutomationResult(automationID, key, *p);
  }
  if (auto a = std::dynamic_pointer_cast<const AllPortalsDownloadAutomationResult>(result)) {
    return SaveAllPortalsDownloadAutomationResult(automationID, key, *a);
  }
  // Both the result and its trigger are tested before use; a null in either place is reported as
  // "<nil>".
  const std::string type = result && result->Trigger() ? result->Trigger()->TypeName() : "<nil>";
  return errors::New(fmt::format("invalid portal automation result type: {}", type), errors::kCodeInsert);
}

namespace detail {

errors::ErrorPtr CheckDestination(std::string_view destination) {
  // The empty test must come first, since front() is undefined on an empty view. "downloads" fails
  // on its first character and "///" because it holds nothing but slashes, while "/data" passes.
  if (destination.empty() || destination.front() != '/' || destination.find_first_not_of('/') == std::string_view::npos) {
    return ErrInvalidDestination;
  }
  return nullptr;
}

}  // namespace detail

}  // namespace vusk::automations
