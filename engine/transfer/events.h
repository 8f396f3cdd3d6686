#pragma once

// What the transfers tell the agent's event stream: stored states, as the writer makes them, and
// progress samples (coalesced by the hub).

#include <string>
#include <string_view>

#include "engine/transfer/state.h"
#include "pkg/errors/error.h"

namespace vusk::transfer {

class Transfer;

// "created", "deleted" or a state's name; an error gives "error" with its code and message.
void TellTransferState(bool upload, const std::string& id, std::string_view state,
                       const errors::ErrorPtr& err = nullptr);
void TellItemState(const std::string& itemID, std::string_view state, const errors::ErrorPtr& err = nullptr);
void TellProgress(const Transfer& transfer);

}  // namespace vusk::transfer
