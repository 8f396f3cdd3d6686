#pragma once

// The bodies that the API document declares inside their operations: one small record each,
// described in place in the document. Their checks accept every value.

#include <cstdint>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::restapi::operations {

struct SetUploadPriorityBody {
  int32_t Priority = 0;
  VUSK_JSON_RECORD(SetUploadPriorityBody)
};

struct SetDownloadPriorityBody {
  int32_t Priority = 0;
  VUSK_JSON_RECORD(SetDownloadPriorityBody)
};

struct SetUploadFifoRankBody {
  int32_t FifoRank = 0;
  VUSK_JSON_RECORD(SetUploadFifoRankBody)
};

struct SetDownloadFifoRankBody {
  int32_t FifoRank = 0;
  VUSK_JSON_RECORD(SetDownloadFifoRankBody)
};

struct SetWorkerCountBody {
  uint32_t Count = 0;
  VUSK_JSON_RECORD(SetWorkerCountBody)
};

}  // namespace vusk::restapi::operations
