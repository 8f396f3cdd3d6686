/*
 * Keeps a reference-counted cache of file addresses for each download and fills it from the
 * backend. AddItem queues file IDs as pending, FetchPendingFiles turns a page of them into cached
 * addresses, and the two getters read the cache or request one address alone. Backend calls run as
 * jobs through runJob, and the file calls first obtain a token from getPackageToken. AddDownload
 * must come first: without a cache, item and address calls fail or do nothing. mu_ guards the map
 * and the counts, Cache::mu the contents, and neither is held during a backend call.
 */
#include "engine/downloader/blueprint_manager.h"

#include <fmt/format.h>

#include <mutex>
#include <vector>

#include "client/core/misc/auth.h"
#include "client/core/runtime/runtime.h"
#include "client/files/batch_packages/batch_packages.h"
#include "client/files/files/files.h"
#include "client/portals/links/links.h"
#include "engine/downloader/backend_errors.h"
#include "engine/downloader/errors.h"
#include "net/work/errors.h"
#include "net/work/helpers.h"
#include "pkg/jwt/jwt.h"

namespace vusk::downloader {

namespace {

using errors::kCodeURLUnavailable;

}  // namespace

// Hands out a shared owner, so a caller can go on using the cache after RemoveDownload has erased
// it from the map. mu_ is released on return, before any caller locks Cache::mu, so the two locks
// are never nested.
std::shared_ptr<DefaultDownloadBlueprintManager::Cache> DefaultDownloadBlueprintManager::cache(
    const std::string& downloadID) {
  std::shared_lock lk(mu_);
  auto it = caches_.find(downloadID);
  return it == caches_.end() ? nullptr : it->second;
}

// Adding the same download again only raises its count, and as many RemoveDownload calls are
// needed before the cache goes. The count is guarded by mu_, not by the cache's own mutex.
errors::ErrorPtr DefaultDownloadBlueprintManager::AddDownload(const transfer::DownloadPtr& download) {
  std::unique_lock lk(mu_);
  auto& c = caches_[download->ID()];
  if (!c) c = std::make_shared<Cache>();
  ++c->refCount;
  return nullptr;
}

void DefaultDownloadBlueprintManager::RemoveDownload(const transfer::DownloadPtr& download) {
  std::unique_lock lk(mu_);
  auto it = caches_.find(download->ID());
  if (it == caches_.end()) {
    p_.logger->Debugf("failed to remove download from blueprint manager: download {} not found",
                      download->ID());
    return;
  }
  if (--it->second->refCount <= 0) caches_.erase(it);
}

errors::ErrorPtr DefaultDownloadBlueprintManager::AddItem(const transfer::DownloadPtr& download,
                                                          const transfer::ItemPtr& item) {
  auto c = cache(download->ID());
  if (!c) return downloadNotFound;
  // An existing entry keeps the file out of pending even when only one of its two addresses is
  // filled; the other is requested when it is asked for.
  std::unique_lock lk(c->mu);
  if (!c->blueprints.count(item->FileID())) c->pending.insert(item->FileID());
  return nullptr;
}

void DefaultDownloadBlueprintManager::RemoveItem(const transfer::DownloadPtr& download,
                                                 const std::string& fileID) {
  auto c = cache(download->ID());
  if (!c) return;
  std::unique_lock lk(c->mu);
  c->pending.erase(fileID);
  c->blueprints.erase(fileID);
}

// Leaves pending as it is: a file already taken off it is not queued for a batch again, and its
// next address comes from a single request in cachedOrRequested.
void DefaultDownloadBlueprintManager::RefreshItem(const transfer::DownloadPtr& download,
                                                  const std::string& fileID) {
  auto c = cache(download->ID());
  if (!c) return;
  std::unique_lock lk(c->mu);
  c->blueprints.erase(fileID);
}

// Blocks until the job's result is in. The wait runs on a child of the caller's context, which the
// end of the manager's own context cancels too, so either one can stop it. The download's priority
// and rank go along as the job's metadata.
template <class T>
errors::Result<T> DefaultDownloadBlueprintManager::runJob(
    const base::Context& ctx, const transfer::DownloadPtr& download,
    std::function<errors::Result<T>(const base::Context&)> call) {
  auto [reqCtx, cancel] = base::WithCancel(ctx);
  auto reg = p_.ctx.OnCancel(cancel);
  work::JobMetadata m;
  m.TransferID = download->ID();
  m.Priority = download->Priority();
  m.FIFORank = download->FIFORank();
  work::ValueJob<T> job = [call = std::move(call)](const base::Context& jobCtx,
                                                   const work::SetIfaceIDCallback&) { return call(jobCtx); };
  errors::Result<T> got = work::QueueAndWaitFor(reqCtx, *p_.apiRequestManager, std::move(job), std::move(m));
  // The child context has no use once the wait is over.
  cancel();
  if (got.err) return got.err;
  return got;
}

// Returns the token in hand unless it expires within the margin; with 60 seconds, one that has 61
// left is kept and one that has 59 left is renewed. It needs no cache entry, so it also works for
// a download that was never added.
errors::Result<std::string> DefaultDownloadBlueprintManager::getPackageToken(
    const base::Context& ctx, const transfer::DownloadPtr& download) {
  const std::string token = download->PackageToken();
  if (!jwt::NeedsRenewal(token, p_.clock->WallNow(), kPackageTokenMargin)) return token;
  auto [fresh, err] = runJob<std::string>(
      ctx, download, [this, download](const base::Context& jobCtx) -> errors::Result<std::string> {
        client::links::GetLinkParams params;
        prepareCall(params, jobCtx, p_.apiHTTPClient);
        params.LinkID = download->LinkID();
        params.Secret = download->LinkSecret();
        params.XLinkPassword = download->LinkPassword();
        auto [ok, processed, callErr] = p_.vuskClient->Links->GetLink(&params);
        if (callErr) return backendFailure(callErr, "GET package link", *p_.logger, linkCodes::kGetLink);
        // The link call has two successful answers, ok and processed; either one carries the
        // token.
        if (ok) return payloadOf(ok->GetPayload()).PackageToken;
        return payloadOf(processed->GetPayload()).PackageToken;
      });
  if (err) return err;
  // The download takes the new token before it is stored, so when storing fails the caller gets an
  // error while the download already holds the new token.
  download->SetPackageToken(fresh);
  if (auto e = p_.progressManager->UpdateDownloadPackageToken(download->ID(), fresh)) {
    return errors::New(fmt::format("failed to update db download package token: {}", e->Message()),
                       e->Code());
  }
  return fresh;
}

// Fetches at most one page per call, so a longer queue takes several calls. IDs are copied under a
// shared lock that is released before the requests, which lets items be added or removed
// meanwhile.
errors::ErrorPtr DefaultDownloadBlueprintManager::FetchPendingFiles(const base::Context& ctx,
                                                                    const transfer::DownloadPtr& download) {
  auto c = cache(download->ID());
  if (!c) return downloadNotFound;
  std::vector<std::string> ids;
  {
    std::shared_lock lk(c->mu);
    // pending is a sorted set, so pages follow ID order: with a limit of 2 and a, b, c pending, a
    // and b are asked for.
    for (const auto& id : c->pending) {
      if (ids.size() >= p_.pageLimit) break;
      ids.push_back(id);
    }
  }
  if (ids.empty()) {
    p_.logger->Debugf("fetchNextBatch: there's nothing to fetch");
    return nullptr;
  }
  auto [token, tokenErr] = getPackageToken(ctx, download);
  if (tokenErr) return tokenErr;
  auto [batch, err] = runJob<client::records::BatchDownloadFiles>(
      ctx, download,
      [this, download, ids,
       token](const base::Context& jobCtx) -> errors::Result<client::records::BatchDownloadFiles> {
        client::batch_packages::DownloadFilesBatchParams params;
        prepareCall(params, jobCtx, p_.apiHTTPClient);
        params.PackageID = download->PackageID();
        params.FileIds = ids;
        auto [ok, callErr] =
            p_.vuskClient->BatchPackages->DownloadFilesBatch(&params, client::misc::PackageAuth(token));
        if (callErr) {
          p_.logger->Debugf("Batch request error: {}", callErr);
          return backendFailure(callErr, "", *p_.logger);
        }
        return payloadOf(ok->GetPayload());
      });
  // The work manager's cancellation becomes the engine's own cancellation error; other errors pass
  // unchanged.
  if (err) return err == work::ErrJobCancelled ? errors::ErrContextCancelled : err;
  // An answer without records counts as empty, and null records are skipped. Only files named in
  // the answer leave pending: if a and b were asked for and just a came back, b stays queued for a
  // later call.
  std::unique_lock lk(c->mu);
  for (const auto& rec :
       batch.Records.value_or(std::vector<std::optional<client::records::RequestBlueprintWithManifest>>{})) {
    if (!rec) continue;
    c->blueprints[rec->ID] = Blueprint{.storageURL = rec->URL, .manifestURL = rec->Manifest};
    c->pending.erase(rec->ID);
  }
  return nullptr;
}

// The manifest address comes from the file's record, the storage address from the download call.
// An empty address is turned into an error, because cachedOrRequested reads an empty field as
// missing and must not store one.
errors::Result<std::string> DefaultDownloadBlueprintManager::requestURL(const base::Context& ctx,
                                                                        const transfer::DownloadPtr& download,
                                                                        const std::string& fileID,
                                                                        bool manifest) {
  auto [token, tokenErr] = getPackageToken(ctx, download);
  if (tokenErr) return tokenErr;
  return runJob<std::string>(
      ctx, download,
      [this, download, fileID, token, manifest](const base::Context& jobCtx) -> errors::Result<std::string> {
        if (manifest) {
          client::files::GetFileParams params;
          prepareCall(params, jobCtx, p_.apiHTTPClient);
          params.PackageID = download->PackageID();
          params.FileID = fileID;
          auto [ok, callErr] = p_.vuskClient->Files->GetFile(&params, client::misc::PackageAuth(token));
          if (callErr) return backendFailure(callErr, "GET file", *p_.logger);
          const std::string url = payloadOf(ok->GetPayload()).Manifest;
          if (url.empty())
            return errors::New(fmt::format("manifest URL unavailable for file {}", fileID),
                               kCodeURLUnavailable);
          return url;
        }
        client::files::DownloadFileParams params;
        // Defaults go in first, so that the context, client and zero time-out set by prepareCall
        // are what the call carries.
        params.SetDefaults();
        prepareCall(params, jobCtx, p_.apiHTTPClient);
        params.PackageID = download->PackageID();
        params.FileID = fileID;
        auto [ok, callErr] = p_.vuskClient->Files->DownloadFile(&params, client::misc::PackageAuth(token));
        if (callErr) {
          p_.logger->Debugf("downloadFile request error: {}", callErr);
          return backendFailure(callErr, "", *p_.logger);
        }
        const std::string url = payloadOf(ok->GetPayload()).URL;
        if (url.empty())
          return errors::New(fmt::format("blueprint URL unavailable for file {}", fileID),
                             kCodeURLUnavailable);
        return url;
      });
}

errors::Result<std::string> DefaultDownloadBlueprintManager::cachedOrRequested(
    const base::Context& ctx, const transfer::DownloadPtr& download, const std::string& fileID,
    bool manifest) {
  auto c = cache(download->ID());
  if (!c) return downloadNotFound;
  // Picks the one address this call is about, so that lookup and store cannot disagree on the
  // field.
  auto field = [manifest](Blueprint& bp) -> std::string& {
    return manifest ? bp.manifestURL : bp.storageURL;
  };
  {
    std::shared_lock lk(c->mu);
    auto it = c->blueprints.find(fileID);
    // An entry may hold only one address, so the field is checked as well as the entry. The string
    // is copied into the result while the lock is still held.
    if (it != c->blueprints.end() && !field(it->second).empty()) return field(it->second);
  }
  p_.logger->Debugf("{} url missing for file {} of download {}: fetching individually",
                    manifest ? "manifest" : "storage", fileID, download->ID());
  auto [url, err] = requestURL(ctx, download, fileID, manifest);
  if (err) return err;
  // The lock was not held during the request, so callers that miss at the same time each send
  // their own, and the last answer stays. Indexing creates the entry when there is none, which
  // lets a file that never went through AddItem be served; the other address of an existing entry
  // is left alone.
  std::unique_lock lk(c->mu);
  field(c->blueprints[fileID]) = url;
  return url;
}

errors::Result<std::string> DefaultDownloadBlueprintManager::GetStorageURL(
    const base::Context& ctx, const transfer::DownloadPtr& download, const std::string& fileID) {
  return cachedOrRequested(ctx, download, fileID, false);
}

errors::Result<std::string> DefaultDownloadBlueprintManager::GetManifestURL(
    const base::Context& ctx, const transfer::DownloadPtr& download, const std::string& fileID) {
  return cachedOrRequested(ctx, download, fileID, true);
}

}  // namespace vusk::downloader
