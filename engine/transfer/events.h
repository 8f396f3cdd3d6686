#pragma once

// What the transfers tell the agent's event stream: the rows the store changed, as it changes
// them (a write that found no row, such as one after the transfer's delete, tells nothing), and
// progress samples (coalesced by the hub).

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/transfer/state.h"
#include "pkg/errors/error.h"

namespace vusk::transfer {

class Transfer;

// A transfer row written for the first time, with its stored state.
void TellCreated(bool upload, const std::string& id, State state);
// A transfer's stored state; a complete one is preceded by its whole size as its last progress.
void TellTransferState(bool upload, const std::string& id, State state, int64_t size);
void TellTransferError(bool upload, const std::string& id, const errors::ErrorPtr& err);
void TellDeleted(bool upload, const std::string& id);

// An item row as the store holds it.
struct ToldItem {
  std::string id{};
  std::string transferID{};
  std::string path{};
  bool upload = true;
};
void TellItemState(const ToldItem& item, State state);
void TellItemError(const ToldItem& item, const errors::ErrorPtr& err);

// A progress sample of a transfer still in the registry; bytes that did not move are not told again.
void TellProgress(const Transfer& transfer);

// How many times transfers of a direction were stored as complete or as failed since the agent
// started (a failed transfer that is resumed and completes counts under both).
struct FinishedCounts {
  uint64_t complete = 0;
  uint64_t error = 0;
};
FinishedCounts TransfersFinished(bool upload);

}  // namespace vusk::transfer
