#pragma once

// The definitions of the event stream's data, one per event type, and the states a transfer and
// an item can be in.

#include <string>
#include <string_view>

#include "pkg/jsonmodel/schema.h"

namespace vusk::models {

// The state names of a transfer or an item, as statuses and events give them.
inline constexpr std::string_view kStateNames[] = {"paused", "transferring", "error",
                                                   "idle",   "complete",     "skip"};

std::string DescribeAutomationEvent(jsonmodel::Side);
std::string DescribeItemEvent(jsonmodel::Side);
std::string DescribeProgressEvent(jsonmodel::Side);
std::string DescribeRateLimitEvent(jsonmodel::Side);
std::string DescribeResetEvent(jsonmodel::Side);
std::string DescribeSigninEvent(jsonmodel::Side);
std::string DescribeTransferEvent(jsonmodel::Side);
std::string DescribeTransferState(jsonmodel::Side);

}  // namespace vusk::models
