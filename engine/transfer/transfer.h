#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/transfer/item.h"
#include "engine/transfer/state.h"
#include "pkg/base/checked_mutex.h"
#include "pkg/base/time.h"
#include "pkg/chunks/chunk.h"
#include "pkg/errors/error.h"
#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::transfer {

// Free-form properties of a transfer, stored as one JSON object.
using PropertyMap = std::map<std::string, jsonmodel::Any>;

// The common view of an upload and a download.
class Transfer : public StateLocker {
 public:
  ~Transfer() override = default;

  virtual errors::ErrorPtr AddProgress(const std::string& itemID, const chunks::Chunk& chunk) = 0;
  virtual errors::ErrorPtr AddTemporaryProgress(const std::string& itemID, const chunks::Chunk& chunk) = 0;
  // Whether every item is in one of the states (true without items).
  virtual bool CheckItemStates(const std::vector<transfer::State>& states) = 0;
  virtual void ClearTemporaryProgress() = 0;
  virtual float CurrentSpeed() const = 0;
  // Called when the transfer leaves memory.
  virtual errors::ErrorPtr Destroy() = 0;
  virtual errors::ErrorPtr Error() const = 0;
  virtual int32_t FIFORank() const = 0;
  virtual std::optional<base::Time> GetEnd() const = 0;
  virtual base::Time GetStart() const = 0;
  virtual std::string ID() const = 0;
  virtual errors::Result<ItemPtr> Item(const std::string& itemID) const = 0;
  virtual errors::Result<ItemPtr> ItemByPath(const std::string& path) const = 0;
  virtual std::vector<ItemPtr> Items() const = 0;
  void LockState() override = 0;
  virtual int32_t Priority() const = 0;
  virtual PropertyMap Properties() const = 0;
  virtual errors::ErrorPtr RemoveTemporaryProgress(const std::string& itemID, const chunks::Chunk& chunk) = 0;
  virtual void SetError(errors::ErrorPtr err) = 0;
  virtual void SetFIFORank(int32_t rank) = 0;
  virtual void SetPriority(int32_t priority) = 0;
  // Between LockState and UnlockState.
  virtual void SetState(transfer::State state) = 0;
  virtual int64_t Size() const = 0;
  virtual std::string Source() const = 0;
  virtual std::string SourceID() const = 0;
  // Between LockState and UnlockState.
  virtual transfer::State State() const = 0;
  virtual std::string TeamspaceID() const = 0;
  virtual int64_t TotalProgress() const = 0;
  virtual int64_t TotalSavedProgress() const = 0;
  virtual int64_t TotalTemporaryProgress() const = 0;
  void UnlockState() override = 0;
  // One sample in bits per second.
  virtual void UpdateCurrentSpeed(float instantSpeedBps) = 0;
  virtual void ZeroCurrentSpeed() = 0;

  // Set once the registry has let a deleted transfer go: a task that made a file after the delete
  // read the item paths takes that file back itself.
  void MarkRemoved() { removed_.store(true); }
  bool Removed() const { return removed_.load(); }

 private:
  std::atomic<bool> removed_{false};
};

using TransferPtr = std::shared_ptr<Transfer>;

// The record shared by uploads and downloads: identity, state, error, items with their progress
// totals, speed, priority, FIFO rank, properties and times.
//
// Two locks: the state lock, held by callers around State and SetState; the data lock, taken
// inside every other operation (and guarding the mutable fields of the upload or download). A
// transfer's data lock is taken before an item's, never after.
class TransferRecord : public Transfer {
 public:
  // The item path the kind finds its items by: the local path (uploads) or the package path
  // (downloads).
  enum class PathKey { kPath, kPackagePath };

  // start: the new transfer's start time.
  TransferRecord(std::string id, std::string source, std::string sourceID, std::string teamspaceID,
                 int32_t priority, int64_t chunkSize, std::optional<PropertyMap> properties, PathKey pathKey,
                 base::Time start);
  TransferRecord(const TransferRecord&) = delete;
  TransferRecord& operator=(const TransferRecord&) = delete;
  ~TransferRecord() override;

  errors::ErrorPtr AddProgress(const std::string& itemID, const chunks::Chunk& chunk) final;
  errors::ErrorPtr AddTemporaryProgress(const std::string& itemID, const chunks::Chunk& chunk) final;
  bool CheckItemStates(const std::vector<transfer::State>& states) final;
  void ClearTemporaryProgress() final;
  float CurrentSpeed() const final;
  // The bare record holds nothing to release.
  errors::ErrorPtr Destroy() override { return nullptr; }
  errors::ErrorPtr Error() const final;
  int32_t FIFORank() const final;
  std::optional<base::Time> GetEnd() const final;
  base::Time GetStart() const final;
  std::string ID() const final { return id_; }
  errors::Result<ItemPtr> Item(const std::string& itemID) const final;
  errors::Result<ItemPtr> ItemByPath(const std::string& path) const final;
  std::vector<ItemPtr> Items() const final;
  void LockState() final { stateLock_.lock(); }
  int32_t Priority() const final;
  PropertyMap Properties() const final;
  errors::ErrorPtr RemoveTemporaryProgress(const std::string& itemID, const chunks::Chunk& chunk) final;
  void SetError(errors::ErrorPtr err) final;
  void SetFIFORank(int32_t rank) final;
  void SetPriority(int32_t priority) final;
  void SetState(transfer::State state) final { state_ = state; }
  int64_t Size() const final;
  std::string Source() const final;
  std::string SourceID() const final;
  transfer::State State() const final { return state_; }
  std::string TeamspaceID() const final;
  int64_t TotalProgress() const final;
  int64_t TotalSavedProgress() const final;
  int64_t TotalTemporaryProgress() const final;
  void UnlockState() final { stateLock_.unlock(); }
  void UpdateCurrentSpeed(float instantSpeedBps) final;
  void ZeroCurrentSpeed() final;

  void SetEnd(std::optional<base::Time> end);
  void SetSize(int64_t size);
  int64_t ChunkSize() const;
  size_t ItemCount() const;
  errors::ErrorPtr RemoveProgress(const std::string& itemID, const chunks::Chunk& chunk);
  // Drops the item's in-flight ranges from the item and the total; an unknown id does nothing.
  void ClearTemporaryItemProgress(const std::string& itemID);
  bool Verified() const;
  void SetVerified(bool verified);

 protected:
  friend class Storage;
  friend class transfer::Item;

  // "path already exists" before "id already exists" (0x40013); a skipped item adds nothing
  // to the totals.
  errors::ErrorPtr addItem(const ItemPtr& item);
  // "item not found" (0x4000a), or "item path not found" (0x4000b) when the stored item's key
  // differs; nothing changes on failure.
  errors::ErrorPtr removeItem(const ItemPtr& item);

  // The item under an id; the caller holds dataLock_.
  ItemPtr itemLocked(std::string_view itemID) const;

  // Both indexes hold no copy of a key: each hashes and compares its items by one of the items'
  // own strings (the id, or the path of pathField_), so a package of many files holds each id
  // and path once. The hash is not kept in the nodes (it is noexcept), which keeps a node at
  // 24 bytes; a lookup hashes the neighbours it passes.
  using ItemField = const std::string transfer::Item::*;
  struct KeyHash {
    using is_transparent = void;
    ItemField field;
    size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
    size_t operator()(const ItemPtr& item) const noexcept { return (*this)((*item).*field); }
  };
  struct KeyEqual {
    using is_transparent = void;
    ItemField field;
    bool operator()(const ItemPtr& a, const ItemPtr& b) const noexcept { return (*a).*field == (*b).*field; }
    bool operator()(std::string_view key, const ItemPtr& b) const noexcept { return key == (*b).*field; }
    bool operator()(const ItemPtr& a, std::string_view key) const noexcept { return (*a).*field == key; }
  };
  using ItemIndex = std::unordered_set<ItemPtr, KeyHash, KeyEqual>;

  // The caller holds dataLock_ and the item's data lock. Indexes an item by its id and, unless
  // another item holds its path, by its path; a replacing load puts an item in the place of the
  // one under its path.
  void indexLocked(const ItemPtr& item, bool replacePath);
  // Called by Item for a path the path index is keyed by: changes it and re-keys the index
  // under both locks. The caller holds this record (it outlives the call).
  void rekeyItemPath(transfer::Item& item, std::string transfer::Item::*field, std::string value);

  // Written once by the constructor.
  std::string transfer::Item::*pathField_;

  // Local reads take both: neither is held across a network call.
  base::CheckedMutex stateLock_{"transfer state lock"};
  transfer::State state_ = transfer::State::kPaused;
  mutable base::CheckedMutex dataLock_{"transfer data lock"};
  const std::string id_;
  ItemIndex items_;  // by id
  ItemIndex paths_;  // by pathField_
  int64_t size_ = 0;
  int64_t totalSavedProgress_ = 0;
  int64_t totalTemporaryProgress_ = 0;
  float currentSpeed_ = 0;
  const std::string source_;
  const std::string sourceID_;
  const std::string teamspaceID_;
  int64_t chunkSize_;
  bool verified_ = false;
  std::optional<PropertyMap> properties_;  // none: stored as null
  int32_t priority_;
  int32_t fifoRank_ = -1;
  base::Time start_;
  std::optional<base::Time> end_;
  errors::ErrorPtr err_;
};

// The states of a transfer's items, read without locks (only for a record no other task reaches
// yet): all complete (true without items), one in error, and that item's error.
struct ItemStates {
  bool allComplete = true;
  bool hasError = false;
  errors::ErrorPtr err;
};
ItemStates checkItemStates(const Transfer& t);

}  // namespace vusk::transfer
