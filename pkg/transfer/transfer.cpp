#include "pkg/transfer/transfer.h"

#include <malloc.h>

#include <algorithm>

namespace vusk::transfer {

namespace {

// The weight of the running speed, and the sample's: 1 - 0.8 rounded in single precision, which
// is 0.19999998807907104 rather than the float nearest to 0.2.
constexpr float kSpeedAlpha = 0.8f;
const float kSpeedSampleWeight = static_cast<float>(1.0f - kSpeedAlpha);

// From this many items a transfer's records are worth handing back to the system when it goes.
constexpr size_t kReturnMemoryItems = 10000;

}  // namespace

TransferRecord::TransferRecord(std::string id, std::string source, std::string sourceID,
                               std::string teamspaceID, int32_t priority, int64_t chunkSize,
                               std::optional<PropertyMap> properties)
    : id_(std::move(id)),
      source_(std::move(source)),
      sourceID_(std::move(sourceID)),
      teamspaceID_(std::move(teamspaceID)),
      chunkSize_(chunkSize),
      properties_(std::move(properties)),
      priority_(priority),
      start_(base::Time::Now()) {}

TransferRecord::~TransferRecord() {
  // The allocator keeps freed memory for the process: without this, a package of many files
  // left its item records' pages held after it had gone.
  const bool many = items_.size() >= kReturnMemoryItems;
  paths_.clear();
  items_.clear();
  if (many) malloc_trim(0);
}

ItemPtr TransferRecord::itemLocked(const std::string& itemID) const {
  auto it = items_.find(itemID);
  return it == items_.end() ? nullptr : it->second;
}

errors::ErrorPtr TransferRecord::AddProgress(const std::string& itemID, const chunks::Chunk& chunk) {
  std::lock_guard lk(dataLock_);
  ItemPtr item = itemLocked(itemID);
  if (!item) return errors::ErrUploadItemNotFound;
  int64_t saved = item->TotalSavedProgress();
  int64_t temp = item->TotalTemporaryProgress();
  item->addProgress(chunk);
  totalSavedProgress_ += item->TotalSavedProgress() - saved;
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
  for (auto& [id, item] : items_) item->ClearTemporaryProgress();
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
  std::lock_guard lk(dataLock_);
  if (currentSpeed_ == 0) {
    currentSpeed_ = instantSpeedBps;
    return;
  }
  float kept = kSpeedAlpha * currentSpeed_;
  float added = kSpeedSampleWeight * instantSpeedBps;
  currentSpeed_ = kept + added;
}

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
  return properties_ ? *properties_ : PropertyMap{};
}

int64_t TransferRecord::TotalProgress() const {
  std::lock_guard lk(dataLock_);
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
  auto it = paths_.find(path);
  if (it == paths_.end()) return errors::ErrUploadItemNotFound;
  return it->second;
}

std::vector<ItemPtr> TransferRecord::Items() const {
  std::lock_guard lk(dataLock_);
  std::vector<ItemPtr> out;
  out.reserve(items_.size());
  for (const auto& [id, item] : items_) out.push_back(item);
  return out;
}

size_t TransferRecord::ItemCount() const {
  std::lock_guard lk(dataLock_);
  return items_.size();
}

errors::ErrorPtr TransferRecord::addItem(const ItemPtr& item, PathKey key) {
  std::lock_guard lk(dataLock_);
  std::string path = ((*item).*key)();
  std::string id = item->ID();
  if (paths_.contains(path)) return errors::New("path already exists", errors::kCodeItemExists);
  if (items_.contains(id)) return errors::New("id already exists", errors::kCodeItemExists);
  items_[id] = item;
  paths_[path] = item;
  // The state is read without its lock: taking it here would invert the lock order.
  if (item->State() != transfer::State::kSkip) {
    size_ += item->Size();
    totalSavedProgress_ += item->TotalSavedProgress();
    totalTemporaryProgress_ += item->TotalTemporaryProgress();
  }
  return nullptr;
}

errors::ErrorPtr TransferRecord::removeItem(const ItemPtr& item, PathKey key) {
  std::lock_guard lk(dataLock_);
  std::string path = ((*item).*key)();
  ItemPtr stored = itemLocked(item->ID());
  if (!stored) return errors::ErrUploadItemNotFound;
  if (((*stored).*key)() != path) return errors::New("item path not found", errors::kCodeItemPathNotFound);
  items_.erase(item->ID());
  paths_.erase(path);
  if (item->State() != transfer::State::kSkip) {
    size_ -= item->Size();
    totalSavedProgress_ -= item->TotalSavedProgress();
    totalTemporaryProgress_ -= item->TotalTemporaryProgress();
  }
  return nullptr;
}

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
