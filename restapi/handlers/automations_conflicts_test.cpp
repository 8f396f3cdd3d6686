/*
 * Exercises the path comparison, the four conflict checks built on it, and the reading of folders
 * from live automations. The path cases come first, since every check rests on them. Then a table
 * pairs one existing automation with one check and the exact message expected, an empty message
 * meaning no conflict. The last two tests cover what a single entry cannot show: which conflict is
 * named when there are several, how the automation being changed is left out, and whether
 * FoldersOf fills the entries that the other tests write by hand.
 */
#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "engine/automations/all_portals_download.h"
#include "engine/automations/portal_download.h"
#include "engine/automations/portal_upload.h"
#include "engine/automations/stream.h"
#include "engine/automations/team_upload.h"
#include "restapi/handlers/automations.h"

namespace vusk::restapi::handlers {
namespace {

using K = AutomationKind;

// Each row states both answers because they differ when a is the parent: "/data" overlaps
// "/data/in" but is not inside it.
TEST(AutomationConflicts, PathsCompareAsSegmentsOfTheirNormalForm) {
  struct Case {
    std::string_view a, b;
    bool overlap;   // directoriesOverlap(a, b)
    bool aInsideB;  // pathNestedInDirectory(a, b)
  };
  // ".." is resolved before comparing, so "/data/in/.." is "/data": it overlaps "/data/in" without
  // being inside it. Rows with "/" or "" pin down that a path with no segments holds every folder.
  const Case cases[] = {
      {"/data/in", "/data/in", true, true},
      {"/data/in", "/data/in/", true, true},
      {"data/in/", "/data/in", true, true},
      {"/data/in", "/data", true, true},
      {"/data", "/data/in", true, false},
      {"/data/in/sub", "/data/in", true, true},
      {"/data/in", "/data/inbox", false, false},
      {"/data/in", "/Data/in", false, false},
      // Compared in their lexically normal form.
      {"/data//in", "/data/in", true, true},
      {"/data//in", "/data", true, true},
      {"/w/w3/./", "/w//w3", true, true},
      {"/data/./in/sub", "/data/in/", true, true},
      {"/data/x/../in", "/data/in", true, true},
      {"/data/in/..", "/data/in", true, false},
      {"/data/./inbox", "/data//in", false, false},
      {"/x/y", "/", true, true},  // no segments: every folder
      {"/x/y", "", true, true},
      {"/", "/x", true, false},
      {"", "", true, true},
  };
  for (const auto& c : cases) {
    // Names the pair in the output of a failed expectation, as the loop would otherwise not tell
    // which row failed.
    SCOPED_TRACE(std::string(c.a) + " | " + std::string(c.b));
    EXPECT_EQ(directoriesOverlap(c.a, c.b), c.overlap);
    // The overlap is asked in both orders and must give the same answer, while nesting is asked in
    // one order only.
    EXPECT_EQ(directoriesOverlap(c.b, c.a), c.overlap);
    EXPECT_EQ(pathNestedInDirectory(c.a, c.b), c.aInsideB);
  }
}

// Which check a handler runs, with what.
using Check = std::function<errors::ErrorPtr(const std::vector<AutomationFolders>&)>;

// The path is captured by value because the check runs long after this function has returned. The
// null stands for a create, where no automation is left out.
Check Uniqueness(std::string path) {
  return [path](const auto& all) { return checkWatchFolderUniqueness(nullptr, path, all); };
}
Check StreamLoops(std::string path) {
  return [path](const auto& all) { return checkStreamAutomationForLoops(nullptr, path, all); };
}
// Both strings are copied into the closure; the check itself takes only views of them.
Check PortalUploadLoops(std::string subdomain, std::string path) {
  return [=](const auto& all) { return checkPortalUploadAutomationForLoops(subdomain, path, all); };
}
// An empty subdomain here makes the check act as for an all portals download.
Check DownloadConflicts(std::string subdomain, std::string destination) {
  return
      [=](const auto& all) { return checkPortalDownloadAutomationForConflicts(subdomain, destination, all); };
}

// destination and self stay at their defaults. With a null self, an entry is never taken for the
// automation being changed.
AutomationFolders Watching(K kind, std::string dir, std::string subdomain = "") {
  return {.kind = kind, .name = "old", .directory = std::move(dir), .portalSubdomain = std::move(subdomain)};
}
// The folder goes into destination rather than directory, as the loop checks read only destination
// for download kinds.
AutomationFolders Downloading(K kind, std::string dst, std::string subdomain = "") {
  return {
      .kind = kind, .name = "old", .destination = std::move(dst), .portalSubdomain = std::move(subdomain)};
}

// Each row holds one existing automation, so a message can come only from that entry and the check
// named beside it.
TEST(AutomationConflicts, EveryKindAgainstEveryCheck) {
  struct Case {
    std::string name;
    AutomationFolders existing;
    Check check;
    std::string message;  // empty: no conflict
  };
  // The rows that expect no message matter as much as the others: they fix the direction of
  // nesting, the portal comparison and the kinds each check must pass over. For example, a
  // destination "/s" above the stream folder "/s/in" is accepted, while "/s/dl" below "/s" is
  // refused.
  const Case cases[] = {
      // A new watched folder against each kind.
      {"portal upload overlaps", Watching(K::kPortalUpload, "/data/in", "acme"), Uniqueness("/data/in/sub"),
       "An existing portal upload automation (old) already uses the path /data/in"},
      {"team upload overlaps", Watching(K::kTeamUpload, "/data"), Uniqueness("/data/in"),
       "An existing send automation (old) already uses the path /data"},
      {"portal stream overlaps", Watching(K::kPortalStream, "data/in/"), Uniqueness("/data/in"),
       "An existing portal stream automation (old) already uses the path data/in/"},
      {"team stream overlaps", Watching(K::kTeamStream, "/"), Uniqueness("/anything"),
       "An existing team stream automation (old) already uses the path /"},
      {"a sibling is no overlap", Watching(K::kPortalUpload, "/data/inbox"), Uniqueness("/data/in"), ""},
      {"case differs", Watching(K::kTeamUpload, "/Data/in"), Uniqueness("/data/in"), ""},
      {"downloads are not watched folders", Downloading(K::kPortalDownload, "/data/in"),
       Uniqueness("/data/in"), ""},
      {"all portals downloads neither", Downloading(K::kAllPortalsDownload, "/data/in"),
       Uniqueness("/data/in"), ""},

      // A stream folder against the downloads.
      {"portal download inside a stream folder", Downloading(K::kPortalDownload, "/s/dl", "acme"),
       StreamLoops("/s"), "a portal download automation (old) already uses this path: /s/dl"},
      {"all portals download at a stream folder", Downloading(K::kAllPortalsDownload, "/s"),
       StreamLoops("/s"), "an all portals download automation (old) already uses this path: /s"},
      {"stream folder inside a destination", Downloading(K::kPortalDownload, "/s"), StreamLoops("/s/in"), ""},
      {"stream loops skip watched folders", Watching(K::kPortalUpload, "/s"), StreamLoops("/s"), ""},

      // A portal upload folder against the downloads.
      {"download to the same portal", Downloading(K::kPortalDownload, "/dl/acme", "acme"),
       PortalUploadLoops("acme", "/dl"),
       "a portal download automation (old) to this portal (acme) already uses this path: /dl/acme"},
      {"download to another portal", Downloading(K::kPortalDownload, "/dl/acme", "acme"),
       PortalUploadLoops("other", "/dl"), ""},
      {"subdomains compare byte for byte", Downloading(K::kPortalDownload, "/dl/acme", "acme"),
       PortalUploadLoops("Acme", "/dl"), ""},
      {"all portals download, any portal", Downloading(K::kAllPortalsDownload, "/dl"),
       PortalUploadLoops("x", "/"), "an all portals download automation (old) already uses this path: /dl"},
      {"watched folder inside the destination", Downloading(K::kAllPortalsDownload, "/dl"),
       PortalUploadLoops("x", "/dl/in"), ""},
      {"upload loops skip streams", Watching(K::kPortalStream, "/dl"), PortalUploadLoops("x", "/dl"), ""},

      // A download destination against the watched folders.
      {"all portals into a portal upload folder", Watching(K::kPortalUpload, "/up", "acme"),
       DownloadConflicts("", "/up/x"), "a portal upload automation (old) already watches this path: /up"},
      {"same portal into its upload folder", Watching(K::kPortalUpload, "/up", "acme"),
       DownloadConflicts("acme", "/up"),
       "a portal upload automation (old) to this portal (acme) already uses this path: /up"},
      {"another portal into an upload folder", Watching(K::kPortalUpload, "/up", "acme"),
       DownloadConflicts("other", "/up"), ""},
      {"into a portal stream folder, any portal", Watching(K::kPortalStream, "/s", "acme"),
       DownloadConflicts("other", "/s/x"), "a portal stream automation (old) already watches this path: /s"},
      {"into a team stream folder", Watching(K::kTeamStream, "/s"), DownloadConflicts("", "/s"),
       "a team stream automation (old) already watches this path: /s"},
      {"team uploads are exempt", Watching(K::kTeamUpload, "/up"), DownloadConflicts("", "/up/x"), ""},
      {"a parent of the watched folder", Watching(K::kTeamStream, "/s/in"), DownloadConflicts("", "/s"), ""},
      {"downloads never conflict with downloads", Downloading(K::kPortalDownload, "/dl", "acme"),
       DownloadConflicts("acme", "/dl"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The braces build a list of exactly one entry for the check.
    auto err = c.check({c.existing});
    if (c.message.empty()) {
      // Should an unexpected conflict turn up, its message is printed with the failure.
      EXPECT_EQ(err, nullptr) << base::Message(err);
      continue;
    }
    // An assertion rather than an expectation, as err is dereferenced next. It ends the whole
    // test, not just this row.
    ASSERT_NE(err, nullptr);
    // One code is expected from all four checks, so callers can tell them apart only by the
    // message. The number is written out so that a changed constant makes this fail.
    EXPECT_EQ(err->Code(), 0x4003E);
    // The full text is compared, including the folder as stored: the row with "data/in/" expects
    // that very spelling.
    EXPECT_EQ(err->Message(), c.message);
  }
}

// The checks do not sort: the one named is the first in the list they are given.
TEST(AutomationConflicts, TheFirstConflictByIdIsNamedAndTheUpdatedOneIsSkipped) {
  // Only the address of this object matters here. The checks compare self as a pointer, so it can
  // stand for a stream entry as well as for a download.
  automations::PortalDownloadAutomation self({}, {});
  AutomationFolders first = Watching(K::kPortalUpload, "/w");
  first.name = "first";
  AutomationFolders second = Watching(K::kTeamStream, "/w/sub");
  second.name = "second";
  AutomationFolders own = Watching(K::kPortalStream, "/w/own");
  own.self = &self;
  own.name = "own";

  // "/w" overlaps both "/w" and "/w/sub", so either entry could be named; the one placed first
  // must win.
  auto err = checkWatchFolderUniqueness(nullptr, "/w", {first, second});
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Message(), "An existing portal upload automation (first) already uses the path /w");

  // The automation being moved never conflicts with its own folder, another one still does.
  EXPECT_EQ(checkWatchFolderUniqueness(&self, "/w/own/deeper", {own}), nullptr);
  // Skipping its own entry does not end the search: "/w" from first still contains
  // "/w/own/deeper".
  EXPECT_NE(checkWatchFolderUniqueness(&self, "/w/own/deeper", {own, first}), nullptr);
  AutomationFolders ownDownload = Downloading(K::kPortalDownload, "/s/x");
  ownDownload.self = &self;
  // "/s/x" lies inside "/s" and would conflict, but the entry's self is the old automation.
  EXPECT_EQ(checkStreamAutomationForLoops(&self, "/s", {ownDownload}), nullptr);
  // With the same list and no old automation the conflict comes back, which shows that the skip
  // alone made the line above pass.
  EXPECT_NE(checkStreamAutomationForLoops(nullptr, "/s", {ownDownload}), nullptr);
}

// The tests above build their entries by hand; this one proves that real automations yield the
// same fields, which the checks depend on.
TEST(AutomationConflicts, FoldersAreReadFromTheLiveAutomations) {
  // The dependencies are left empty, as only the configured names, folders and subdomains are read
  // here.
  auto pd = std::make_shared<automations::PortalDownloadAutomation>(
      automations::PortalDownloadAutomationRecord{
          .id = "a", .name = "pd", .portalSubdomain = "acme", .destination = "/dl"},
      automations::DownloadAutomationDeps{});
  auto ap = std::make_shared<automations::AllPortalsDownloadAutomation>(
      automations::AllPortalsDownloadAutomationRecord{.id = "b", .name = "ap", .destination = "/all"},
      automations::DownloadAutomationDeps{});
  // One empty set of dependencies serves all four watched-folder automations below.
  const automations::WatchedFolderDeps watched{};
  auto pu = std::make_shared<automations::PortalUploadAutomation>(
      automations::PortalUploadAutomationRecord{
          .id = "c", .name = "pu", .directory = "/pu", .portalSubdomain = "beta"},
      watched);
  auto tu = std::make_shared<automations::TeamUploadAutomation>(
      automations::TeamUploadAutomationRecord{.id = "d", .name = "tu", .directory = "/tu"}, watched);
  auto ps = std::make_shared<automations::PortalStreamAutomation>(
      automations::PortalStreamAutomationRecord{
          .id = "e", .name = "ps", .directory = "/ps", .portalSubdomain = "gamma"},
      watched);
  auto ts = std::make_shared<automations::TeamStreamAutomation>(
      automations::TeamStreamAutomationRecord{.id = "f", .name = "ts", .directory = "/ts"}, watched);
  // The two downloads are put first, and the indexes below rely on FoldersOf keeping this order.
  auto folders = FoldersOf({pd, ap, pu, tu, ps, ts});
  // Stops the test before the indexing below could run past a shorter list.
  ASSERT_EQ(folders.size(), 6u);
  // Team kinds have no portal, so their subdomain is expected to be empty. The downloads are left
  // out of this table because their folder is read from destination, not directory.
  const std::tuple<const automations::Automation*, K, std::string, std::string, std::string> watchedWant[] = {
      {pu.get(), K::kPortalUpload, "pu", "/pu", "beta"},
      {tu.get(), K::kTeamUpload, "tu", "/tu", ""},
      {ps.get(), K::kPortalStream, "ps", "/ps", "gamma"},
      {ts.get(), K::kTeamStream, "ts", "/ts", ""},
  };
  // The offset of 2 steps over the two downloads: watchedWant[0] belongs to folders[2], the portal
  // upload.
  for (size_t i = 0; i < 4; ++i) {
    const auto& f = folders[i + 2];
    // self is compared as an address, so the entry must point at the live automation itself; this
    // is what lets an update recognise its own entry.
    EXPECT_EQ(std::tie(f.self, f.kind, f.name, f.directory, f.portalSubdomain), watchedWant[i]);
  }
  EXPECT_EQ(folders[0].self, pd.get());
  EXPECT_EQ(folders[0].kind, K::kPortalDownload);
  EXPECT_EQ(folders[0].name, "pd");
  EXPECT_EQ(folders[0].destination, "/dl");
  EXPECT_EQ(folders[0].portalSubdomain, "acme");
  // The all portals kind has no subdomain to check; its kind and destination are what the conflict
  // checks use.
  EXPECT_EQ(folders[1].kind, K::kAllPortalsDownload);
  EXPECT_EQ(folders[1].destination, "/all");
}

}  // namespace
}  // namespace vusk::restapi::handlers
