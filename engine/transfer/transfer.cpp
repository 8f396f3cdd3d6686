/*
 * Holds the state of one transfer in memory: its items, their summed progress, speed, error, times
 * and flags. Items are kept in two indexes, by id and by one of two path fields chosen at
 * construction, and both hash the item's own strings, so a path may change only through a step
 * that re-keys it. dataLock_ guards the indexes and totals; where an item's data lock is needed as
 * well, the transfer's is taken first. Progress goes through the record rather than straight to
 * the item, so that the running totals move along with it.
 */
#include "engine/transfer/transfer.h"

#include <malloc.h>

#include <algorithm>
#include <cassert>

#include "engine/transfer/events.h"

namespace vusk::transfer {

namespace {

// The weight of the running speed, and the sample's: 1 - 0.8 rounded in single precision, which
// is 0.19999998807907104 rather than the float nearest to 0.2.
constexpr float kSpeedAlpha = 0.8f;
const float kSpeedSampleWeight = static_cast<float>(1.0f - kSpeedAlpha);

// From this many items a transfer's records are worth handing back to the system when it goes.
constexpr size_t kReturnMemoryItems = 10000;

}  // namespace

// pathField_ is used to build the hash and equality of paths_, so it has to be declared, and
// thereby initialised, before paths_.
TransferRecord::TransferRecord(std::string id, std::string source, std::string sourceID,
                               std::string teamspaceID, int32_t priority, int64_t chunkSize,
                               std::optional<PropertyMap> properties, PathKey pathKey, base::Time start)
    : pathField_(pathKey == PathKey::kPath ? &Item::path_ : &Item::packagePath_),
      id_(std::move(id)),
      items_(0, KeyHash{&Item::id_}, KeyEqual{&Item::id_}),
      paths_(0, KeyHash{pathField_}, KeyEqual{pathField_}),
      source_(std::move(source)),
      sourceID_(std::move(sourceID)),
      teamspaceID_(std::move(teamspaceID)),
      chunkSize_(chunkSize),
      properties_(std::move(properties)),
      priority_(priority),
      start_(start) {}

TransferRecord::~TransferRecord() {
  // The allocator keeps freed memory for the process: without this, a package of many files
  // left its item records' pages held after it had gone.
  const bool many = items_.size() >= kReturnMemoryItems;
  // Items that outlive the record no longer name it.
  for (const ItemPtr& item : items_) {
    // keyedBy_ is read and cleared under the item's lock, because others may still hold the item.
    std::lock_guard lk(item->dataLock_);
    if (item->keyedBy_ == this) item->keyedBy_ = nullptr;
  }
  paths_.clear();
  items_.clear();
  // Called only after both indexes have let go of their items; before that there would be little
  // freed memory to return.
  if (many) malloc_trim(0);
}

// The caller holds dataLock_. An unknown id gives null, which the callers turn into their own
// answer.
ItemPtr TransferRecord::itemLocked(std::string_view itemID) const {
  auto it = items_.find(itemID);
  return it == items_.end() ? nullptr : *it;
}

errors::ErrorPtr TransferRecord::AddProgress(const std::string& itemID, const chunks::Chunk& chunk) {
  std::lock_guard lk(dataLock_);
  ItemPtr item = itemLocked(itemID);
  if (!item) return errors::ErrUploadItemNotFound;
  // The totals change by what the item's own totals changed, not by the chunk's length. If a saved
  // total goes from 50 to 70 after a 50-byte chunk, only 20 is added.
  int64_t saved = item->TotalSavedProgress();
  int64_t temp = item->TotalTemporaryProgress();
  item->addProgress(chunk);
  totalSavedProgress_ += item->TotalSavedProgress() - saved;
  // Saving a chunk can alter the item's temporary total as well, so both differences are applied
  // under the same lock.
  totalTemporaryProgress_ += item->TotalTemporaryProgress() - temp;
  return nullptr;
}

errors::ErrorPtr TransferRecord::RemoveProgress(const std::string& itemID, const chunks::Chunk& chunk) {
  std::lock_guard lk(dataLock_);
  ItemPtr item = itemLocked(itemID);
  if (!item) return errors::ErrUploadItemNotFound;
  int64_t saved = item->TotalSavedProgress();
  int64_t temp = item->TotalTemporaryProgress();
  item->removeProgress(chunk);
  // The difference is negative when bytes are taken away, so adding it lowers the total; removing
  // what the item did not count changes nothing.
  totalSavedProgress_ += item->TotalSavedProgress() - saved;
  totalTemporaryProgress_ += item->TotalTemporaryProgress() - temp;
  return nullptr;
}

errors::ErrorPtr TransferRecord::AddTemporaryProgress(const std::string& itemID, const chunks::Chunk& chunk) {
  std::lock_guard lk(dataLock_);
  ItemPtr item = itemLocked(itemID);
  if (!item) return errors::ErrUploadItemNotFound;
  int64_t temp = item->TotalTemporaryProgress();
  item->addTemporaryProgress(chunk);
  totalTemporaryProgress_ += item->TotalTemporaryProgress() - temp;
  return nullptr;
}

errors::ErrorPtr TransferRecord::RemoveTemporaryProgress(const std::string& itemID,
                                                         const chunks::Chunk& chunk) {
  std::lock_guard lk(dataLock_);
  ItemPtr item = itemLocked(itemID);
  if (!item) return errors::ErrUploadItemNotFound;
  int64_t temp = item->TotalTemporaryProgress();
  item->removeTemporaryProgress(chunk);
  totalTemporaryProgress_ += item->TotalTemporaryProgress() - temp;
  return nullptr;
}

void TransferRecord::ClearTemporaryProgress() {
  std::lock_guard lk(dataLock_);
  for (const ItemPtr& item : items_) item->ClearTemporaryProgress();
  // Each item is cleared first, after which the sum is known to be 0 and needs no subtraction.
  totalTemporaryProgress_ = 0;
}

void TransferRecord::ClearTemporaryItemProgress(const std::string& itemID) {
  std::lock_guard lk(dataLock_);
  ItemPtr item = itemLocked(itemID);
  if (!item) return;
  // The clipped total, as the running total counted it.
  totalTemporaryProgress_ -= item->TotalTemporaryProgress();
  item->ClearTemporaryProgress();
}

// True when each item's state is among those given, and so also for a transfer without items.
// States may change during the walk, so the answer is not one moment's picture.
bool TransferRecord::CheckItemStates(const std::vector<transfer::State>& states) {
  // The snapshot first: an item's state lock is never taken under the transfer's data lock.
  for (const ItemPtr& item : Items()) {
    if (std::find(states.begin(), states.end(), LockedState(*item)) == states.end()) return false;
  }
  return true;
}

float TransferRecord::CurrentSpeed() const {
  std::lock_guard lk(dataLock_);
  return currentSpeed_;
}

void TransferRecord::UpdateCurrentSpeed(float instantSpeedBps) {
  {
    std::lock_guard lk(dataLock_);
    // Zero stands for no speed yet: the first sample is taken whole instead of being averaged with
    // 0. After that a running speed of 100 and a sample of 200 give about 80 + 40 = 120.
    if (currentSpeed_ == 0) {
      currentSpeed_ = instantSpeedBps;
    } else {
      float kept = kSpeedAlpha * currentSpeed_;
      float added = kSpeedSampleWeight * instantSpeedBps;
      currentSpeed_ = kept + added;
    }
  }
  // Called after the block has released dataLock_, so whoever is told can read this record without
  // a deadlock.
  TellProgress(*this);
}

// The next sample is then taken whole, as at the start, and the old speed has no share in it.
void TransferRecord::ZeroCurrentSpeed() {
  std::lock_guard lk(dataLock_);
  currentSpeed_ = 0;
}

errors::ErrorPtr TransferRecord::Error() const {
  std::lock_guard lk(dataLock_);
  return err_;
}

void TransferRecord::SetError(errors::ErrorPtr err) {
  std::lock_guard lk(dataLock_);
  err_ = std::move(err);
}

int32_t TransferRecord::FIFORank() const {
  std::lock_guard lk(dataLock_);
  return fifoRank_;
}

void TransferRecord::SetFIFORank(int32_t rank) {
  std::lock_guard lk(dataLock_);
  fifoRank_ = rank;
}

int32_t TransferRecord::Priority() const {
  std::lock_guard lk(dataLock_);
  return priority_;
}

void TransferRecord::SetPriority(int32_t priority) {
  std::lock_guard lk(dataLock_);
  priority_ = priority;
}

std::optional<base::Time> TransferRecord::GetEnd() const {
  std::lock_guard lk(dataLock_);
  return end_;
}

void TransferRecord::SetEnd(std::optional<base::Time> end) {
  std::lock_guard lk(dataLock_);
  end_ = end;
}

base::Time TransferRecord::GetStart() const {
  std::lock_guard lk(dataLock_);
  return start_;
}

int64_t TransferRecord::Size() const {
  std::lock_guard lk(dataLock_);
  return size_;
}

void TransferRecord::SetSize(int64_t size) {
  std::lock_guard lk(dataLock_);
  size_ = size;
}

// These three are set at construction and not written by the methods here, which is why they are
// read without the lock.
std::string TransferRecord::Source() const { return source_; }
std::string TransferRecord::SourceID() const { return sourceID_; }
std::string TransferRecord::TeamspaceID() const { return teamspaceID_; }

int64_t TransferRecord::ChunkSize() const {
  std::lock_guard lk(dataLock_);
  return chunkSize_;
}

bool TransferRecord::Verified() const {
  std::lock_guard lk(dataLock_);
  return verified_;
}

void TransferRecord::SetVerified(bool verified) {
  std::lock_guard lk(dataLock_);
  verified_ = verified;
}

PropertyMap TransferRecord::Properties() const {
  std::lock_guard lk(dataLock_);
  // Absent properties and an empty map look the same to the caller.
  return properties_ ? *properties_ : PropertyMap{};
}

int64_t TransferRecord::TotalProgress() const {
  std::lock_guard lk(dataLock_);
  // Both parts are read under one lock; adding the results of the two separate getters could count
  // bytes twice, or miss them, while they move from temporary to saved.
  return totalSavedProgress_ + totalTemporaryProgress_;
}

int64_t TransferRecord::TotalSavedProgress() const {
  std::lock_guard lk(dataLock_);
  return totalSavedProgress_;
}

int64_t TransferRecord::TotalTemporaryProgress() const {
  std::lock_guard lk(dataLock_);
  return totalTemporaryProgress_;
}

errors::Result<ItemPtr> TransferRecord::Item(const std::string& itemID) const {
  std::lock_guard lk(dataLock_);
  ItemPtr item = itemLocked(itemID);
  if (!item) return errors::ErrUploadItemNotFound;
  return item;
}

errors::Result<ItemPtr> TransferRecord::ItemByPath(const std::string& path) const {
  std::lock_guard lk(dataLock_);
  // Looks in the path field chosen at construction, so an item that lost its path to another is
  // not found here, only by id.
  auto it = paths_.find(std::string_view(path));
  if (it == paths_.end()) return errors::ErrUploadItemNotFound;
  return *it;
}

// Copies the pointers, not the items, so callers can walk the list without the lock while items
// are added or removed.
std::vector<ItemPtr> TransferRecord::Items() const {
  std::lock_guard lk(dataLock_);
  std::vector<ItemPtr> out;
  out.assign(items_.begin(), items_.end());
  return out;
}

size_t TransferRecord::ItemCount() const {
  std::lock_guard lk(dataLock_);
  return items_.size();
}

// Called with the transfer's lock held, and the item's path must not change while it is hashed.
// With replacePath an earlier holder of the path loses its place in paths_ but stays in items_;
// without it the earlier holder keeps the path.
void TransferRecord::indexLocked(const ItemPtr& item, bool replacePath) {
  // An item belongs to one transfer: a second one's index would go stale on a rename.
  assert(item->keyedBy_ == nullptr || item->keyedBy_ == this);
  items_.insert(item);
  if (replacePath) {
    if (auto it = paths_.find(std::string_view((*item).*pathField_)); it != paths_.end()) paths_.erase(it);
  }
  paths_.insert(item);
  item->keyedBy_ = this;
}

void TransferRecord::rekeyItemPath(transfer::Item& item, std::string transfer::Item::*field,
                                   std::string value) {
  std::lock_guard lk(dataLock_);
  std::lock_guard itemLk(item.dataLock_);
  if (item.keyedBy_ != this) {  // removed meanwhile
    item.*field = std::move(value);
    return;
  }
  // The node is taken out under the old path and put back under the new one; a path another
  // item holds stays that item's, and this one is then found by id alone.
  ItemIndex::node_type node;
  // The entry is taken out only if it is this very item's. This has to come before the assignment,
  // since the hash is computed from the field and the old entry could not be found afterwards.
  if (auto it = paths_.find(std::string_view(item.*field)); it != paths_.end() && it->get() == &item) {
    node = paths_.extract(it);
  }
  item.*field = std::move(value);
  if (!node) {
    // The item had no entry of its own, for example because another item held its old path. If it
    // is still stored under its id it now gets one, provided the new path is free.
    if (ItemPtr held = itemLocked(item.id_); held.get() == &item) paths_.insert(std::move(held));
  } else {
    paths_.insert(std::move(node));
  }
}

errors::ErrorPtr TransferRecord::addItem(const ItemPtr& item) {
  std::lock_guard lk(dataLock_);
  {
    // The item's lock is held while it is hashed, so a path set meanwhile is seen or re-keyed.
    std::lock_guard itemLk(item->dataLock_);
    // Both keys are tested before anything is inserted, so a refused item leaves the indexes and
    // totals untouched.
    if (paths_.contains(std::string_view((*item).*pathField_))) {
      return errors::New("path already exists", errors::kCodeItemExists);
    }
    if (items_.contains(std::string_view(item->id_)))
      return errors::New("id already exists", errors::kCodeItemExists);
    indexLocked(item, false);
  }
  // The state is read without its lock: taking it here would invert the lock order.
  if (item->State() != transfer::State::kSkip) {
    size_ += item->Size();
    totalSavedProgress_ += item->TotalSavedProgress();
    totalTemporaryProgress_ += item->TotalTemporaryProgress();
  }
  return nullptr;
}

errors::ErrorPtr TransferRecord::removeItem(const ItemPtr& item) {
  std::lock_guard lk(dataLock_);
  ItemPtr stored = itemLocked(item->id_);
  if (!stored) return errors::ErrUploadItemNotFound;
  {
    std::unique_lock itemLk(item->dataLock_);
    const std::string path = (*item).*pathField_;
    // Released before the stored item is locked, as the two are usually the same object and
    // locking its mutex twice would hang.
    itemLk.unlock();
    std::lock_guard storedLk(stored->dataLock_);
    // The item passed in may be another object with the same id; it is refused unless its path
    // agrees with the stored one.
    if ((*stored).*pathField_ != path)
      return errors::New("item path not found", errors::kCodeItemPathNotFound);
    // The path may belong to another item by now, and that item's entry must stay.
    if (auto it = paths_.find(std::string_view(path)); it != paths_.end() && *it == stored) paths_.erase(it);
    items_.erase(items_.find(std::string_view(stored->id_)));
    // Tells a rename that comes later, or is already waiting for the lock, that this record no
    // longer indexes the item.
    stored->keyedBy_ = nullptr;
  }
  if (item->State() != transfer::State::kSkip) {
    size_ -= item->Size();
    totalSavedProgress_ -= item->TotalSavedProgress();
    totalTemporaryProgress_ -= item->TotalTemporaryProgress();
  }
  return nullptr;
}

// The first item in error ends the walk and its error is handed back. Any other state than
// complete, skip included, clears allComplete.
ItemStates checkItemStates(const Transfer& t) {
  ItemStates out;
  for (const ItemPtr& item : t.Items()) {
    transfer::State s = item->State();
    if (s == State::kError) {
      return ItemStates{false, true, item->Error()};
    }
    if (s != State::kComplete) out.allComplete = false;
  }
  return out;
}

}  // namespace vusk::transfer
