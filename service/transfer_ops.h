#pragma once

// What both directions do alike, written once over a direction's parts: start, pause, an item's
// pause and resume, priority, the run's task and a stored transfer's resume. A direction's facade
// gives its parts as a Side (uploads.cpp, downloads.cpp): its getter, refusals, engine, store
// writes, work managers and run; only those two files include this one.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/transfer/held.h"
#include "engine/transfer/registry.h"
#include "engine/transfer/state_change.h"
#include "net/work/manager.h"
#include "pkg/errors/error.h"
#include "pkg/logging/logger.h"

namespace vusk::service::ops {

// Runs the engine on a task of its own, which the reference goes with.
template <class Side>
void RunTask(typename Side::Facade& f, transfer::Held<typename Side::T> t, std::vector<std::string> itemIDs) {
  // Taken now: a pause that overtakes this start before its task runs still holds.
  const uint64_t ticket = Side::engine(f).StartTicket(t->ID());
  // A refused task drops the handle with it.
  auto held = std::make_shared<transfer::Held<typename Side::T>>(std::move(t));
  static_cast<void>(Side::tasks(f).Go([&f, held, itemIDs = std::move(itemIDs), ticket] {
    const transfer::Held<typename Side::T> run = std::move(*held);
    Side::run(f, run, itemIDs, ticket);
  }));
}

template <class Side>
errors::ErrorPtr Start(typename Side::Facade& f, const std::string& id) {
  auto [t, err] = Side::get(f, id);
  if (err) return err;
  RunTask<Side>(f, std::move(t), {});
  return nullptr;
}

template <class Side>
errors::ErrorPtr Pause(typename Side::Facade& f, const std::string& id, bool checkState) {
  auto [t, err] = Side::get(f, id);
  if (err) return err;
  if (checkState) {
    transfer::StateGuard guard = t->GuardState();
    if (t->State() == transfer::State::kError) return Side::fatal();
    if (t->State() == transfer::State::kComplete) return Side::complete();
  }
  Side::stop(f, id);
  t->ZeroCurrentSpeed();
  t->ClearTemporaryProgress();
  Side::recalculateWindow(f);
  return nullptr;
}

template <class Side>
errors::ErrorPtr PauseItem(typename Side::Facade& f, const std::string& id, const std::string& itemID) {
  auto [t, err] = Side::get(f, id);
  if (err) return err;
  auto [item, itemErr] = t->Item(itemID);
  if (itemErr) return itemErr;
  {
    transfer::StateGuard transferGuard = t->GuardState();
    switch (t->State()) {
      case transfer::State::kPaused:
        return nullptr;
      case transfer::State::kError:
        return Side::fatal();
      case transfer::State::kComplete:
        return Side::complete();
      default:
        break;
    }
    transfer::StateGuard itemGuard = item->GuardState();
    switch (item->State()) {
      case transfer::State::kError:
        return Side::fatal();
      case transfer::State::kTransferring:
      case transfer::State::kIdle:
        break;
      default:
        return nullptr;
    }
  }
  Side::engine(f).ctxManager()->CancelTransferItemContext(id, itemID);
  return nullptr;
}

template <class Side>
errors::ErrorPtr ResumeItem(typename Side::Facade& f, const std::string& id, const std::string& itemID) {
  auto [t, err] = Side::get(f, id);
  if (err) return err;
  auto [item, itemErr] = t->Item(itemID);
  if (itemErr) return itemErr;
  {
    transfer::StateGuard transferGuard = t->GuardState();
    if (t->State() == transfer::State::kComplete) return Side::complete();
    transfer::StateGuard itemGuard = item->GuardState();
    const auto s = item->State();
    if (s == transfer::State::kTransferring || s == transfer::State::kComplete ||
        s == transfer::State::kSkip) {
      return nullptr;
    }
  }
  RunTask<Side>(f, std::move(t), {itemID});
  return nullptr;
}

template <class Side>
errors::ErrorPtr SetPriority(typename Side::Facade& f, const std::string& id, int32_t priority) {
  auto [t, err] = Side::get(f, id);
  if (err) return err;
  if (auto e = Side::storePriority(f, id, priority)) return e;
  t->SetPriority(priority);
  for (work::Manager* m : Side::workManagers(f)) m->UpdateJobPrioritiesByTransferID(id, priority);
  return nullptr;
}

// A stored transfer's turn in the start-up resume: it takes its reference now, and one the user
// started, cancelled or deleted while it waited is left as it is.
template <class Side>
void RunPaused(typename Side::Facade& f, const std::string& id, uint64_t ticket) {
  auto [t, err] = Side::get(f, id);
  if (err) return;
  if (transfer::LockedState(*t) != transfer::State::kPaused) return;
  Side::run(f, t, {}, ticket);
}

// A delete that failed leaves the rows: they take the cancel's error (when there was one), as
// memory did, so that the transfer is not taken up again.
inline void KeepCancelError(transfer::Manager& registry, logging::Logger& logger,
                            transfer::Transfer& transfer, const errors::ErrorPtr& cancelled,
                            std::string_view kind) {
  if (!cancelled) return;
  transfer::StateGuard guard = transfer.GuardState();
  if (auto f = transfer::FailItem(registry.Store(), transfer, nullptr, cancelled)) {
    logger.Warningf("{}{}", transfer::ChangeWhat(f.step, kind), f.err);
  }
}

}  // namespace vusk::service::ops
