// The rules the create and update handlers check before an automation is made or changed: no two
// watched folders overlap, and no download lands at or inside a folder that is uploaded from
// (what is downloaded would be sent again). Team upload automations are exempt from the second.

#include <fmt/format.h>

#include "pkg/files/path.h"
#include "restapi/handlers/automations.h"

namespace vusk::restapi::handlers {

namespace {

// The path's parts in its lexically normal form (files::CleanPath), the one form every watch and
// destination folder is compared in: "/a//b/./c/" and "/a/b/c" are one folder.
std::vector<std::string> Segments(std::string_view path) {
  std::vector<std::string> out;
  // Without parts the empty path counts as a parent of every folder, just as "/" does.
  if (path.empty()) return out;
  const std::string clean = files::CleanPath(path);
  // The loop cuts at each slash and drops empty pieces. For "/data/in" the pieces are "", "data"
  // and "in", and start ends at 9, past the size of 8. Dropping the leading "" is what makes
  // "data/in" and "/data/in" compare as equal.
  for (size_t start = 0; start <= clean.size();) {
    size_t slash = clean.find('/', start);
    if (slash == std::string::npos) slash = clean.size();
    std::string part = clean.substr(start, slash - start);
    if (!part.empty() && part != ".") out.push_back(std::move(part));
    start = slash + 1;
  }
  return out;
}

// prefix's pieces are the first pieces of whole.
bool StartsWith(const std::vector<std::string>& whole, const std::vector<std::string>& prefix) {
  // This test keeps whole[i] in range below. Whole pieces are compared, not characters, so
  // "/data/inbox" does not start with "/data/in".
  if (prefix.size() > whole.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (whole[i] != prefix[i]) return false;
  }
  return true;
}

// How the uniqueness messages name a watched-folder kind; null for the download kinds.
const char* WatchedFolderWords(AutomationKind kind) {
  // The uniqueness check skips an entry whose kind yields null, so a new kind of watched folder
  // needs its own case here to be checked at all.
  switch (kind) {
    case AutomationKind::kPortalUpload:
      return "portal upload automation";
    case AutomationKind::kTeamUpload:
      return "send automation";
    case AutomationKind::kPortalStream:
      return "portal stream automation";
    case AutomationKind::kTeamStream:
      return "team stream automation";
    default:
      return nullptr;
  }
}

// How the loop messages name a download kind; null for the others.
const char* DownloadWords(AutomationKind kind) {
  switch (kind) {
    case AutomationKind::kPortalDownload:
      return "a portal download automation";
    case AutomationKind::kAllPortalsDownload:
      return "an all portals download automation";
    default:
      return nullptr;
  }
}

errors::ErrorPtr Conflict(std::string message) {
  return errors::New(std::move(message), kCodeAutomationConflict);
}

}  // namespace

// The order of the arguments does not matter: the shorter path is tested as a prefix of the longer
// one. "/data" and "/data/in" overlap, "/data/in" and "/data/inbox" do not.
bool directoriesOverlap(std::string_view dir1, std::string_view dir2) {
  const auto a = Segments(dir1);
  const auto b = Segments(dir2);
  return a.size() <= b.size() ? StartsWith(b, a) : StartsWith(a, b);
}

// One-way, unlike directoriesOverlap: "/data/in" is nested in "/data", but not the reverse. A
// folder is nested in itself.
bool pathNestedInDirectory(std::string_view path, std::string_view directory) {
  return StartsWith(Segments(path), Segments(directory));
}

// oldAutomation is the automation being changed, or null on create. The entry whose self is that
// same object is skipped, so a folder can move within its own old path. The first conflict in list
// order is returned, and null means there is none.
errors::ErrorPtr checkWatchFolderUniqueness(const automations::Automation* oldAutomation,
                                            std::string_view path,
                                            const std::vector<AutomationFolders>& automations) {
  for (const auto& a : automations) {
    const char* what = WatchedFolderWords(a.kind);
    if (!what || (a.self != nullptr && a.self == oldAutomation) || !directoriesOverlap(a.directory, path))
      continue;
    // The folder is named as it was stored, not in its normal form, so "data/in/" appears in the
    // message with its slash.
    return Conflict(fmt::format("An existing {} ({}) already uses the path {}", what, a.name, a.directory));
  }
  return nullptr;
}

// Only a destination at or below the stream folder is refused. With a stream on "/s", a download
// to "/s/dl" conflicts; with a stream on "/s/in", a download to "/s" passes. The portal plays no
// part.
errors::ErrorPtr checkStreamAutomationForLoops(const automations::Automation* oldAutomation,
                                               std::string_view path,
                                               const std::vector<AutomationFolders>& automations) {
  for (const auto& a : automations) {
    const char* what = DownloadWords(a.kind);
    if (!what || (a.self != nullptr && a.self == oldAutomation) ||
        !pathNestedInDirectory(a.destination, path)) {
      continue;
    }
    return Conflict(fmt::format("{} ({}) already uses this path: {}", what, a.name, a.destination));
  }
  return nullptr;
}

// A download from a single portal conflicts only if it is the portal uploaded to, compared byte
// for byte. A download from all portals conflicts whatever the subdomain.
errors::ErrorPtr checkPortalUploadAutomationForLoops(std::string_view portalSubdomain,
                                                     std::string_view watchFolderPath,
                                                     const std::vector<AutomationFolders>& automations) {
  for (const auto& a : automations) {
    if (a.kind == AutomationKind::kPortalDownload) {
      if (a.portalSubdomain == portalSubdomain && pathNestedInDirectory(a.destination, watchFolderPath)) {
        return Conflict(
            fmt::format("a portal download automation ({}) to this portal ({}) already uses this path: {}",
                        a.name, a.portalSubdomain, a.destination));
      }
    } else if (a.kind == AutomationKind::kAllPortalsDownload) {
      if (pathNestedInDirectory(a.destination, watchFolderPath)) {
        return Conflict(fmt::format("an all portals download automation ({}) already uses this path: {}",
                                    a.name, a.destination));
      }
    }
  }
  return nullptr;
}

// The mirror of the two loop checks, run from the download's side. An empty portalSubdomain stands
// for a download from all portals. No old automation is passed, because downloads are not compared
// with other downloads and so cannot meet their own entry.
errors::ErrorPtr checkPortalDownloadAutomationForConflicts(
    std::string_view portalSubdomain, std::string_view destination,
    const std::vector<AutomationFolders>& automations) {
  for (const auto& a : automations) {
    switch (a.kind) {
      case AutomationKind::kPortalUpload:
        // This break leaves the switch only, and the loop goes on with the next automation.
        if (!pathNestedInDirectory(destination, a.directory)) break;
        if (portalSubdomain.empty()) {
          return Conflict(fmt::format("a portal upload automation ({}) already watches this path: {}", a.name,
                                      a.directory));
        }
        // With another portal's subdomain the folder may be shared: an upload to "acme" from "/up"
        // does not stop a download from "other" to "/up".
        if (a.portalSubdomain == portalSubdomain) {
          return Conflict(
              fmt::format("a portal upload automation ({}) to this portal ({}) already uses this path: {}",
                          a.name, a.portalSubdomain, a.directory));
        }
        break;
      // Streams conflict whichever portal they send to, so the subdomain is not looked at here.
      case AutomationKind::kPortalStream:
        if (pathNestedInDirectory(destination, a.directory)) {
          return Conflict(fmt::format("a portal stream automation ({}) already watches this path: {}", a.name,
                                      a.directory));
        }
        break;
      case AutomationKind::kTeamStream:
        if (pathNestedInDirectory(destination, a.directory)) {
          return Conflict(fmt::format("a team stream automation ({}) already watches this path: {}", a.name,
                                      a.directory));
        }
        break;
      default:
        break;
    }
  }
  return nullptr;
}

}  // namespace vusk::restapi::handlers
