/*
 * Declares three GET routes over transfers: the list takes its filters from the query string, the
 * reference count takes an id from the path, and the summary takes no input. The words allowed for
 * sorting, type and state come from the arrays in transfers.h. All three set disk, which ServeHead
 * copies into its Admission.
 */
#include "restapi/operations/transfers.h"

#include "restapi/operations/vusk_api.h"

namespace vusk::restapi::operations {
namespace {

// These rows bind to optional fields, so a filter that was left out can stay unset instead of
// reading as 0, false or an empty string. The states row passes true to OneOf, unlike sort_field
// and transfer_type.
constexpr Param kGetTransfersParams[] = {
    Query<&GetTransfersParams::CreatedAfter>("created_after"),
    Query<&GetTransfersParams::CreatedBefore>("created_before"),
    Query<&GetTransfersParams::Descending>("descending"),
    Query<&GetTransfersParams::Limit>("limit"),
    Query<&GetTransfersParams::LoadTransferItems>("load_transfer_items"),
    Query<&GetTransfersParams::Name>("name"),
    Query<&GetTransfersParams::Offset>("offset"),
    Query<&GetTransfersParams::SortField>("sort_field").OneOf(kSortFields),
    Query<&GetTransfersParams::SourceID>("source_id"),
    Query<&GetTransfersParams::States>("states").OneOf(kTransferStates, true),
    Query<&GetTransfersParams::TransferType>("transfer_type").OneOf(kTransferTypes),
    Query<&GetTransfersParams::Verified>("verified"),
};

// For /transfers/abc/refcount the router captures abc under transfer_id.
constexpr Param kGetTransferRefcountParams[] = {
    Path<&GetTransferRefcountParams::TransferID>("transfer_id"),
};

}  // namespace

// The summary path has two segments and the refcount path three, so the router cannot take
// /transfers/summary for a transfer id.
VUSK_OPERATION(GetTransfers, {.id = "getTransfers",
                              .method = "GET",
                              .path = "/transfers",
                              .tag = "transfers",
                              .summary = "List uploads and downloads, a page at a time",
                              .params = kGetTransfersParams,
                              .ok = Ref<models::PaginatedTransfersResp>(),
                              .disk = true})
VUSK_OPERATION(GetTransfersSummary, {.id = "getTransfersSummary",
                                     .method = "GET",
                                     .path = "/transfers/summary",
                                     .tag = "transfers",
                                     .summary = "Counts of transfers by state",
                                     .ok = Ref<models::TransfersSummary>(),
                                     .disk = true})
VUSK_OPERATION(GetTransferRefcount, {.id = "getTransferRefcount",
                                     .method = "GET",
                                     .path = "/transfers/{transfer_id}/refcount",
                                     .tag = "transfers",
                                     .summary = "Reference count of a live transfer",
                                     .params = kGetTransferRefcountParams,
                                     .ok = Ref<models::TransferRefcount>(),
                                     .disk = true})

}  // namespace vusk::restapi::operations
