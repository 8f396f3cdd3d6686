/*
 * Converts states to and from their names through one table, and implements the guard and list
 * helpers that release state locks. Text or values outside the table give no state or "unknown"
 * rather than an error.
 */
#include "engine/transfer/state.h"

#include <array>
#include <utility>

namespace vusk::transfer {

namespace {
// Indexed by the enum's numeric value, so the order must match State: index 3 is "idle", which is
// kIdle.
constexpr std::array<std::string_view, 6> kStateNames = {"paused", "transferring", "error",
                                                         "idle",   "complete",     "skip"};
}

std::string_view String(State state) {
  auto i = static_cast<int>(state);
  if (i < 0 || i >= static_cast<int>(kStateNames.size())) return "unknown";
  return kStateNames[static_cast<size_t>(i)];
}

std::optional<State> ParseState(std::string_view name) {
  for (size_t i = 0; i < kStateNames.size(); ++i) {
    if (kStateNames[i] == name) return static_cast<State>(i);
  }
  return std::nullopt;
}

StateGuard::StateGuard(StateLocker& locker) : locker_(&locker) { locker_->LockState(); }

void StateGuard::Unlock() {
  if (locker_ == nullptr) return;
  // The pointer is cleared before the unlock, so a later call or the destructor finds null and
  // cannot unlock twice.
  std::exchange(locker_, nullptr)->UnlockState();
}

void UnlockStates(std::initializer_list<StateLocker*> lockers) {
  for (StateLocker* l : lockers) l->UnlockState();
}

void UnlockStates(const std::vector<StateLocker*>& lockers) {
  for (StateLocker* l : lockers) l->UnlockState();
}

}  // namespace vusk::transfer
