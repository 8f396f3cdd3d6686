/*
 * Builds the upload engine from its parameters, shuts it down, and gives its other parts one way
 * to send requests to the backend. A request made through queueAPIRequest becomes a job on the API
 * work manager: apiJobMetadata supplies its scheduling data, and apiJobCallbacks lists it in the
 * job-id index while it is pending. The base URL is shared between threads under mu_. Stop comes
 * last, once the runs have ended.
 */
#include "engine/uploader/uploader.h"

namespace vusk::uploader {

using namespace std::chrono_literals;

// Members are initialised in the order the header declares them, so clock_ must stay declared
// before resumeThrottler_, which is built from it. Most of p is moved from here; rootCtx is copied
// because the body needs it again.
VuskUploader::VuskUploader(UploaderParams p)
    : apiBaseURL_(std::move(p.apiBaseURL)),
      progressManager_(std::move(p.progressManager)),
      progressPublishInterval_(p.progressPublishInterval),
      clock_(p.clock ? std::move(p.clock) : base::SystemTimeSource()),
      fileWatcher_(std::move(p.fileWatcher)),
      service_(std::move(p.service)),
      resumeThrottler_(clock_),
      resumeBackoff_(5s),
      apiRequestManager_(std::move(p.apiRequestManager)),
      apiJobIDManager_(work::NewJobIDManager()),
      multiconnectManager_(std::move(p.multiconnectManager)),
      transferRequestManager_(std::move(p.transferRequestManager)),
      transferJobIDManager_(work::NewJobIDManager()),
      rootCtx_(p.rootCtx),
      ctxManager_(transfer::NewContextManager(p.rootCtx)),
      fileHandleManager_(std::move(p.fileHandleManager)),
      progressQueueManager_(progress::NewProgressEventQueueManager()),
      logger_(std::move(p.logger)) {
  // Passes logger_, since p.logger has already been moved from.
  Clients clients = buildTransport(p.customAPIHeaders, p.userAgent, std::move(p.storageDialContext), logger_);
  apiHTTPClient_ = std::move(clients.api);
  storageHTTPClient_ = std::move(clients.storage);
  std::tie(progressMonitorCtx_, progressMonitorStop_) = base::WithCancel(p.rootCtx);
}

VuskUploaderPtr NewVuskUploaderWithURL(UploaderParams p) {
  return std::make_shared<VuskUploader>(std::move(p));
}

void VuskUploader::Stop() {
  // Cancelling has to come before the wait, or Wait would block until the root context ended.
  progressMonitorStop_();
  progressWG_.Wait();
  fileTasks_.Stop();
}

void VuskUploader::SetAPIBaseURL(const std::string& apiBaseURL) {
  std::lock_guard lk(mu_);
  apiBaseURL_ = apiBaseURL;
}

std::string VuskUploader::APIBaseURL() const {
  std::lock_guard lk(mu_);
  // The copy is made while the lock is held, so a concurrent SetAPIBaseURL cannot change the
  // string under the reader.
  return apiBaseURL_;
}

void VuskUploader::CancelUpload(const std::string& uploadID) {
  ctxManager_->StopTransfer(uploadID);
  deferredStarts_.Cancel(uploadID);
}

bool VuskUploader::CancelUploadItem(const std::string& uploadID, const std::string& itemID) {
  return ctxManager_->CancelTransferItemContext(uploadID, itemID);
}

work::JobMetadata VuskUploader::apiJobMetadata(const transfer::UploadPtr& upload) const {
  work::JobMetadata m;
  m.TransferID = upload->ID();
  m.Priority = upload->Priority();
  m.FIFORank = upload->FIFORank();
  return m;
}

// The callbacks capture the index pointer and the strings by value, not this or the upload, so
// they stay valid however long the job keeps them. Removal goes by upload, item and key and
// ignores the job id.
std::pair<work::JobIDCallback, work::JobIDCallback> VuskUploader::apiJobCallbacks(
    const transfer::UploadPtr& upload, const transfer::ItemPtr& item, const std::string& key) const {
  auto ids = apiJobIDManager_;
  std::string uploadID = upload->ID();
  std::string itemID = item->ID();
  return {[ids, uploadID, itemID, key](const work::JobID& id) { ids->AddJob(uploadID, itemID, key, id); },
          [ids, uploadID, itemID, key](const work::JobID&) { ids->RemoveJob(uploadID, itemID, key); }};
}

errors::Result<httpResponse> VuskUploader::queueAPIRequest(const base::Context& ctx,
                                                           const transfer::UploadPtr& upload,
                                                           const transfer::ItemPtr& item,
                                                           const std::string& key, const httpRequest& req) {
  auto [onQueue, onComplete] = apiJobCallbacks(upload, item, key);
  // The raw manager pointer is good for the whole call, because the engine holds a shared
  // reference and this thread waits for the response.
  return queueAndWaitForResponse(ctx,
                                 QueuedRequest{.client = apiHTTPClient_,
                                               .req = req,
                                               .jobMetadata = apiJobMetadata(upload),
                                               .workManager = apiRequestManager_.get(),
                                               .onQueue = onQueue,
                                               .onComplete = onComplete},
                                 logger_);
}

}  // namespace vusk::uploader
