#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vusk::transfer {

// The life state of a transfer or an item. The names are what the database stores and the local
// API shows.
enum class State : int {
  kPaused = 0,        // not being worked on; new transfers start here
  kTransferring = 1,  // an engine is moving its bytes
  kError = 2,         // stopped by a failure
  kIdle = 3,          // an upload whose items are all complete, package not yet finalised
  kComplete = 4,
  kSkip = 5,  // an item of the package that is not to be transferred
};

// "paused", "transferring", "error", "idle", "complete", "skip"; any other value "unknown".
std::string_view String(State state);
// The state of a name; none for any other text.
std::optional<State> ParseState(std::string_view name);

class StateLocker;

// Holds a record's state lock until it ends (or Unlock). Guards end in the reverse order of
// their making, so an item's guard taken after its transfer's releases first, as the lock order
// asks.
class [[nodiscard]] StateGuard {
 public:
  explicit StateGuard(StateLocker& locker);
  StateGuard(StateGuard&& other) noexcept : locker_(other.locker_) { other.locker_ = nullptr; }
  StateGuard(const StateGuard&) = delete;
  StateGuard& operator=(const StateGuard&) = delete;
  StateGuard& operator=(StateGuard&&) = delete;
  ~StateGuard() { Unlock(); }

  // Releases the lock now; later calls and the end do nothing.
  void Unlock();

 private:
  StateLocker* locker_;
};

// A record whose state sits behind a lock of its own.
class StateLocker {
 public:
  virtual ~StateLocker() = default;
  virtual void LockState() = 0;
  virtual void UnlockState() = 0;

  // Takes the state lock for the guard's life.
  StateGuard GuardState() { return StateGuard(*this); }
};

// The record's state, read under its state lock (an Item or a Transfer).
template <class Record>
State LockedState(Record& record) {
  StateGuard guard = record.GuardState();
  return record.State();
}

// UnlockState on each, in list order (an item before its transfer).
void UnlockStates(std::initializer_list<StateLocker*> lockers);
void UnlockStates(const std::vector<StateLocker*>& lockers);

// The kind of an item's entry. Kept as text: a stored kind is loaded as it stands.
using FileKind = std::string;
inline constexpr std::string_view kFileKindFile = "file";            // a regular file whose bytes move
inline constexpr std::string_view kFileKindDirectory = "directory";  // a directory entry, size 0
inline constexpr std::string_view kFileKindMetadata = "metadata";    // a package's metadata file (downloads)

}  // namespace vusk::transfer
