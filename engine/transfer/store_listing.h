#pragma once

// The pieces of the transfer listing that the store's header needs: the page, the query and the
// fixed list of sort columns.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/transfer/state.h"
#include "engine/transfer/transfer.h"
#include "pkg/base/time.h"
#include "pkg/storage/sqlite.h"

namespace vusk::transfer {

// One page of the listing and the number of stored transfers that pass the filters.
struct TransferPage {
  std::vector<TransferPtr> Transfers;
  int64_t Total = 0;
};

// The columns of the combined row of both directions, in its order: the only texts a sort
// field may be.
inline constexpr std::array<std::string_view, 23> kTransferSortFields = {
    "TransferID", "State",    "Size",        "Progress",    "ErrorCode",   "ErrorText",
    "Start",      "End",      "Name",        "Description", "PackageID",   "PackageName",
    "Source",     "SourceID", "TeamspaceID", "OwnerID",     "UploadType",  "DownloadType",
    "DstFolder",  "FIFORank", "Priority",    "Verified",    "TransferType"};

// Filters, sort and page of one listing, and what it loads. An absent or empty text filter, an
// absent optional filter and an empty state list add no condition; an offset or limit of 0 or
// less is none.
struct TransferQuery {
  std::optional<std::string> nameFilter{};
  std::optional<std::string> sourceIDFilter{};
  std::optional<bool> verifiedFilter{};
  std::optional<base::Time> createdBeforeFilter{};
  std::optional<base::Time> createdAfterFilter{};
  std::vector<State> statesFilter{};
  std::string transferTypeFilter{};  // "upload", "download"; anything else lists both
  int64_t offset = 0;
  int64_t limit = 0;
  std::string sortField{};  // empty: no sort
  bool descending = false;
  bool loadTransferItems = false;
};

// The statement pieces of a listing, each with the values it binds: the conditions ("WHERE ..."
// or empty), the sort (" ORDER BY ..." or empty) and the page (" LIMIT ?", " OFFSET ?").
struct TransferQueryPredicate {
  std::string where;
  std::vector<storage::Value> whereArgs;
  std::string order;
  std::string tail;
  std::vector<storage::Value> tailArgs;
};

// How the listing reads and parses the rows of one table (the store fills in its own readers).
template <class RowT, class PtrT>
struct ListingSide {
  std::string table;
  std::string columns;      // after TransferID
  std::string scanFailed;   // the failure of a row that cannot be read
  std::string parseFailed;  // the warning's text before the parser's message
  std::function<base::FailurePtr(storage::Rows&, RowT&)> scan;
  std::function<errors::Result<PtrT>(storage::Tx&, RowT&&)> parse;  // takes the row's texts
};

// The sort column is not checked here: the listing checks it against its table first.
TransferQueryPredicate constructTransferQueryPredicate(const TransferQuery& query);

// Builds, for this connection only, the order table of the listing of both directions and the
// triggers that keep it in step with the two tables. Nothing of it is stored in the file.
base::FailurePtr createListingOrder(storage::Tx& tx);

// "TransferID IN (?, ?, ...)" with one placeholder per id.
std::string constructIDsInWhereStatement(size_t idCount);

}  // namespace vusk::transfer
