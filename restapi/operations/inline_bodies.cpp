/*
 * Describes the small inline request bodies to the JSON layer. Each constexpr table ties a struct
 * member to its JSON name, and the macro calls at the end attach each table to its type. A new
 * body needs the struct, a table and a macro call.
 */
#include "restapi/operations/inline_bodies.h"

#include "pkg/jsonmodel/fields.h"

namespace vusk::restapi::operations {
namespace {
using jsonmodel::F;
using jsonmodel::Field;
using jsonmodel::Optional;

constexpr Field kSetUploadPriorityBodyFields[] = {
    F<&SetUploadPriorityBody::Priority>("priority", Optional())};
constexpr Field kSetDownloadPriorityBodyFields[] = {
    F<&SetDownloadPriorityBody::Priority>("priority", Optional())};
constexpr Field kSetUploadFifoRankBodyFields[] = {
    F<&SetUploadFifoRankBody::FifoRank>("fifo_rank", Optional())};
constexpr Field kSetDownloadFifoRankBodyFields[] = {
    F<&SetDownloadFifoRankBody::FifoRank>("fifo_rank", Optional())};
constexpr Field kSetWorkerCountBodyFields[] = {F<&SetWorkerCountBody::Count>("count", Optional())};

}  // namespace

// Keeps the policy and the inline_schema flag the same for all these bodies; a change here reaches
// each of them.
#define VUSK_INLINE_BODY(Type, Fields) \
  VUSK_JSON_RECORD_DEFINE(Type, Fields, .policy = jsonmodel::Policy::kLocal, .inline_schema = true)

VUSK_INLINE_BODY(SetUploadPriorityBody, kSetUploadPriorityBodyFields)
VUSK_INLINE_BODY(SetDownloadPriorityBody, kSetDownloadPriorityBodyFields)
VUSK_INLINE_BODY(SetUploadFifoRankBody, kSetUploadFifoRankBodyFields)
VUSK_INLINE_BODY(SetDownloadFifoRankBody, kSetDownloadFifoRankBodyFields)
VUSK_INLINE_BODY(SetWorkerCountBody, kSetWorkerCountBodyFields)

}  // namespace vusk::restapi::operations
