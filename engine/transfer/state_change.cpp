/*
 * Carries state changes of transfers and items to the store and to the objects in memory. Each
 * helper builds one StateChange, hands it to the writer and then updates the objects. They differ
 * in what a failed write means: some leave memory untouched so that it never runs ahead of the
 * store, others change memory regardless and report the failure. ApplyOneByOne serves stores that
 * write a change as a series of single updates.
 */
#include "engine/transfer/state_change.h"

#include "engine/transfer/upload.h"
#include "pkg/errors/codes.h"

namespace vusk::transfer {

namespace {

bool IsUpload(const Transfer& t) { return dynamic_cast<const Upload*>(&t) != nullptr; }

}  // namespace

// Builds the prefix of an error message, such as "failed to update db upload item progress: ".
// Steps without a case of their own, such as the item's file ID or metadata, read as "item state".
std::string ChangeWhat(ChangeStep step, std::string_view kind) {
  std::string_view what = "item state";
  switch (step) {
    case ChangeStep::kItemError:
      what = "item error";
      break;
    case ChangeStep::kItemRange:
      what = "item progress";
      break;
    case ChangeStep::kItemPath:
      what = "item path";
      break;
    case ChangeStep::kError:
      what = "error";
      break;
    case ChangeStep::kState:
      what = "state";
      break;
    case ChangeStep::kProgress:
      what = "progress";
      break;
    default:
      break;
  }
  return "failed to update db " + std::string(kind) + " " + std::string(what) + ": ";
}

// Writes items in list order and the transfer last, stopping at the first failure; the writes
// already made are not undone here. Optional callbacks are tested only when the change needs them,
// and a missing one is reported as unsupported. The error and state callbacks are called untested,
// so a store must supply them.
ChangeFailure ApplyOneByOne(const StateChange& change, const SingleWrites& writes) {
  auto unsupported = [] { return errors::New("this store cannot write that change", errors::kCodeUpdate); };
  errors::ErrorPtr unverified;
  for (const ItemChange& item : change.items) {
    for (const chunks::Chunk& range : item.verifiedRanges) {
      if (!writes.verifiedRange) return {ChangeStep::kItemRange, unsupported()};
      if (auto err = writes.verifiedRange(item.itemID, range)) return {ChangeStep::kItemRange, err};
    }
    if (item.verify) {
      if (!writes.verifyItem) return {ChangeStep::kItemState, unsupported()};
      // A failed verification does not stop the change: the item's remaining writes still run and
      // the error is returned apart in unverified. With several failures the last one is kept.
      if (auto err = writes.verifyItem(item.verify)) unverified = err;
    }
    for (const auto& [name, data] : item.saveMetadata) {
      if (!writes.saveItemMetadata) return {ChangeStep::kItemMetadata, unsupported()};
      if (auto err = writes.saveItemMetadata(change.transferID, item.itemID, name, data)) {
        return {ChangeStep::kItemMetadata, err};
      }
    }
    if (item.fileID) {
      if (!writes.itemFileID) return {ChangeStep::kItemFileID, unsupported()};
      if (auto err = writes.itemFileID(item.itemID, *item.fileID)) return {ChangeStep::kItemFileID, err};
    }
    if (item.path) {
      if (!writes.itemPath) return {ChangeStep::kItemPath, unsupported()};
      if (auto err = writes.itemPath(item.itemID, *item.path)) return {ChangeStep::kItemPath, err};
    }
    // The optional and the pointer inside it say different things: an empty optional leaves the
    // stored error alone, while one holding a null pointer is still written and clears it.
    if (item.error) {
      if (auto err = writes.itemError(item.itemID, *item.error)) return {ChangeStep::kItemError, err};
    }
    if (item.state) {
      if (auto err = writes.itemState(item.itemID, *item.state)) return {ChangeStep::kItemState, err};
    }
    if (item.savedRange) {
      if (!writes.itemRange) return {ChangeStep::kItemRange, unsupported()};
      if (auto err = writes.itemRange(item.itemID, *item.savedRange)) return {ChangeStep::kItemRange, err};
    }
    for (const std::string& name : item.dropMetadata) {
      if (!writes.dropItemMetadata) return {ChangeStep::kItemMetadata, unsupported()};
      if (auto err = writes.dropItemMetadata(item.itemID, name)) return {ChangeStep::kItemMetadata, err};
    }
  }
  if (change.error) {
    if (auto err = writes.transferError(change.transferID, *change.error)) return {ChangeStep::kError, err};
  }
  if (change.state) {
    if (auto err = writes.transferState(change.transferID, *change.state)) return {ChangeStep::kState, err};
  }
  if (change.savedProgress) {
    if (!writes.transferProgress) return {ChangeStep::kProgress, unsupported()};
    if (auto err = writes.transferProgress(change.transferID, *change.savedProgress))
      return {ChangeStep::kProgress, err};
  }
  return {.unverified = unverified};
}

// Puts the transfer, and the item if there is one, in error. Memory is changed even when the write
// fails, so work stops on a failure the store could not record; the caller learns of it from the
// result.
ChangeFailure FailItem(StateWriter& writer, Transfer& transfer, Item* item, const errors::ErrorPtr& err) {
  StateChange change{
      .upload = IsUpload(transfer), .transferID = transfer.ID(), .error = err, .state = State::kError};
  if (item) change.items.push_back({.itemID = item->ID(), .error = err, .state = State::kError});
  ChangeFailure failure = writer.ApplyStateChange(change);
  if (item) {
    item->SetError(err);
    item->SetState(State::kError);
  }
  transfer.SetError(err);
  transfer.SetFIFORank(-1);
  transfer.SetState(State::kError);
  return failure;
}

ChangeFailure ClearError(StateWriter& writer, Transfer& transfer, const std::vector<ItemPtr>& items) {
  return SetStatesWhenStored(writer, transfer, items, State::kPaused, true);
}

// Stores first and touches memory only on success, so after a failed write the transfer and its
// items keep their old states and errors.
ChangeFailure SetStatesWhenStored(StateWriter& writer, Transfer& transfer, const std::vector<ItemPtr>& items,
                                  State state, bool clearErrors) {
  // Without clearErrors this is an empty optional, so stored errors stay; with it, the optional
  // holds a null error, which the store writes as a cleared one.
  const std::optional<errors::ErrorPtr> cleared =
      clearErrors ? std::optional(errors::ErrorPtr()) : std::nullopt;
  StateChange change{
      .upload = IsUpload(transfer), .transferID = transfer.ID(), .error = cleared, .state = state};
  for (const ItemPtr& item : items)
    change.items.push_back({.itemID = item->ID(), .error = cleared, .state = state});
  if (ChangeFailure failure = writer.ApplyStateChange(change)) return failure;
  transfer.SetState(state);
  if (clearErrors) transfer.SetError(nullptr);
  for (const ItemPtr& item : items) {
    item->SetState(state);
    if (clearErrors) item->SetError(nullptr);
  }
  return {};
}

// Fails the item without touching the transfer's state, error or rank, in the store or in memory.
// As in FailItem, memory changes whatever the write returns.
ChangeFailure FailItemAlone(StateWriter& writer, Transfer& transfer, Item& item,
                            const errors::ErrorPtr& err) {
  ChangeFailure failure =
      writer.ApplyStateChange({.upload = IsUpload(transfer),
                               .transferID = transfer.ID(),
                               .items = {{.itemID = item.ID(), .error = err, .state = State::kError}}});
  item.SetError(err);
  item.SetState(State::kError);
  return failure;
}

// Completes an item with its last ranges, file ID and transfer progress in a single change. The
// item becomes complete in memory only if the write succeeds.
ChangeFailure CompleteItem(StateWriter& writer, Transfer& transfer, const ItemPtr& item,
                           std::vector<std::string> dropMetadata, bool verify, LastRanges last) {
  ItemChange done{.itemID = item->ID(),
                  .fileID = last.fileID,
                  .state = State::kComplete,
                  .dropMetadata = std::move(dropMetadata),
                  .verifiedRanges = std::move(last.verified)};
  // Chunk ends are inclusive, so an item of 5 bytes is saved as 0 to 4. An empty item has no last
  // byte and gets no range.
  if (item->Size() > 0) done.savedRange = chunks::Chunk{0, item->Size() - 1};
  if (verify) done.verify = item;
  ChangeFailure failure = writer.ApplyStateChange({.upload = IsUpload(transfer),
                                                   .transferID = transfer.ID(),
                                                   .items = {done},
                                                   .savedProgress = last.transferProgress});
  if (failure) return failure;
  if (last.fileID) item->SetFileID(*last.fileID);
  item->SetState(State::kComplete);
  return failure;
}

// Records where an item's file lives: metadata, file ID and path, each optional. Memory takes the
// ID and path only after the store has them, and the item's state is not changed.
ChangeFailure RecordItemFile(StateWriter& writer, Transfer& transfer, Item& item, ItemFile file) {
  ChangeFailure failure = writer.ApplyStateChange({.upload = IsUpload(transfer),
                                                   .transferID = transfer.ID(),
                                                   .items = {{.itemID = item.ID(),
                                                              .saveMetadata = std::move(file.saveMetadata),
                                                              .fileID = file.fileID,
                                                              .path = file.path}}});
  if (failure) return failure;
  if (file.fileID) item.SetFileID(*file.fileID);
  if (file.path) item.SetPath(*file.path);
  return failure;
}

// Sets the state in memory even if the write fails; the stored and live states may then differ,
// and the returned failure is the only sign of it.
ChangeFailure SetState(StateWriter& writer, Transfer& transfer, State state) {
  ChangeFailure failure =
      writer.ApplyStateChange({.upload = IsUpload(transfer), .transferID = transfer.ID(), .state = state});
  transfer.SetState(state);
  return failure;
}

// The change names no transfer, so a writer has to find the row by the item ID alone.
ChangeFailure SetItemState(StateWriter& writer, Item& item, State state) {
  ChangeFailure failure = writer.ApplyStateChange({.items = {{.itemID = item.ID(), .state = state}}});
  item.SetState(state);
  return failure;
}

// Moves several items to one state in a single change and leaves the transfer's own state alone.
// Metadata is matched by item ID, so entries for items outside the list are dropped, and with no
// items nothing is written at all.
ChangeFailure SetItemStates(StateWriter& writer, Transfer& transfer, const std::vector<ItemPtr>& items,
                            State state, bool clearErrors, std::map<std::string, NamedBlobs> saveMetadata) {
  if (items.empty()) return {};
  StateChange change{.upload = IsUpload(transfer), .transferID = transfer.ID()};
  std::vector<bool> cleared;
  for (const ItemPtr& item : items) {
    // Remembers which items had an error before the write, so that the store and the loop below
    // clear exactly the same ones.
    cleared.push_back(clearErrors && item->Error() != nullptr);
    auto blobs = saveMetadata.find(item->ID());
    change.items.push_back(
        {.itemID = item->ID(),
         .saveMetadata = blobs == saveMetadata.end() ? NamedBlobs() : std::move(blobs->second),
         .error = cleared.back() ? std::optional(errors::ErrorPtr()) : std::nullopt,
         .state = state});
  }
  ChangeFailure failure = writer.ApplyStateChange(change);
  // Runs whatever the write returned, so a failure does not hold back the states in memory.
  for (size_t i = 0; i < items.size(); ++i) {
    items[i]->SetState(state);
    if (cleared[i]) items[i]->SetError(nullptr);
  }
  return failure;
}

}  // namespace vusk::transfer
