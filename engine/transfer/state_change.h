#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/transfer/item.h"
#include "engine/transfer/state.h"
#include "engine/transfer/transfer.h"
#include "pkg/chunks/chunk.h"
#include "pkg/errors/error.h"

// State changes of a transfer and its items that belong together: the rows are written in one
// store transaction, then memory is set, always in the same order.

namespace vusk::transfer {

struct ItemChange {
  std::string itemID{};
  std::vector<std::pair<std::string, std::vector<uint8_t>>> saveMetadata{};  // named blobs to store
  std::optional<std::string> fileID{};
  std::optional<std::string> path{};        // the item's file on disk
  std::optional<errors::ErrorPtr> error{};  // null clears the stored error
  std::optional<State> state{};
  std::optional<chunks::Chunk> savedRange{};    // joins the item's stored ranges
  std::vector<std::string> dropMetadata{};      // named blobs of the item to delete
  std::vector<chunks::Chunk> verifiedRanges{};  // hash-verified ranges to record, before the check below
  // Given: its hashes are checked first, in the same transaction. A failed check undoes only
  // itself and comes back as ChangeFailure::unverified; the rest of the change goes on.
  ItemPtr verify{};
};

struct StateChange {
  bool upload = true;  // which table the transfer row is in
  std::string transferID{};
  std::vector<ItemChange> items{};          // written first, in order
  std::optional<errors::ErrorPtr> error{};  // recorded with the rank -1; null clears it
  std::optional<State> state{};
  std::optional<int64_t> savedProgress{};  // the transfer's saved bytes, written last
};

// The write of a change that failed; nothing of the change was stored then.
enum class ChangeStep {
  kNone,
  kItemError,
  kItemState,
  kItemRange,
  kItemMetadata,
  kItemFileID,
  kItemPath,
  kError,
  kState,
  kProgress
};

struct ChangeFailure {
  ChangeStep step = ChangeStep::kNone;
  errors::ErrorPtr err{};
  errors::ErrorPtr unverified{};  // a stored change's failed hash check, which fails nothing else
  explicit operator bool() const { return err != nullptr; }
};

// How the engines name a failed write in their messages: "failed to update db <kind> item
// state: " and the like, kind being "upload" or "download".
std::string ChangeWhat(ChangeStep step, std::string_view kind);

// What writes a change: the store in one transaction, or (for the engines' fakes) one write at a
// time through the single-column operations.
class StateWriter {
 public:
  virtual ~StateWriter() = default;
  virtual ChangeFailure ApplyStateChange(const StateChange& change) = 0;
};

// Writes nothing: for a change of memory alone, such as the error a delete gives the engines
// just before it removes the rows (a stored error would be told, and then contradicted).
class MemoryOnly final : public StateWriter {
 public:
  ChangeFailure ApplyStateChange(const StateChange&) override { return {}; }
};

// The single writes a StateWriter may fall back to, in the change's order; the first failure
// stops it.
struct SingleWrites {
  std::function<errors::ErrorPtr(const std::string&, const errors::ErrorPtr&)> itemError{};
  std::function<errors::ErrorPtr(const std::string&, State)> itemState{};
  std::function<errors::ErrorPtr(const std::string&, const chunks::Chunk&)> itemRange{};
  std::function<errors::ErrorPtr(const std::string&, const std::string&)> dropItemMetadata{};
  std::function<errors::ErrorPtr(const ItemPtr&)> verifyItem{};
  std::function<errors::ErrorPtr(const std::string&, const std::string&, const std::string&,
                                 const std::vector<uint8_t>&)>
      saveItemMetadata{};  // transfer id, item id, name, data
  std::function<errors::ErrorPtr(const std::string&, const std::string&)> itemFileID{};
  std::function<errors::ErrorPtr(const std::string&, const std::string&)> itemPath{};
  std::function<errors::ErrorPtr(const std::string&, const errors::ErrorPtr&)> transferError{};
  std::function<errors::ErrorPtr(const std::string&, State)> transferState{};
  std::function<errors::ErrorPtr(const std::string&, const chunks::Chunk&)> verifiedRange{};
  std::function<errors::ErrorPtr(const std::string&, int64_t)> transferProgress{};
};
ChangeFailure ApplyOneByOne(const StateChange& change, const SingleWrites& writes);

// The registry operations. The caller holds the transfer's state lock and each item's.

// The item (when given) and the transfer fail with err: error and state error on both, the
// transfer's rank -1. Memory is set whatever the store answered.
ChangeFailure FailItem(StateWriter& writer, Transfer& transfer, Item* item, const errors::ErrorPtr& err);
// The transfer and the given items become paused without an error. Memory is set only when the
// rows were stored.
ChangeFailure ClearError(StateWriter& writer, Transfer& transfer, const std::vector<ItemPtr>& items);
// The transfer and the given items take state, and with clearErrors lose their errors. Memory is
// set only when the rows were stored.
ChangeFailure SetStatesWhenStored(StateWriter& writer, Transfer& transfer, const std::vector<ItemPtr>& items,
                                  State state, bool clearErrors);
// The item alone fails with err (error and state error); the transfer goes on. Memory is set
// whatever the store answered.
ChangeFailure FailItemAlone(StateWriter& writer, Transfer& transfer, Item& item, const errors::ErrorPtr& err);
// The largest file whose last save an engine leaves to the file's completion: after a stop
// before it the file is sent or read again, which costs less than a store write of its own.
inline constexpr int64_t kSavedWithCompletionMaxBytes = 1 << 20;

// The item becomes complete with its whole range saved (none for a zero-byte file), the named
// entries dropped and, with verify, its hashes checked, in one write. Memory (the state) is set
// only when the rows were stored. The ranges last stored by the file's own chunks may come with
// it: their verified records (checked with it) and the transfer's saved bytes.
struct LastRanges {
  std::vector<chunks::Chunk> verified{};
  std::optional<int64_t> transferProgress{};
  // The item's file id, when its registration's write was left to this one (memory set with the state).
  std::optional<std::string> fileID{};
};
ChangeFailure CompleteItem(StateWriter& writer, Transfer& transfer, const ItemPtr& item,
                           std::vector<std::string> dropMetadata, bool verify, LastRanges last = {});
// What an item's file is recorded with, in one write: its file id or its path on disk, and
// named blobs. Memory (the file id, the path) is set only when the rows were stored.
struct ItemFile {
  std::optional<std::string> fileID{};
  std::optional<std::string> path{};
  std::vector<std::pair<std::string, std::vector<uint8_t>>> saveMetadata{};
};
ChangeFailure RecordItemFile(StateWriter& writer, Transfer& transfer, Item& item, ItemFile file);
// One state, stored and set; memory is set whatever the store answered.
ChangeFailure SetState(StateWriter& writer, Transfer& transfer, State state);
ChangeFailure SetItemState(StateWriter& writer, Item& item, State state);
// Several items of one transfer take one state in one write (nothing is written for none);
// with clearErrors, those that hold an error lose it in the same write, and named blobs given
// by item id are stored in it too. Memory is set whatever the store answered.
using NamedBlobs = std::vector<std::pair<std::string, std::vector<uint8_t>>>;
ChangeFailure SetItemStates(StateWriter& writer, Transfer& transfer, const std::vector<ItemPtr>& items,
                            State state, bool clearErrors = false,
                            std::map<std::string, NamedBlobs> saveMetadata = {});

}  // namespace vusk::transfer
