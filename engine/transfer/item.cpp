/*
 * Keeps the live record of one transferred entry: its paths, size, error and verified flag, and
 * two sets of byte ranges, saved and in flight. Progress enters the in-flight set first or goes
 * straight to the saved one, and the mutators keep a range newly added to either from being
 * counted in both. Readers copy ranges out under the data lock, clipped to the current size, and
 * do their merging and summing on the copies. A path change is written in place unless the owning
 * transfer indexes items by that path, in which case the transfer makes the change.
 */
#include "engine/transfer/item.h"

#include "engine/transfer/transfer.h"

namespace vusk::transfer {
namespace {

// Items of a usual kind point at one shared object, so a package of 10,000 plain files holds one
// kind value, not 10,000. The table is built on the first call, and any other kind gets an object
// of its own.
std::shared_ptr<const FileKind> sharedKind(FileKind kind) {
  static const std::shared_ptr<const FileKind> kUsual[] = {
      std::make_shared<const FileKind>(kFileKindFile),
      std::make_shared<const FileKind>(kFileKindDirectory),
      std::make_shared<const FileKind>(kFileKindMetadata),
  };
  for (const auto& usual : kUsual) {
    if (*usual == kind) return usual;
  }
  return std::make_shared<const FileKind>(std::move(kind));
}

}  // namespace

Item::Item(std::string id, std::string path, std::string packagePath, std::string fileID,
           transfer::State state, base::Time modTime, transfer::FileKind fileKind, int64_t size)
    : state_(state),
      id_(std::move(id)),
      path_(std::move(path)),
      packagePath_(std::move(packagePath)),
      fileID_(std::move(fileID)),
      modTime_(modTime),
      fileKind_(sharedKind(std::move(fileKind))),
      size_(size) {}

ItemPtr NewItem(std::string id, std::string path, std::string packagePath, std::string fileID, State state,
                base::Time modTime, FileKind fileKind, int64_t size) {
  return std::make_shared<Item>(std::move(id), std::move(path), std::move(packagePath), std::move(fileID),
                                state, modTime, std::move(fileKind), size);
}

std::string Item::ID() const { return id_; }

std::string Item::Path() const {
  std::lock_guard lk(dataLock_);
  return path_;
}

// The member pointer tells which path is changing: if the transfer indexes by packagePath_,
// SetPackagePath goes to rekeyItemPath while SetPath just writes the field here. The owner pointer
// is used after the lock is let go, so the caller must keep that transfer alive.
void Item::setPathField(std::string Item::*field, std::string value) {
  TransferRecord* owner = nullptr;
  {
    std::lock_guard lk(dataLock_);
    if (keyedBy_ == nullptr || keyedBy_->pathField_ != field) {
      this->*field = std::move(value);
      return;
    }
    owner = keyedBy_;
  }
  // The transfer's lock comes before the item's, so the item's is let go first.
  owner->rekeyItemPath(*this, field, std::move(value));
}

void Item::SetPath(std::string path) { setPathField(&Item::path_, std::move(path)); }

std::string Item::PackagePath() const {
  std::lock_guard lk(dataLock_);
  return packagePath_;
}

void Item::SetPackagePath(std::string packagePath) {
  setPathField(&Item::packagePath_, std::move(packagePath));
}

std::string Item::FileID() const {
  std::lock_guard lk(dataLock_);
  return fileID_;
}

void Item::SetFileID(std::string fileID) {
  std::lock_guard lk(dataLock_);
  fileID_ = std::move(fileID);
}

// The time, like the id and the kind, is const after construction, so it is read without the lock.
base::Time Item::ModTime() const { return modTime_; }

FileKind Item::FileKind() const { return *fileKind_; }

errors::ErrorPtr Item::Error() const {
  std::lock_guard lk(dataLock_);
  return err_;
}

void Item::SetError(errors::ErrorPtr err) {
  std::lock_guard lk(dataLock_);
  err_ = std::move(err);
}

int64_t Item::Size() const {
  std::lock_guard lk(dataLock_);
  return size_;
}

void Item::SetSize(int64_t size) {
  std::lock_guard lk(dataLock_);
  size_ = size;
}

bool Item::Verified() const {
  std::lock_guard lk(dataLock_);
  return verified_;
}

void Item::SetVerified(bool verified) {
  std::lock_guard lk(dataLock_);
  verified_ = verified;
}

const chunks::Ranges& Item::orEmpty(const std::unique_ptr<chunks::Ranges>& set) {
  static const chunks::Ranges kEmpty;
  return set ? *set : kEmpty;
}

chunks::Ranges& Item::made(std::unique_ptr<chunks::Ranges>& set) {
  if (!set) set = std::make_unique<chunks::Ranges>();
  return *set;
}

void Item::dropIfEmpty(std::unique_ptr<chunks::Ranges>& set) {
  if (set && set->Length() == 0) set.reset();
}

// Ends are inclusive: size 10 asks for 0 .. 9. Only the returned copy is clipped, so ranges past
// the size stay in the set and show up if SetSize later raises it.
std::vector<chunks::Chunk> Item::clippedLocked(const chunks::Ranges& set) const {
  return set.GetChunksInRange(0, size_ - 1);
}

int64_t Item::bytes(const std::vector<chunks::Chunk>& list) {
  int64_t total = 0;
  for (const auto& c : list) total += c.Size();
  return total;
}

std::vector<chunks::Chunk> Item::SavedProgress() const {
  std::lock_guard lk(dataLock_);
  return clippedLocked(progress_);
}

std::vector<chunks::Chunk> Item::TemporaryProgress() const {
  std::lock_guard lk(dataLock_);
  return clippedLocked(orEmpty(temporaryProgress_));
}

// Both sets are read under one lock, so a range moving from in flight to saved meanwhile is
// neither missed nor seen twice.
std::vector<chunks::Chunk> Item::Progress() const {
  std::vector<chunks::Chunk> all;
  {
    std::lock_guard lk(dataLock_);
    all = clippedLocked(progress_);
    auto temp = clippedLocked(orEmpty(temporaryProgress_));
    all.insert(all.end(), temp.begin(), temp.end());
  }
  return chunks::Ranges(std::move(all)).Chunks();
}

int64_t Item::TotalSavedProgress() const { return bytes(SavedProgress()); }

int64_t Item::TotalTemporaryProgress() const { return bytes(TemporaryProgress()); }

int64_t Item::TotalProgress() const { return bytes(Progress()); }

// The bounds are the caller's and are not clipped to the size.
std::vector<chunks::Chunk> Item::ProgressChunksMissing(int64_t start, int64_t end) const {
  std::lock_guard lk(dataLock_);
  return progress_.GetMissingChunks(start, end);
}

void Item::ClearTemporaryProgress() {
  std::lock_guard lk(dataLock_);
  temporaryProgress_.reset();
}

// With size 100, saved 0 .. 59 and in flight 60 .. 99 merge into 0 .. 99 and count as complete,
// though part is not saved yet.
bool Item::Complete() const {
  int64_t size = Size();
  if (size == 0) return true;
  auto all = Progress();
  return all.size() == 1 && all[0].Start == 0 && all[0].End == size - 1;
}

void Item::addProgress(const chunks::Chunk& chunk) {
  std::lock_guard lk(dataLock_);
  progress_.AddChunk(chunk);
  if (temporaryProgress_) temporaryProgress_->RemoveChunk(chunk);
  dropIfEmpty(temporaryProgress_);
}

void Item::removeProgress(const chunks::Chunk& chunk) {
  std::lock_guard lk(dataLock_);
  progress_.RemoveChunk(chunk);
}

// With 0 .. 49 saved, adding 30 .. 79 puts only 50 .. 79 in flight. A range already saved in full
// leaves no gaps, so no set is made for it.
void Item::addTemporaryProgress(const chunks::Chunk& chunk) {
  std::lock_guard lk(dataLock_);
  for (const auto& part : progress_.GetMissingChunks(chunk.Start, chunk.End))
    made(temporaryProgress_).AddChunk(part);
}

void Item::removeTemporaryProgress(const chunks::Chunk& chunk) {
  std::lock_guard lk(dataLock_);
  if (temporaryProgress_) temporaryProgress_->RemoveChunk(chunk);
  dropIfEmpty(temporaryProgress_);
}

// The in-flight set is left as it is, so the two stay disjoint only if nothing in flight overlaps
// the new ranges.
void Item::setProgress(chunks::Ranges progress) {
  std::lock_guard lk(dataLock_);
  progress_ = progress.Length() == 0 ? chunks::Ranges() : std::move(progress);
}

}  // namespace vusk::transfer
