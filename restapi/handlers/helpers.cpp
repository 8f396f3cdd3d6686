/*
 * Turns live transfers and coded failures into the API's answers and status models, and runs work
 * for requests on the service's task group. Failures pass through ErrorModel, whether they become
 * the payload of a Fail answer or the error of a transfer or item. Upload and download statuses
 * both wrap TransferStatusOf, which reads state and error in one locked step and the remaining
 * fields after the lock is released. Go is the one way into the task group here; GoOrWarn and
 * WaitBounded build on it and differ in how they treat a refused task.
 */
#include "restapi/handlers/helpers.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "engine/transfer/download.h"
#include "engine/transfer/item.h"
#include "engine/transfer/upload.h"
#include "pkg/jsonmodel/jsonmodel.h"
#include "pkg/logging/logger.h"
#include "pkg/storage/sqlite.h"

namespace vusk::restapi::handlers {

using operations::Make;
using operations::ResponderPtr;

ResponderPtr Fail(int status, const errors::ErrorPtr& err) {
  auto r = Make<operations::DefaultResponder>(status);
  // A null err still gives an answer: ErrorModel returns nothing for it and the payload falls back
  // to a default Error.
  r->Payload = ErrorModel(err).value_or(models::Error{});
  return r;
}

errors::ErrorPtr NotFoundAs(const errors::ErrorPtr& err, std::string_view kind, std::string_view id) {
  // The store's own words ("scan row: sql: no rows in result set") tell a caller nothing.
  if (!err || !base::Is(err, storage::ErrNoRows())) return err;
  // Only the text is replaced; the code stays, so a caller that matches on codes sees no
  // difference. Kind "upload" and id "u1" give "upload u1 not found".
  return errors::New(fmt::format("{} {} not found", kind, id), err->Code());
}

ResponderPtr Fail(int status, int64_t code, std::string message) {
  return Fail(status, errors::New(std::move(message), code));
}

ResponderPtr Acknowledge() {
  auto r = Make<operations::OKResponder<std::optional<models::OK>>>();
  r->Payload = models::OK{.Code = 200};
  return r;
}

std::vector<std::string> SplitCommas(std::string_view text) {
  std::vector<std::string> out;
  // start is the position after the last comma found. In ",a,," the commas sit at 0, 2 and 3,
  // which gives "", "a" and "", and the rest from 4 is one more "". An empty text therefore gives
  // one empty piece, not none.
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      return out;
    }
    out.emplace_back(text.substr(start, comma - start));
    start = comma + 1;
  }
}

std::pair<std::vector<transfer::State>, std::optional<std::string>> ParseStateWords(
    std::string_view text, std::span<const StateWord> words) {
  std::vector<transfer::State> states;
  for (const std::string& piece : SplitCommas(text)) {
    auto it = std::find_if(words.begin(), words.end(), [&](const StateWord& w) { return w.word == piece; });
    // One unknown piece drops the states gathered so far, so no caller acts on half a list. An
    // empty text or a trailing comma fails here with an empty piece: callers must test whether the
    // second value is set, not whether it has text.
    if (it == words.end()) return {{}, piece};
    states.push_back(it->state);
  }
  return {states, std::nullopt};
}

std::optional<models::Error> ErrorModel(const errors::ErrorPtr& err) {
  if (!err) return std::nullopt;
  return models::Error{.Code = static_cast<int32_t>(err->Code()), .Message = err->Message()};
}

namespace {

// State and error as one reading: the engines set both under the state lock, so a status never
// shows an error state without its error, or an error left over from before a resume.
template <class Record>
errors::Result<transfer::State> StateAndError(Record& record) {
  // The guard is released only after the returned value is built, so both reads fall within one
  // hold of the lock.
  transfer::StateGuard guard = record.GuardState();
  return {record.State(), record.Error()};
}

}  // namespace

models::TransferItem TransferItemOf(transfer::Item& item, bool withKind) {
  const auto [state, err] = StateAndError(item);
  return models::TransferItem{
      .Error = ErrorModel(err),
      .ID = item.ID(),
      .Kind = withKind ? item.FileKind() : std::string(),
      .PackagePath = item.PackagePath(),
      .Path = item.Path(),
      .Progress = item.TotalProgress(),
      .Size = item.Size(),
      .State = std::string(transfer::String(state)),
      .Verified = item.Verified(),
  };
}

namespace {

jsonmodel::Any PropertiesOf(const transfer::PropertyMap& properties) {
  // No properties, or properties that fail to encode or parse back, give a default value; the
  // status is still answered.
  if (properties.empty()) return {};
  auto [text, err] = jsonmodel::Encode(properties);
  if (err) return {};
  auto [any, parseErr] = jsonmodel::Any::Parse(text);
  if (parseErr) return {};
  return any;
}

}  // namespace

jsonmodel::Any AnyText(const std::string& text) {
  // Encoding first makes the text a JSON string whatever it holds: {"a":1} comes out as a quoted
  // string, not as an object.
  auto [json, err] = jsonmodel::Encode(text);
  if (err) return {};
  auto [any, parseErr] = jsonmodel::Any::Parse(json);
  if (parseErr) return {};
  return any;
}

models::TransferStatus TransferStatusOf(transfer::TransferRecord& t, std::string name,
                                        std::string description, bool withItems) {
  const auto [state, err] = StateAndError(t);
  models::TransferStatus s{
      .ChunkSize = t.ChunkSize(),
      .CurrentSpeed = t.CurrentSpeed(),
      .Description = std::move(description),
      .End = t.GetEnd(),
      .Error = ErrorModel(err),
      .FifoRank = t.FIFORank(),
      .Items = std::nullopt,
      .Name = std::move(name),
      .Priority = t.Priority(),
      .Progress = t.TotalProgress(),
      .Properties = PropertiesOf(t.Properties()),
      .Size = t.Size(),
      .Source = t.Source(),
      .SourceID = t.SourceID(),
      .Start = t.GetStart(),
      .State = std::string(transfer::String(state)),
      .TeamspaceID = t.TeamspaceID(),
      .Verified = t.Verified(),
  };
  // Without withItems the list stays unset, which differs from the empty list of a transfer that
  // has no items. Each item is read under its own lock in turn, so the list is not a snapshot of
  // one instant.
  if (withItems) {
    std::vector<transfer::ItemPtr> items = t.Items();
    std::vector<std::optional<models::TransferItem>> list;
    list.reserve(items.size());
    for (const auto& item : items) list.emplace_back(TransferItemOf(*item));
    // Plain string order, so "file10" comes before "file2". The elements are optionals, but each
    // was filled just above.
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a->Path < b->Path; });
    s.Items = std::move(list);
  }
  return s;
}

// A type other than kPortalUpload is shown as "team".
models::UploadStatus UploadStatusOf(transfer::Upload& upload, bool withItems) {
  return models::UploadStatus{
      .TransferStatus = TransferStatusOf(upload, upload.Name(), upload.Description(), withItems),
      .OwnerID = upload.OwnerID(),
      .PackageID = upload.PackageID(),
      .PackageName = upload.PackageName(),
      .UploadID = upload.ID(),
      .UploadType = upload.UploadType() == transfer::UploadType::kPortalUpload ? "portal" : "team",
  };
}

models::DownloadStatus DownloadStatusOf(transfer::Download& download, bool withItems) {
  return models::DownloadStatus{
      .TransferStatus = TransferStatusOf(download, download.Name(), download.Description(), withItems),
      .DownloadID = download.ID(),
      .DownloadType =
          download.DownloadType() == transfer::DownloadType::kAutomationDownload ? "automation" : "regular",
      .DstFolder = download.DstFolder(),
      .PackageID = download.PackageID(),
      .PackageName = download.PackageName(),
  };
}

bool Go(base::TaskGroup& tasks, std::function<void()> fn) { return tasks.Go(std::move(fn)); }

void GoOrWarn(base::TaskGroup& tasks, logging::Logger& logger, std::string_view what,
              std::function<void()> fn) {
  if (!Go(tasks, std::move(fn))) logger.Warningf("failed to {}: task not started", what);
}

// When ctx ends first, fn goes on running after this call has returned. Whatever fn captures by
// reference must outlive the task, not just the call.
errors::ErrorPtr WaitBounded(base::TaskGroup& tasks, const base::Context& ctx, std::function<void()> fn) {
  struct Done {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  // Shared by the waiter, the task and the cancel callback, because the task may set done after
  // the waiter's stack frame is gone.
  auto state = std::make_shared<Done>();
  const bool started = Go(tasks, [state, fn = std::move(fn)] {
    fn();
    std::lock_guard lk(state->mu);
    state->done = true;
    state->cv.notify_all();
  });
  // A refused task would never set done, and under a context that never ends the wait below would
  // not return.
  if (!started) return errors::ErrContextCancelled;
  // The wait also tests ctx.Done(), but only this callback wakes it on a cancel. Taking the mutex
  // before notifying keeps the signal from falling between the waiter's test and its sleep.
  auto wake = ctx.OnCancel([state] {
    std::lock_guard lk(state->mu);
    state->cv.notify_all();
  });
  std::unique_lock lk(state->mu);
  state->cv.wait(lk, [&] { return state->done || ctx.Done(); });
  // Finished work wins over a context that ended at the same moment: the call did take effect, so
  // it is not reported as cancelled.
  if (state->done) return nullptr;
  return errors::ErrContextCancelled;
}

}  // namespace vusk::restapi::handlers
