/*
 * Starts, pauses, resumes and reprioritises transfers in both directions. The logic is written
 * once as templates over a Side; the structs Uploads and Downloads supply the static calls that
 * differ, and the public methods at the end only pick the struct. Apart from the rank changes, an
 * operation first gets a held reference by id, then acts through the engine, the store or the work
 * managers. Starts and item resumes meet in runTask, which hands the reference to a task that ends
 * in runUpload or runDownload. An adaptor defined here lets the upload engine call back into the
 * facade.
 */
#include "service/transfers.h"

#include "engine/automations/automation.h"
#include "engine/automations/service.h"
#include "engine/downloader/downloader.h"
#include "engine/downloader/errors.h"
#include "engine/transfer/registry.h"
#include "engine/uploader/uploader.h"
#include "net/work/manager.h"

namespace vusk::service {

// The upload engine's view of the transfers. It holds the facade by reference: the agent owns
// both and stops the engine first, so the facade outlives every call.
class TransfersFacade::UploaderCallbacks final : public uploader::Service {
 public:
  // The automations facade is kept by reference as well, so it too has to outlive this object.
  UploaderCallbacks(TransfersFacade& svc, AutomationsFacade& automations)
      : svc_(svc), automations_(automations) {}
  errors::StatusResult FinalizeUpload(const base::Context& ctx, const transfer::UploadPtr& upload) override {
    // The waiter is named because FinalizeUpload defaults to Waiter::kCaller, and no caller waits
    // on the engine's own finalisation.
    return svc_.FinalizeUpload(ctx, upload, Waiter::kBackground);
  }
  // Has four outcomes: the lookup's error, an empty record when there is no such automation, a
  // type name with a null folder when the automation is of another kind, and both fields set for a
  // watch folder.
  errors::Result<automations::WatchFolderLookup> GetWatchFolder(const std::string& automationID) override {
    auto [automation, err] = automations_.GetAutomation(automationID);
    if (err) return err;
    // Has to come before the cast result is used, since TypeName() below dereferences the
    // automation.
    if (!automation) return automations::WatchFolderLookup{};
    auto* folder = dynamic_cast<automations::WatchFolderAutomation*>(automation.get());
    // The folder pointer shares ownership with the automation it was cast from, so whoever keeps
    // the lookup keeps the whole automation alive.
    return automations::WatchFolderLookup{
        .typeName = automation->TypeName(),
        .folder = folder ? std::shared_ptr<automations::WatchFolderAutomation>(automation, folder) : nullptr};
  }

 private:
  TransfersFacade& svc_;
  AutomationsFacade& automations_;
};

TransfersFacade::TransfersFacade(const TransfersComponents& components, AccountFacade& account)
    : TransfersComponents(components), account_(account) {}

TransfersFacade::~TransfersFacade() = default;

// UploaderCallbacks is private and defined only in this file, so the builder receives it through
// its base class.
std::shared_ptr<uploader::Service> TransfersFacade::newUploaderCallbacks(TransfersFacade& svc,
                                                                         AutomationsFacade& automations) {
  return std::make_shared<UploaderCallbacks>(svc, automations);
}

// ---- The item operations, written once over the direction ----------------------------------------

// One direction's parts: where its transfers are got, its refusals, its engine, its store writes and
// its work managers.
struct TransfersFacade::Uploads {
  using T = transfer::Upload;
  static errors::Result<transfer::Held<T>> get(TransfersFacade& f, const std::string& id) {
    return f.transferManager_->GetUpload(id);
  }
  static const errors::ErrorPtr& fatal() { return errors::ErrFatalUploadError; }
  static const errors::ErrorPtr& complete() { return errors::ErrUploadComplete; }
  static uploader::VuskUploader& engine(TransfersFacade& f) { return *f.upl_; }
  static void stop(TransfersFacade& f, const std::string& id) { f.upl_->CancelUpload(id); }
  static void recalculateWindow(TransfersFacade& f) {
    f.transferManager_->SendFIFORecalculateConcurrentUploadsEvent();
  }
  static errors::ErrorPtr storePriority(TransfersFacade& f, const std::string& id, int32_t priority) {
    return f.transferManager_->Store().UpdateUploadPriority(id, priority);
  }
  // The pointers are borrowed from the facade's own members and are meant for immediate use, as in
  // setPriority's loop.
  static std::vector<work::Manager*> workManagers(TransfersFacade& f) {
    return {f.uploadAPIRequestManager_.get(), f.uploadChunkRequestManager_.get()};
  }
  static void setRank(TransfersFacade& f, const std::string& id, int32_t rank) {
    f.transferManager_->UpdateUploadFIFORank(id, rank);
  }
  static void run(TransfersFacade& f, const transfer::Held<T>& t, const std::vector<std::string>& itemIDs,
                  uint64_t ticket) {
    f.runUpload(t, itemIDs, ticket);
  }
};

// Has to offer the same static names as Uploads, because the templates call them by name; one left
// out fails to compile once a method below instantiates a template that uses it.
struct TransfersFacade::Downloads {
  using T = transfer::Download;
  static errors::Result<transfer::Held<T>> get(TransfersFacade& f, const std::string& id) {
    return f.transferManager_->GetDownload(id);
  }
  static const errors::ErrorPtr& fatal() { return downloader::ErrFatalDownloadError; }
  static const errors::ErrorPtr& complete() { return downloader::ErrDownloadComplete; }
  static downloader::VuskDownloader& engine(TransfersFacade& f) { return *f.dnl_; }
  static void stop(TransfersFacade& f, const std::string& id) { f.dnl_->CancelDownload(id); }
  static void recalculateWindow(TransfersFacade& f) {
    f.transferManager_->SendFIFORecalculateConcurrentDownloadsEvent();
  }
  static errors::ErrorPtr storePriority(TransfersFacade& f, const std::string& id, int32_t priority) {
    return f.transferManager_->Store().UpdateDownloadPriority(id, priority);
  }
  // Downloads queue work on three managers where uploads use two. A manager left out here would
  // not hear of priority changes.
  static std::vector<work::Manager*> workManagers(TransfersFacade& f) {
    return {f.downloadMD5RequestManager_.get(), f.downloadAPIRequestManager_.get(),
            f.downloadChunkRequestManager_.get()};
  }
  static void setRank(TransfersFacade& f, const std::string& id, int32_t rank) {
    f.transferManager_->UpdateDownloadFIFORank(id, rank);
  }
  static void run(TransfersFacade& f, const transfer::Held<T>& t, const std::vector<std::string>& itemIDs,
                  uint64_t ticket) {
    f.runDownload(t, itemIDs, ticket);
  }
};

// Queues a run and returns without waiting for it. The ticket is read before the handle is moved,
// since t->ID() needs the handle. itemIDs is empty when start calls and holds one id when
// resumeItem does.
template <class Side>
void TransfersFacade::runTask(transfer::Held<typename Side::T> t, std::vector<std::string> itemIDs) {
  // Taken now: a pause that overtakes this start before its task runs still holds.
  const uint64_t ticket = Side::engine(*this).StartTicket(t->ID());
  // A refused task drops the handle with it.
  auto held = std::make_shared<transfer::Held<typename Side::T>>(std::move(t));
  // The lambda is not mutable, so a handle captured by value would be const and could not be moved
  // out; through the shared pointer it can.
  static_cast<void>(taskGroup_.Go([this, held, itemIDs = std::move(itemIDs), ticket] {
    // Moved into a local so that the reference is released when the run returns, not whenever the
    // task's closure happens to be destroyed.
    const transfer::Held<typename Side::T> run = std::move(*held);
    Side::run(*this, run, itemIDs, ticket);
  }));
}

// Checks no state, so nullptr means only that the transfer was found and its run handed over. A
// failure of the run itself is logged, not returned.
template <class Side>
errors::ErrorPtr TransfersFacade::start(const std::string& id) {
  auto [t, err] = Side::get(*this, id);
  if (err) return err;
  runTask<Side>(std::move(t), {});
  return nullptr;
}

// With checkState, a failed or complete transfer is refused and nothing is touched; without it,
// the same transfer goes straight on to the stop.
template <class Side>
errors::ErrorPtr TransfersFacade::pause(const std::string& id, bool checkState) {
  auto [t, err] = Side::get(*this, id);
  if (err) return err;
  if (checkState) {
    // The guard ends with this block, so the stop below runs without it and the state may have
    // changed by then.
    transfer::StateGuard guard = t->GuardState();
    if (t->State() == transfer::State::kError) return Side::fatal();
    if (t->State() == transfer::State::kComplete) return Side::complete();
  }
  // The stop comes before the clearing, so that figures of a run still going are not cleared too
  // early and written again.
  Side::stop(*this, id);
  t->ZeroCurrentSpeed();
  t->ClearTemporaryProgress();
  Side::recalculateWindow(*this);
  return nullptr;
}

// Pauses one item and leaves the rest of the transfer running, so unlike pause it asks for no new
// window.
template <class Side>
errors::ErrorPtr TransfersFacade::pauseItem(const std::string& id, const std::string& itemID) {
  auto [t, err] = Side::get(*this, id);
  if (err) return err;
  auto [item, itemErr] = t->Item(itemID);
  if (itemErr) return itemErr;
  {
    // The transfer's guard is taken before the item's, here and in resumeItem. Keep that order in
    // new code: two threads taking them in opposite orders could block each other.
    transfer::StateGuard transferGuard = t->GuardState();
    switch (t->State()) {
      case transfer::State::kPaused:
        return nullptr;
      case transfer::State::kError:
        return Side::fatal();
      case transfer::State::kComplete:
        return Side::complete();
      default:
        break;
    }
    transfer::StateGuard itemGuard = item->GuardState();
    switch (item->State()) {
      case transfer::State::kError:
        return Side::fatal();
      case transfer::State::kTransferring:
      case transfer::State::kIdle:
        break;
      // A paused, complete or skipped item has nothing to cancel, which counts as success.
      default:
        return nullptr;
    }
  }
  // Both guards are released by now, so the cancel runs outside them.
  Side::engine(*this).ctxManager()->CancelTransferItemContext(id, itemID);
  return nullptr;
}

// More lenient than pauseItem towards failures: with the item and its transfer both in kError,
// pauseItem answers fatal() while this queues a run for that item.
template <class Side>
errors::ErrorPtr TransfersFacade::resumeItem(const std::string& id, const std::string& itemID) {
  auto [t, err] = Side::get(*this, id);
  if (err) return err;
  auto [item, itemErr] = t->Item(itemID);
  if (itemErr) return itemErr;
  {
    transfer::StateGuard transferGuard = t->GuardState();
    if (t->State() == transfer::State::kComplete) return Side::complete();
    transfer::StateGuard itemGuard = item->GuardState();
    const auto s = item->State();
    if (s == transfer::State::kTransferring || s == transfer::State::kComplete ||
        s == transfer::State::kSkip) {
      // The item is already running or needs no run, so a repeated resume succeeds without queuing
      // a second one.
      return nullptr;
    }
  }
  runTask<Side>(std::move(t), {itemID});
  return nullptr;
}

// The store is written first, so if that fails, memory and the queued jobs keep the old priority
// and the caller gets the error. For a download set to 5, the order is the stored row, the
// transfer in memory, then the three work managers.
template <class Side>
errors::ErrorPtr TransfersFacade::setPriority(const std::string& id, int32_t priority) {
  auto [t, err] = Side::get(*this, id);
  if (err) return err;
  if (auto e = Side::storePriority(*this, id, priority)) return e;
  t->SetPriority(priority);
  for (work::Manager* m : Side::workManagers(*this)) m->UpdateJobPrioritiesByTransferID(id, priority);
  return nullptr;
}

// The templates are defined only in this file, so code elsewhere reaches them through these plain
// methods, which also instantiate them for each direction.
errors::ErrorPtr TransfersFacade::StartUpload(const std::string& uploadID) {
  return start<Uploads>(uploadID);
}
errors::ErrorPtr TransfersFacade::StartDownload(const std::string& downloadID) {
  return start<Downloads>(downloadID);
}
errors::ErrorPtr TransfersFacade::PauseUpload(const std::string& uploadID,
                                              bool checkState) {
  return pause<Uploads>(uploadID, checkState);
}
errors::ErrorPtr TransfersFacade::PauseDownload(const std::string& downloadID,
                                                bool checkState) {
  return pause<Downloads>(downloadID, checkState);
}
errors::ErrorPtr TransfersFacade::PauseUploadItem(const std::string& uploadID,
                                                  const std::string& itemID) {
  return pauseItem<Uploads>(uploadID, itemID);
}
errors::ErrorPtr TransfersFacade::PauseDownloadItem(const std::string& downloadID,
                                                    const std::string& itemID) {
  return pauseItem<Downloads>(downloadID, itemID);
}
errors::ErrorPtr TransfersFacade::ResumeUploadItem(const std::string& uploadID,
                                                   const std::string& itemID) {
  return resumeItem<Uploads>(uploadID, itemID);
}
errors::ErrorPtr TransfersFacade::ResumeDownloadItem(const std::string& downloadID,
                                                     const std::string& itemID) {
  return resumeItem<Downloads>(downloadID, itemID);
}
errors::ErrorPtr TransfersFacade::SetUploadPriority(const std::string& uploadID,
                                                    int32_t priority) {
  return setPriority<Uploads>(uploadID, priority);
}
errors::ErrorPtr TransfersFacade::SetDownloadPriority(const std::string& downloadID,
                                                      int32_t priority) {
  return setPriority<Downloads>(downloadID, priority);
}
// Unlike a priority change, this takes no reference first and returns nothing, so the caller is
// not told when the id is unknown.
void TransfersFacade::SetUploadFIFORank(const std::string& uploadID, int32_t fifoRank) {
  Uploads::setRank(*this, uploadID, fifoRank);
}
void TransfersFacade::SetDownloadFIFORank(const std::string& downloadID, int32_t fifoRank) {
  Downloads::setRank(*this, downloadID, fifoRank);
}

}  // namespace vusk::service
