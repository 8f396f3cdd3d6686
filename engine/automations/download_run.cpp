/*
 * Holds the shared steps of the download automations: deciding when a listing or a package may be
 * tried, and running one download from share link to stored result. Failures are kept as a growing
 * back-off per key in one map, where the listing has its own key beside the package ids. A package
 * is admitted first, then run, then its outcome is recorded, since the recorded back-off is what
 * the next admission reads. A run passes one new password through link creation, the read-back and
 * the download's parameters, and a failure at any step ends it with an error.
 */
#include "engine/automations/download_run.h"

#include <fmt/format.h>

#include "pkg/base/text.h"
#include "pkg/base/uuid.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::automations::detail {

namespace {

// The cause's message under a prefix, with the cause's code.
errors::ErrorPtr Wrap(std::string_view what, const errors::ErrorPtr& cause) {
  // The cause must not be null, as its code is read here.
  return errors::New(fmt::format("{}: {}", what, cause), cause->Code());
}

}  // namespace

bool DownloadThrottle::AdmitListing() {
  auto it = backoffs_.find(kListingKey);
  return throttler_.RequestEvent(kListingKey,
                                 it == backoffs_.end() ? kListingGrace : std::max(it->second, kListingGrace));
}

// Failures in a row give 60 s, 120 s, 240 s and so on; the eighth gives 7680 s, and the ninth
// would give 15360 s but is cut to 10800 s.
base::Duration DownloadThrottle::nextBackoff(const std::string& key) const {
  auto it = backoffs_.find(key);
  return it == backoffs_.end() ? kFirstBackoff : std::min(it->second * 2, kMaxBackoff);
}

void DownloadThrottle::recordListing(const errors::ErrorPtr& err) {
  // The throttler's record stays: a listing that works is still followed by a minute's pause.
  if (!err) {
    backoffs_.erase(kListingKey);
    return;
  }
  // The right side is evaluated before the map inserts the key. An entry inserted first would read
  // as zero, and doubling it would stay zero.
  backoffs_[kListingKey] = nextBackoff(kListingKey);
}

errors::ErrorPtr DownloadThrottle::AdmitPackage(const std::string& packageID) {
  auto it = backoffs_.find(packageID);
  if (it != backoffs_.end() && !throttler_.RequestEvent(packageID, it->second)) return ErrThrottle();
  return nullptr;
}

void DownloadThrottle::Record(const std::string& packageID, const errors::ErrorPtr& err,
                              logging::Logger& logger) {
  if (!err) {
    throttler_.ClearEvent(packageID);
    backoffs_.erase(packageID);
    return;
  }
  // RunWithBackoff also passes refusals from AdmitPackage here. Counting them as failures would
  // lengthen the wait with every poll made during it.
  if (err == ErrThrottle()) {
    logger.Infof("skipping throttled trigger {}", packageID);
    return;
  }
  const base::Duration next = nextBackoff(packageID);
  logger.Warningf("failed to process trigger, backing off for {}", base::FormatDuration(next));
  backoffs_[packageID] = next;
}

// Going through the encoder escapes quotes and control characters, so the text stays one JSON
// string. Text that cannot be encoded gives an empty value, not an error.
jsonmodel::Any TextValue(const std::string& text) {
  auto [json, encErr] = jsonmodel::Encode(text);
  if (encErr) return {};
  return jsonmodel::Any::Parse(json).value;
}

errors::ErrorPtr WrongTrigger(const char* kindText, const TriggerPtr& trigger) {
  return errors::New(fmt::format("trigger is not valid for {}: {}", kindText,
                                 trigger ? trigger->TypeName() : std::string("<nil>")),
                     kCodeIncorrectTrigger);
}

errors::ErrorPtr RunDownload(const base::Context& ctx, AutomationService& service, LinkCalls& links,
                             const DownloadRunSpec& spec) {
  const std::string password = base::NewUUID();
  client::records::PackageLink linkParams;
  linkParams.AccessCount = spec.linkAccessCount;
  linkParams.Password = password;
  auto [newLink, linkErr] =
      errors::WithoutStatus(links.CreatePackageLink(ctx, spec.packageID, spec.packageToken, linkParams));
  if (linkErr) return Wrap("create package download link", linkErr);

  auto [answered, getRefusal] = links.GetLink(ctx, newLink.ID, newLink.DownloadSecret, password);
  if (getRefusal) return Wrap("get package link", getRefusal.err);
  const client::records::Link& link = answered.value;
  // This call succeeded, so the status is the only sign of a refused password; it is checked
  // before any of the link's fields are used.
  if (answered.status == 203) {
    return errors::New("bad link password for newly created automation link", kCodeBadLinkPassword);
  }

  CreateDownloadParams params{
      .packageID = link.PackageID,
      .packageName = link.Name,
      .packageToken = link.PackageToken,
      .linkID = newLink.ID,
      .linkSecret = newLink.DownloadSecret,
      .linkPassword = password,
      .description = link.Description,
      .dstFolder = spec.dstFolder,
      .createPackageFolder = spec.createPackageFolder,
      .downloadType = transfer::DownloadType::kAutomationDownload,
      .source = spec.source,
      .sourceID = spec.automationID,
      .teamspaceID = spec.teamspaceID,
      .priority = spec.priority,
      .chunkSize = service.ChunkSize(),
      .properties = {{"sender_email", TextValue(link.SenderEmail)},
                     {"automation_id", TextValue(spec.automationID)},
                     {"automation_name", TextValue(spec.automationName)}},
  };
  // The hook is optional, and calling an empty std::function would throw. It runs last, so it sees
  // the shared properties already filled in.
  if (spec.properties) spec.properties(params.properties);
  // An automation's download that does not get as far as a stored result goes with its files:
  // the next poll makes a new link and a new download.
  NewDownload started = service.StartNewDownload(
      ctx, params,
      {.fileIDs = {},
       .cancelUnstarted = true,
       .then = [&](const std::string& downloadID) -> errors::ErrorPtr {
         // Unlike the properties hook, save must be set; RunAndStore does so. The lambda captures
         // by reference and must not outlive this call.
         if (auto saveErr = spec.save(downloadID)) {
           return errors::New(fmt::format("failed to save portal download automation result: {}", saveErr),
                              errors::kCodeInsert);
         }
         return nullptr;
       }});
  if (started.failed == NewDownload::Step::kCreate) return Wrap("create new download", started.err);
  switch (started.failed) {
    case NewDownload::Step::kAddFiles:
      return Wrap("add files to download", started.err);
    case NewDownload::Step::kStart:
      return Wrap("automation failed to start download", started.err);
    default:
      // Returned without a prefix, as the save callback words its own error.
      return started.err;
  }
}

}  // namespace vusk::automations::detail
