#pragma once

// What the handler groups share: the failure and acknowledgement answers, the status records
// built from live transfers, the state-word lists and the scoped registry reference.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/transfer/state.h"
#include "pkg/base/context.h"
#include "pkg/base/task_group.h"
#include "pkg/errors/error.h"
#include "pkg/errors/status.h"
#include "pkg/models/transfers.h"
#include "restapi/operations/responders.h"

namespace vusk::transfer {
class Item;
class Upload;
class Download;
class TransferRecord;
}  // namespace vusk::transfer
namespace vusk::logging {
class Logger;
}

namespace vusk::restapi::handlers {

inline constexpr std::string_view kConfigModeMessage =
    "this endpoint is disabled while running in config mode";
inline constexpr int64_t kMinUploadChunkSize = 5 * 1024 * 1024;

// The Default answer: the status (500 below 1) and the failure's code and text.
operations::ResponderPtr Fail(int status, const errors::ErrorPtr& err);
// The same for a refusal: its status and its failure.
inline operations::ResponderPtr Fail(const errors::Refusal& refusal) {
  return Fail(refusal.status, refusal.err);
}
// A failure of a call on one transfer, said so a caller can act on it: an id that names no
// transfer gives "<kind> <id> not found" with the failure's code; any other failure is kept.
errors::ErrorPtr NotFoundAs(const errors::ErrorPtr& err, std::string_view kind, std::string_view id);
operations::ResponderPtr Fail(int status, int64_t code, std::string message);
// The answer of an operation that only acts: OK with code 200.
operations::ResponderPtr Acknowledge();

// A text split at every comma, pieces untouched and empty ones kept.
std::vector<std::string> SplitCommas(std::string_view text);

// One word of a state list and the state it names.
struct StateWord {
  std::string_view word;
  transfer::State state;
};
// Every state a caller can name in a list of transfers.
inline constexpr std::array<StateWord, 5> kTransferStateWords{{
    {"idle", transfer::State::kIdle},
    {"error", transfer::State::kError},
    {"paused", transfer::State::kPaused},
    {"complete", transfer::State::kComplete},
    {"transferring", transfer::State::kTransferring},
}};

// Whether words (their texts read by `text`) are the values the document declares, in its order.
template <class Words, class Text>
constexpr bool SameWords(const Words& words, std::span<const std::string_view> declared, Text text) {
  if (std::size(words) != declared.size()) return false;
  for (size_t i = 0; i < declared.size(); ++i) {
    if (text(words[i]) != declared[i]) return false;
  }
  return true;
}

// The states a comma-separated list names, in order, repeats kept; the first piece that is not
// exactly one of `words` is the second value.
std::pair<std::vector<transfer::State>, std::optional<std::string>> ParseStateWords(
    std::string_view text, std::span<const StateWord> words);

// The local API's form of a coded failure; none for none.
std::optional<models::Error> ErrorModel(const errors::ErrorPtr& err);

// A text as a free-form JSON value.
jsonmodel::Any AnyText(const std::string& text);

// One item as listed; the kind only where the caller asks for it. The state is read under the
// item's state lock.
models::TransferItem TransferItemOf(transfer::Item& item, bool withKind = true);

// What uploads and downloads show alike. Items are filled only when asked for, sorted by path.
// The transfer's state is read under its state lock.
models::TransferStatus TransferStatusOf(transfer::TransferRecord& t, std::string name,
                                        std::string description, bool withItems);
models::UploadStatus UploadStatusOf(transfer::Upload& upload, bool withItems);
models::DownloadStatus DownloadStatusOf(transfer::Download& download, bool withItems);

// Runs fn on one of the service's tasks, which outlives the request and ends before the service
// stops; the caller does not wait for it. False once the service is stopping: fn does not run.
bool Go(base::TaskGroup& tasks, std::function<void()> fn);
// Go for work a caller asked for and does not wait on: a refused task is logged as
// "failed to <what>: task not started", so nothing is dropped unsaid.
void GoOrWarn(base::TaskGroup& tasks, logging::Logger& logger, std::string_view what,
              std::function<void()> fn);

// Runs a call that may wait without a bound (a send on a full queue) on one of the service's
// tasks and waits for it only as long as ctx lasts: the context's failure when ctx ends first or
// the service is stopping.
errors::ErrorPtr WaitBounded(base::TaskGroup& tasks, const base::Context& ctx, std::function<void()> fn);

}  // namespace vusk::restapi::handlers

namespace vusk::restapi::handlers {

// A package link split as the link reader needs it.
struct PackageURL {
  std::string path;      // decoded
  std::string rawQuery;  // as written
};
// Parses a link. The failure text names the link without its query, which carries the secret.
errors::Result<PackageURL> ParsePackageURL(std::string_view text);

// The parts of a package share link.
struct PackageLinkFields {
  std::string LinkID;
  std::string Secret;
  std::string FileID;  // empty when the link names no file
};
// The link id (the path less one leading "/"), the first "secret" value and the first "file".
errors::Result<PackageLinkFields> ParsePackageLinkFields(const PackageURL& url);

}  // namespace vusk::restapi::handlers
