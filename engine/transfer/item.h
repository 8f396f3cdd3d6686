#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/transfer/state.h"
#include "pkg/base/checked_mutex.h"
#include "pkg/base/time.h"
#include "pkg/chunks/chunk.h"
#include "pkg/chunks/chunk_set.h"
#include "pkg/errors/error.h"

namespace vusk::transfer {

class TransferRecord;
class Storage;

// One file, directory or metadata file of an upload or a download, shared by its transfer, the
// engines and the store. It keeps two disjoint sets of byte ranges: saved progress (recorded in
// the database) and in-flight progress (moving now, counted live but never stored).
//
// Two locks: the state lock guards the state alone and is held by callers around State and
// SetState; the data lock guards the rest and is taken inside each operation. The state is also
// an atomic word so the transfer can read it while holding its own data lock.
class Item final : public StateLocker {
 public:
  Item(std::string id, std::string path, std::string packagePath, std::string fileID, transfer::State state,
       base::Time modTime, FileKind fileKind, int64_t size);
  Item(const Item&) = delete;
  Item& operator=(const Item&) = delete;

  std::string ID() const;
  std::string Path() const;
  // A transfer that finds its items by this path finds the item by the new one (and no longer by
  // the old one) once it returns; the caller holds that transfer.
  void SetPath(std::string path);
  std::string PackagePath() const;
  // As SetPath.
  void SetPackagePath(std::string packagePath);
  std::string FileID() const;
  void SetFileID(std::string fileID);
  base::Time ModTime() const;
  transfer::FileKind FileKind() const;
  errors::ErrorPtr Error() const;
  void SetError(errors::ErrorPtr err);  // null clears it
  int64_t Size() const;
  void SetSize(int64_t size);
  bool Verified() const;
  void SetVerified(bool verified);

  void LockState() override { stateLock_.lock(); }
  void UnlockState() override { stateLock_.unlock(); }
  // Between LockState and UnlockState.
  transfer::State State() const { return state_.load(std::memory_order_acquire); }
  void SetState(transfer::State state) { state_.store(state, std::memory_order_release); }

  // The saved ranges clipped to 0 .. size - 1, ascending.
  std::vector<chunks::Chunk> SavedProgress() const;
  // The in-flight ranges clipped to 0 .. size - 1, ascending.
  std::vector<chunks::Chunk> TemporaryProgress() const;
  // Both lists together, merged (touching ranges join).
  std::vector<chunks::Chunk> Progress() const;
  int64_t TotalSavedProgress() const;
  int64_t TotalTemporaryProgress() const;
  int64_t TotalProgress() const;
  // The gaps of the saved progress inside start .. end; in-flight ranges fill none.
  std::vector<chunks::Chunk> ProgressChunksMissing(int64_t start, int64_t end) const;
  void ClearTemporaryProgress();
  // Size 0, or saved and in-flight progress together cover 0 .. size - 1 in one range.
  bool Complete() const;

 private:
  friend class TransferRecord;
  friend class Storage;

  // Saved progress grows; the same range leaves the in-flight set.
  void addProgress(const chunks::Chunk& chunk);
  void removeProgress(const chunks::Chunk& chunk);
  // Only the parts of the range that are not saved go in flight.
  void addTemporaryProgress(const chunks::Chunk& chunk);
  void removeTemporaryProgress(const chunks::Chunk& chunk);
  // The loader's way in: replaces the saved set.
  void setProgress(chunks::Ranges progress);

  // Callers hold dataLock_. The in-flight set is made on its first range and dropped again once
  // empty: a package of many files holds none for the files not moving. The saved set is held in
  // place (an empty one holds no memory). Both are unlocked ones, guarded by dataLock_.
  static const chunks::Ranges& orEmpty(const std::unique_ptr<chunks::Ranges>& set);
  static chunks::Ranges& made(std::unique_ptr<chunks::Ranges>& set);
  static void dropIfEmpty(std::unique_ptr<chunks::Ranges>& set);
  std::vector<chunks::Chunk> clippedLocked(const chunks::Ranges& set) const;
  static int64_t bytes(const std::vector<chunks::Chunk>& list);

  // Sets the path or package path; one the item's transfer indexes is re-keyed by the transfer.
  void setPathField(std::string Item::*field, std::string value);

  base::CheckedMutex stateLock_{"item state lock"};
  std::atomic<transfer::State> state_;
  bool verified_ = false;  // here, beside the state, it takes no padding of its own
  mutable base::CheckedMutex dataLock_{"item data lock"};
  const std::string id_;
  std::string path_;
  std::string packagePath_;
  std::string fileID_;
  const base::Time modTime_;
  // Shared by every item of the same kind (the usual kinds are made once).
  const std::shared_ptr<const transfer::FileKind> fileKind_;
  int64_t size_;
  errors::ErrorPtr err_;
  chunks::Ranges progress_;
  std::unique_ptr<chunks::Ranges> temporaryProgress_;  // null: none in flight
  // The transfer whose indexes hold the item, set and cleared by it under both data locks: the
  // indexes keep no copies of the item's id and path, so a change of the indexed path goes
  // through it.
  TransferRecord* keyedBy_ = nullptr;
};

using ItemPtr = std::shared_ptr<Item>;

// A new item with exactly these values, both range sets empty, not verified and no error.
ItemPtr NewItem(std::string id, std::string path, std::string packagePath, std::string fileID, State state,
                base::Time modTime, FileKind fileKind, int64_t size);

}  // namespace vusk::transfer
