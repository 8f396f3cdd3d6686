// Downloads: creation from a share link, the list, one download's and one item's status, pause,
// resume, priority, FIFO rank and cancellation.

#include "service/downloads.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>

#include "engine/transfer/download.h"
#include "engine/transfer/item.h"
#include "engine/transfer/registry.h"
#include "restapi/handlers/handlers.h"
#include "restapi/handlers/helpers.h"
#include "service/shares.h"
#include "service/transfer_params.h"

namespace vusk::restapi::handlers {

using operations::Make;

namespace {

// "idle" is not a download state a caller can name here.
constexpr std::array<StateWord, 4> kDownloadStateWords{{
    {"error", transfer::State::kError},
    {"paused", transfer::State::kPaused},
    {"complete", transfer::State::kComplete},
    {"transferring", transfer::State::kTransferring},
}};
// Checked at compile time: a word changed in this table but not in operations::kDownloadStates, or
// the other way round, stops the build instead of surfacing as a refused request.
static_assert(SameWords(kDownloadStateWords, operations::kDownloadStates,
                        [](const StateWord& w) { return w.word; }));

}  // namespace

// Works through the link before any download exists: parse it, fetch it, then answer early for a
// partial reply, a negative size or malware. Only a link that gets past all of these reaches
// StartNewDownload, whose failed step then decides the answer.
ResponderPtr DownloadHandlers::CreateDownloadHandler(operations::CreateDownloadParams params, PrincipalRef) {
  if (!params.CreateDownloadData) return Fail(400, errors::kCodeMissingBody, "CreateDownloadData is nil");
  logger_->Debug("CreateDownloadHandler request received");
  const models::DownloadRequest& body = *params.CreateDownloadData;
  const base::Context& ctx = requestContext(params.HTTPRequest);

  auto [url, urlErr] = ParsePackageURL(body.URL);
  if (urlErr) return Fail(400, urlErr);
  auto [fields, fieldsErr] = ParsePackageLinkFields(url);
  if (fieldsErr) return Fail(400, fieldsErr);

  // The request's context goes into the look-up together with the link's ID and secret and the
  // password from the body; a refusal brings its own status, which is passed on unchanged.
  auto [answered, linkRefusal] = shares_->GetLink(ctx, fields.LinkID, fields.Secret, body.Password);
  if (linkRefusal) {
    logger_->Errorf("failed to get download link: {}", linkRefusal.err->Message());
    return Fail(linkRefusal);
  }
  const client::records::Link& link = answered.value;
  // A 203 ends the request here with what the link tells about the package. No download is
  // created, and the size and malware checks below are not reached, so the size given out may be
  // one they would refuse.
  if (answered.status == 203) {
    auto r = Make<operations::CreateDownloadRequestProcessed>();
    r->Payload = models::PartialPackageInfo{.Description = link.Description,
                                            .Name = link.Name,
                                            .SenderEmail = link.SenderEmail,
                                            .Size = link.PackageSize};
    return r;
  }
  // Zero is let through; only a negative size is refused.
  if (link.PackageSize < 0) {
    return Fail(400, errors::kCodeInvalidPackageSize,
                fmt::format("invalid link package size: {}", link.PackageSize));
  }
  // Both flags count as false when absent: a link without a virus flag goes on, and a flagged one
  // goes on only if the body sets the bypass to true.
  if (link.PackageContainsVirus.value_or(false) && !body.BypassPackageQuarantine.value_or(false)) {
    auto [malware, refusal] = downloads_->GetPackageItemsWithMalware(ctx, link.PackageID, link.PackageToken);
    // Even when the list of infected files cannot be had, the answer keeps the malware code, so
    // the caller still learns why the download was refused; the status is that of the failed
    // listing.
    if (refusal) {
      return Fail(
          refusal.status, errors::kCodeMalware,
          "Package contains malware. Failed to retrieve malware file list: " + refusal.err->Message());
    }
    auto r = Make<operations::CreateDownloadForbidden>();
    models::CreateDownloadMalwareFailureResp resp{
        .Code = errors::kCodeMalware,
        .Malware = std::vector<std::optional<models::DownloadPackageItem>>{},
        .Message = "Package contains malware"};
    // Malware is an optional that was given an empty vector above. Without that, this dereference
    // would be invalid, and an empty result could not be answered as an empty list.
    for (auto& item : malware) resp.Malware->emplace_back(std::move(item));
    r->Payload = std::move(resp);
    return r;
  }

  // A set, because the link and the body may name the same file: body IDs a and b with a link to b
  // give a and b, once each. With neither given, the set is handed on empty.
  std::set<std::string> fileIDs;
  if (body.FileIds) fileIDs.insert(body.FileIds->begin(), body.FileIds->end());
  if (!fields.FileID.empty()) fileIDs.insert(fields.FileID);

  transfer::PropertyMap properties;
  properties["sender_email"] = AnyText(link.SenderEmail);

  using Step = service::NewDownload::Step;
  // One call creates the download, adds the files and starts it; started.failed names the step
  // that went wrong. The package folder is made unless the body says false.
  service::NewDownload started = downloads_->StartNewDownload(
      ctx,
      service::CreateDownloadParams{.packageID = link.PackageID,
                                    .packageName = link.Name,
                                    .packageToken = link.PackageToken,
                                    .linkID = fields.LinkID,
                                    .linkSecret = fields.Secret,
                                    .linkPassword = body.Password,
                                    .description = link.Description,
                                    .dstFolder = body.DstFolder,
                                    .createPackageFolder = body.CreatePackageFolder.value_or(true),
                                    .downloadType = transfer::DownloadType::kUserDownload,
                                    .source = {},
                                    .sourceID = {},
                                    .teamspaceID = {},
                                    .priority = body.Priority,
                                    .chunkSize = downloads_->ChunkSize(),
                                    .properties = std::move(properties)},
      {.fileIDs = std::move(fileIDs)});
  if (started.failed == Step::kCreate) {
    logger_->Errorf("failed to create download: {}", started.err->Message());
    return Fail(started.status, started.err);
  }
  const std::string id = started.downloadID;
  // cancelErr belongs to the clean-up after files could not be added. It is only logged as a
  // warning; the answer carries the error that came first.
  if (started.failed == Step::kAddFiles) {
    if (started.cancelErr)
      logger_->Warningf("failed to cancel download {}: {}", id, started.cancelErr->Message());
    logger_->Errorf("failed to add files to download {}: {}", id, started.err->Message());
    return Fail(started.status, started.err);
  }
  if (started.failed == Step::kStart) {
    // The download stays stored; the user can resume it.
    logger_->Errorf("failed to start download {}: {}", id, started.err->Message());
    // The status is fixed at 500 here, while the two failures above pass on started.status.
    return Fail(500, started.err);
  }
  auto r = Make<operations::CreateDownloadOK>();
  r->Payload = models::CreateDownloadResp{.DownloadID = id};
  return r;
}

// Merges the downloads in memory and those in storage into one list. The inner block lets go of
// both sets of downloads before the sorting starts, as the list holds status values of its own.
ResponderPtr DownloadHandlers::GetDownloadsHandler(operations::GetDownloadsParams, PrincipalRef) {
  std::vector<std::optional<models::DownloadStatus>> list;
  {
    auto [live, stored] = downloads_->GetDownloads();
    list.reserve(live.size() + stored.size());
    for (const auto& d : live) list.emplace_back(DownloadStatusOf(*d, false));
    for (const auto& d : stored) list.emplace_back(DownloadStatusOf(*d, false));
  }

  // Gives the answer an order that does not depend on where a download was found. The comparison
  // dereferences without a check, so an empty optional must never be put into the list.
  std::sort(list.begin(), list.end(),
            [](const auto& a, const auto& b) { return a->DownloadID < b->DownloadID; });
  auto r = Make<operations::GetDownloadsOK>();
  r->Payload = models::DownloadsResp{.Downloads = std::move(list)};
  return r;
}

ResponderPtr DownloadHandlers::GetDownloadStatusHandler(const operations::GetDownloadStatusParams& params,
                                                        PrincipalRef) {
  auto [download, err] = downloads_->GetDownload(params.DownloadID);
  // A failed look-up is answered with 400, here and in the item handlers below, after NotFoundAs
  // has been given the kind and the ID to word it with.
  if (err) return Fail(400, NotFoundAs(err, "download", params.DownloadID));
  auto r = Make<operations::GetDownloadStatusOK>();
  r->Payload = DownloadStatusOf(*download, true);
  return r;
}

ResponderPtr DownloadHandlers::GetDownloadItemStatusHandler(
    const operations::GetDownloadItemStatusParams& params, PrincipalRef) {
  auto [download, err] = downloads_->GetDownload(params.DownloadID);
  if (err) return Fail(400, NotFoundAs(err, "download", params.DownloadID));
  // The download's state lock stays held while the item is read; it ends before the reference.
  transfer::StateGuard guard = download->GuardState();
  auto [item, itemErr] = download->Item(params.ItemID);
  // An item that cannot be found also gives 400, but its error goes out as it came, without
  // NotFoundAs.
  if (itemErr) return Fail(400, itemErr);
  auto r = Make<operations::GetDownloadItemStatusOK>();
  r->Payload = TransferItemOf(*item);
  return r;
}

// Hands over one task per download in memory and acknowledges without looking at the outcomes, so
// the answer does not mean that the downloads are paused. Each task holds copies of the service,
// the logger and the ID, since it may run after this handler has returned.
ResponderPtr DownloadHandlers::PauseDownloadsHandler(operations::PauseDownloadsParams, PrincipalRef) {
  logger_->Debug("PauseDownloadsHandler request received");
  for (const auto& d : downloads_->GetInMemoryDownloads()) {
    // A stopping service refuses the task; the reference is held here, not by the task.
    GoOrWarn(downloads_->Tasks(), *logger_, fmt::format("pause download {}", d->ID()),
             [svc = downloads_, logger = logger_, id = d->ID()] {
               // The caller has no way to hear of this failure, so the log is its only trace. A
               // single pause passes true instead of false and does report its error.
               if (auto err = svc->PauseDownload(id, false)) {
                 logger->Debugf("failed to pause download {}: {}", id, err->Message());
               }
             });
  }
  return Acknowledge();
}

ResponderPtr DownloadHandlers::ResumeDownloadsHandler(operations::ResumeDownloadsParams, PrincipalRef) {
  logger_->Debug("ResumeDownloadsHandler request received");
  // The stored ones are found by their state: only the paused are read.
  auto [live, pausedIDs] = downloads_->DownloadsToResume();
  // The outer lambda may capture by reference because it is called only within this handler. The
  // task inside must not: it copies what it uses, the ID included.
  auto resume = [&](const std::string& transferID) {
    GoOrWarn(downloads_->Tasks(), *logger_, fmt::format("resume download {}", transferID),
             [svc = downloads_, logger = logger_, id = transferID] {
               if (auto err = svc->StartDownload(id)) {
                 logger->Debugf("failed to resume download {}: {}", id, err->Message());
               }
             });
  };
  for (const auto& d : live) {
    // The state is read under the download's lock, but the lock is not kept until the task runs.
    // By then the download may have changed, and StartDownload has to deal with the state it
    // finds.
    if (transfer::LockedState(*d) == transfer::State::kPaused) resume(d->ID());
  }
  for (const auto& id : pausedIDs) resume(id);
  return Acknowledge();
}

// Looks the download up only to learn whether that works; null means it was found. The reference
// is dropped on return, so a caller cannot count on the download still being there afterwards.
ResponderPtr DownloadHandlers::unknownDownload(const std::string& downloadID) {
  auto [download, err] = downloads_->GetDownload(downloadID);
  if (err) return Fail(400, NotFoundAs(err, "download", downloadID));
  return nullptr;
}

// The common path of pausing, resuming and cancelling single items. The download is looked up
// first, so an unknown one is refused before act is called for any item, and its reference is held
// while the items are worked through. The callers' lambdas capture their locals by reference, so
// act must not be kept beyond this call.
ResponderPtr DownloadHandlers::eachDownloadItem(
    const std::string& downloadID, const std::vector<std::string>& itemIDs, std::string_view verb,
    const std::function<errors::ErrorPtr(const std::string&)>& act) {
  auto [download, err] = downloads_->GetDownload(downloadID);
  if (err) return Fail(400, NotFoundAs(err, "download", downloadID));
  return eachItem(*download, "download", itemIDs, verb, act);
}

ResponderPtr DownloadHandlers::PauseDownloadHandler(operations::PauseDownloadParams params, PrincipalRef) {
  logger_->Debugf("PauseDownloadHandler ({}) request received", params.DownloadID);
  const std::string& id = params.DownloadID;
  // What counts is whether a list was given, not whether it holds anything: an empty list still
  // takes the item path and never pauses the whole download.
  if (params.ItemIDs) {
    return eachDownloadItem(id, *params.ItemIDs, "pause",
                            [&](const std::string& item) { return downloads_->PauseDownloadItem(id, item); });
  }
  if (auto err = downloads_->PauseDownload(id, true)) return Fail(400, NotFoundAs(err, "download", id));
  return Acknowledge();
}

ResponderPtr DownloadHandlers::ResumeDownloadHandler(operations::ResumeDownloadParams params, PrincipalRef) {
  logger_->Debugf("ResumeDownloadHandler ({}) request received", params.DownloadID);
  const std::string& id = params.DownloadID;
  if (params.ItemIDs) {
    return eachDownloadItem(id, *params.ItemIDs, "resume", [&](const std::string& item) {
      return downloads_->ResumeDownloadItem(id, item);
    });
  }
  // Comes before the start so that an unknown ID is answered with 400. Once past it, a failure of
  // StartDownload is logged and answered with 500.
  if (auto refused = unknownDownload(id)) return refused;
  if (auto err = downloads_->StartDownload(id)) {
    logger_->Errorf("failed to start download {}: {}", id, err->Message());
    return Fail(500, err);
  }
  return Acknowledge();
}

ResponderPtr DownloadHandlers::SetDownloadPriorityHandler(operations::SetDownloadPriorityParams params,
                                                          PrincipalRef) {
  // In the format string the doubled braces print as single ones around the value: a priority of 3
  // is logged as "prio: {3}".
  logger_->Debugf("SetDownloadPriorityHandler ({}, prio: {{{}}}) request received", params.DownloadID,
                  params.Priority.Priority);
  // Unlike pausing and cancelling, a failure here is a 500, an unknown download included.
  if (auto err = downloads_->SetDownloadPriority(params.DownloadID, params.Priority.Priority)) {
    return Fail(500, NotFoundAs(err, "download", params.DownloadID));
  }
  return Acknowledge();
}

ResponderPtr DownloadHandlers::SetDownloadFifoRankHandler(operations::SetDownloadFifoRankParams params,
                                                          PrincipalRef) {
  logger_->Debugf("SetDownloadFIFORankHandler ({}, rank: {{{}}}) request received", params.DownloadID,
                  params.FifoRank.FifoRank);
  // The ranking queue may be full; a stopping agent must not hold the request for it.
  auto err = WaitBounded(downloads_->Tasks(), downloads_->Context(),
                         [svc = downloads_, id = params.DownloadID, rank = params.FifoRank.FifoRank] {
                           svc->SetDownloadFIFORank(id, rank);
                         });
  // The lambda returns nothing, so this error speaks for the waiting alone and not for the
  // ranking. The lambda owns copies of the ID and the rank and so does not depend on params.
  if (err) return Fail(500, err);
  return Acknowledge();
}

// Takes its choices from the query and from the body, the query first. With item IDs it cancels
// those items, without them the whole download.
ResponderPtr DownloadHandlers::DeleteDownloadHandler(operations::DeleteDownloadParams params, PrincipalRef) {
  logger_->Debugf("DeleteDownloadHandler ({}, items: {}) request received", params.DownloadID,
                  params.ItemIds.value_or(""));
  const auto& body = params.DeleteDownloadRequest;
  // An empty list in the body counts as no list, so such a request cancels the whole download.
  const bool bodyItems = body && body->ItemIds && !body->ItemIds->empty();
  std::optional<std::vector<std::string>> itemIDs;
  // A query value wins over the body's list and, even when it is an empty string, sets itemIDs and
  // so selects the item path.
  if (params.ItemIds) {
    itemIDs = SplitCommas(*params.ItemIds);
  } else if (bodyItems) {
    itemIDs = *body->ItemIds;
  }
  // The query's flag decides whenever it is given, false included. The body's flag counts only
  // next to a non-empty item list: a body with the flag set but no items, and no flag in the
  // query, cancels the whole download with removeFiles false.
  const bool removeFiles = params.RemoveFiles ? *params.RemoveFiles : (bodyItems && body->RemoveFiles);
  const std::string& id = params.DownloadID;
  if (itemIDs) {
    return eachDownloadItem(id, *itemIDs, "cancel", [&](const std::string& item) {
      return downloads_->CancelDownloadItem(id, item, removeFiles);
    });
  }
  if (auto err = downloads_->CancelDownload(id, removeFiles)) {
    return Fail(400, NotFoundAs(err, "download", id));
  }
  return Acknowledge();
}

// Cancels in two passes, first the downloads in memory and then the stored ones, for the states
// named or, with none named, for all four.
ResponderPtr DownloadHandlers::DeleteDownloadsHandler(operations::DeleteDownloadsParams params,
                                                      PrincipalRef) {
  logger_->Debugf("DeleteDownloadsHandler ({}) request received", params.States.value_or(""));
  std::vector<transfer::State> states = {transfer::State::kTransferring, transfer::State::kPaused,
                                         transfer::State::kComplete, transfer::State::kError};
  if (params.States) {
    // The words are parsed before anything is cancelled, so one bad word refuses the request with
    // no download touched.
    auto [parsed, bad] = ParseStateWords(*params.States, kDownloadStateWords);
    if (bad) return Fail(400, errors::kCodeInvalidState, "invalid download state: " + *bad);
    states = std::move(parsed);
  }
  auto in = [&](transfer::State s) { return std::find(states.begin(), states.end(), s) != states.end(); };
  {
    for (const auto& d : downloads_->GetInMemoryDownloads()) {
      if (!in(transfer::LockedState(*d))) continue;
      // One download's failure stops neither the others nor the answer.
      if (auto err = downloads_->CancelDownload(d->ID(), false)) {
        logger_->Debugf("failed to cancel download {}: {}", d->ID(), err->Message());
      }
    }
  }
  std::vector<transfer::State> stored;
  // Transferring downloads are left to the pass over memory above. Asked for transferring and
  // paused, the stored pass gets paused alone; asked for transferring only, it is called with an
  // empty list.
  for (auto s : states) {
    if (s != transfer::State::kTransferring) stored.push_back(s);
  }
  // A failure here is answered with 500 although downloads in memory may already have been
  // cancelled; they are not brought back.
  if (auto err = downloads_->CancelStorageDownloads(stored)) return Fail(500, err);
  return Acknowledge();
}

}  // namespace vusk::restapi::handlers
