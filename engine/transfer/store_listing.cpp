// The filtered, sorted and paged listing of stored transfers.
//
// Every value reaches the statements as a bound parameter; the one piece of caller text that
// becomes SQL, the sort column, must be a name of the fixed column list.

#include "engine/transfer/store_listing.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <span>
#include <string_view>
#include <type_traits>
#include <unordered_set>

#include "engine/transfer/storage.h"
#include "engine/transfer/store_statements.h"
#include "pkg/base/text.h"
#include "pkg/errors/codes.h"
#include "pkg/storage/migrate.h"

namespace vusk::transfer {

using storage::DBError;
using storage::Tx;
using storage::Value;
using storage::WorkResult;

namespace {

// Ids are loaded in groups, so a listing without a limit stays under the engine's limit of
// bound values per statement.
constexpr size_t kIDsPerStatement = 500;

// One table's rows of the listing of both directions: the table's number, the row's place in it
// (rowid) and the sort column. Ties of the sort keep one stored order, by rowid and then downloads
// first, reversed with the sort; that order lets each table's rows come straight from an index on
// the sort column (the start time's) and the two be merged. A column the table lacks shows the
// constant the other table's rows are compared with.
struct ListedTable {
  int number;
  const char* table;
  const char* type;
  std::array<std::pair<std::string_view, std::string_view>, 3> constants;
};
constexpr ListedTable kListedDownloads = {
    0, "Downloads", "download", {{{"OwnerID", "''"}, {"UploadType", "-1"}, {"TransferType", "'download'"}}}};
constexpr ListedTable kListedUploads = {
    1, "Uploads", "upload", {{{"DownloadType", "-1"}, {"DstFolder", "''"}, {"TransferType", "'upload'"}}}};

// The sort field has been checked against the fixed column list.
std::string listedRows(const ListedTable& t, const std::string& sortField) {
  std::string sort;
  if (!sortField.empty()) {
    std::string_view value = sortField;
    for (auto [column, constant] : t.constants) {
      if (column == sortField) value = constant;
    }
    sort = fmt::format(", {} AS {}", value, sortField);
  }
  return fmt::format("SELECT {} AS ListTable, rowid AS ListRow{} FROM {}", t.number, sort, t.table);
}

// The columns of the combined row that one table lacks.
constexpr std::string_view kNotInUploads[] = {"DownloadType", "DstFolder", "TransferType"};
constexpr std::string_view kNotInDownloads[] = {"OwnerID", "UploadType", "TransferType"};

// The listing of both directions by start time, in one table of this connection: a row's key is
// its table row's rowid times two, plus one for an upload, so the index on the start time (which
// ends in the key) gives the listing's order with its ties, and a page at any offset is one walk
// of that index instead of a merge of the two tables' indexes. Triggers keep it in step with
// every write of the tables on this connection; a replaced row is taken out before its
// replacement goes in.
// ListCount holds the number of its rows, so a listing without conditions counts none.
constexpr const char* kListingOrderStatements[] = {
    "CREATE TEMP TABLE IF NOT EXISTS ListOrder (ListKey INTEGER PRIMARY KEY, Start DATETIME)",
    "CREATE INDEX IF NOT EXISTS temp.ix_ListOrder_Start ON ListOrder(Start)",
    "CREATE TEMP TABLE IF NOT EXISTS ListCount (N INTEGER)",
    "DELETE FROM temp.ListOrder",
    "INSERT INTO temp.ListOrder (ListKey, Start) SELECT rowid * 2, Start FROM main.Downloads UNION ALL "
    "SELECT rowid * 2 + 1, Start FROM main.Uploads",
    "DELETE FROM temp.ListCount",
    "INSERT INTO temp.ListCount (N) SELECT COUNT(*) FROM temp.ListOrder",
    "CREATE TEMP TRIGGER IF NOT EXISTS ListCount_Inserted AFTER INSERT ON ListOrder BEGIN "
    "UPDATE ListCount SET N = N + 1; END",
    "CREATE TEMP TRIGGER IF NOT EXISTS ListCount_Deleted AFTER DELETE ON ListOrder BEGIN "
    "UPDATE ListCount SET N = N - 1; END",
};
constexpr const char* kListingOrderTriggers[] = {
    "CREATE TEMP TRIGGER IF NOT EXISTS ListOrder_{0}_Replaced BEFORE INSERT ON main.{0} BEGIN "
    "DELETE FROM ListOrder WHERE ListKey = (SELECT rowid * 2 + {1} FROM {0} WHERE TransferID = "
    "NEW.TransferID); "
    "END",
    "CREATE TEMP TRIGGER IF NOT EXISTS ListOrder_{0}_Inserted AFTER INSERT ON main.{0} BEGIN "
    "DELETE FROM ListOrder WHERE ListKey = NEW.rowid * 2 + {1}; "
    "INSERT INTO ListOrder (ListKey, Start) VALUES (NEW.rowid * 2 + {1}, NEW.Start); END",
    "CREATE TEMP TRIGGER IF NOT EXISTS ListOrder_{0}_Deleted AFTER DELETE ON main.{0} BEGIN "
    "DELETE FROM ListOrder WHERE ListKey = OLD.rowid * 2 + {1}; END",
    "CREATE TEMP TRIGGER IF NOT EXISTS ListOrder_{0}_Started AFTER UPDATE OF Start ON main.{0} BEGIN "
    "UPDATE ListOrder SET Start = NEW.Start WHERE ListKey = OLD.rowid * 2 + {1}; END",
};

// Whether this connection keeps the order table (with its triggers: they are made together).
bool hasListingOrder(Tx& tx) {
  int64_t n = 0;
  auto f = storage::Row(tx.Query("SELECT COUNT(*) FROM temp.sqlite_master WHERE type = 'table' AND name = "
                                 "'ListOrder'"))
               .Scan(n);
  return !f && n == 1;
}

// Whether every condition of the query is on the start time, which the order table holds.
bool onlyStartConditions(const TransferQuery& q) {
  return !(q.nameFilter && !q.nameFilter->empty()) && !(q.sourceIDFilter && !q.sourceIDFilter->empty()) &&
         !q.verifiedFilter && q.statesFilter.empty();
}

// The filter form of a time: date and time of day to the second, in the time's own offset,
// without the offset.
std::string filterTime(const base::Time& t) {
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", t.Year(), t.Month(), t.Day(), t.Hour(),
                     t.Minute(), t.Second());
}

// Null when the sort field may be used on the table.
base::FailurePtr checkSortField(const std::string& field, std::span<const std::string_view> missing) {
  if (field.empty()) return nullptr;
  bool listed =
      std::find(kTransferSortFields.begin(), kTransferSortFields.end(), field) != kTransferSortFields.end();
  bool lacking = std::find(missing.begin(), missing.end(), field) != missing.end();
  if (listed && !lacking) return nullptr;
  return base::NewFailure(fmt::format("unknown sort field {}", base::Quote(field)));
}

// "?, ?, ..." with n marks.
std::string placeholders(size_t n) {
  std::string marks;
  for (size_t i = 0; i < n; ++i) marks += i == 0 ? "?" : ", ?";
  return marks;
}

std::vector<Value> joined(std::vector<Value> a, const std::vector<Value>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

errors::ErrorPtr innerFailure(std::string_view what, const errors::ErrorPtr& inner) {
  return DBError(what, inner, inner->Code());
}

// The number of rows of `from` that pass the conditions.
base::FailurePtr countRows(Tx& tx, const std::string& from, const TransferQueryPredicate& p, int64_t& total) {
  return storage::Row(tx.QueryValues("SELECT COUNT(*) FROM " + from + p.where, p.whereArgs)).Scan(total);
}

// The rows of one table that the statement tail selects, parsed in row order. A row that
// cannot be read fails them all; one that cannot be parsed is logged and left out.
template <class RowT, class PtrT>
errors::Result<std::vector<PtrT>> loadRows(
    Tx& tx, const ListingSide<RowT, PtrT>& side, const std::string& tail, const std::vector<Value>& args,
    const char* queryFailed, logging::Logger& logger,
    const std::type_identity_t<std::function<bool(const RowT&)>>& skip = {}) {
  // Every row is read before any is parsed: parsing runs statements of its own.
  std::vector<RowT> rows;
  {
    const std::string sql = fmt::format("SELECT TransferID, {} FROM {}{}", side.columns, side.table, tail);
    auto q = tx.QueryValues(sql, args);
    if (q.Err()) return DBError(queryFailed, q.Err(), errors::kCodeQuery);
    while (q.Next()) {
      RowT row;
      if (auto f = side.scan(q, row)) return DBError(side.scanFailed, f, errors::kCodeQuery);
      if (skip && skip(row)) continue;
      rows.push_back(std::move(row));
    }
    if (q.Err()) return DBError(side.scanFailed, q.Err(), errors::kCodeQuery);
  }
  std::vector<PtrT> parsed;
  parsed.reserve(rows.size());
  for (RowT& row : rows) {
    auto [transfer, parseErr] = side.parse(tx, std::move(row));
    if (parseErr) {
      logger.Warning(side.parseFailed + base::Message(parseErr));
      continue;
    }
    parsed.push_back(std::move(transfer));
  }
  return parsed;
}

// The listing of one direction: the count of every row that passes the conditions, and the
// page of them.
template <class RowT, class PtrT>
errors::Result<TransferPage> loadPaginated(Tx& tx, const ListingSide<RowT, PtrT>& side,
                                           const TransferQuery& query,
                                           std::span<const std::string_view> missing, const char* queryFailed,
                                           logging::Logger& logger) {
  if (auto f = checkSortField(query.sortField, missing)) return DBError(queryFailed, f, errors::kCodeQuery);
  const TransferQueryPredicate p = constructTransferQueryPredicate(query);
  TransferPage page;
  if (auto f = countRows(tx, side.table, p, page.Total)) return DBError(queryFailed, f, errors::kCodeQuery);
  std::string tail = p.where + p.order + p.tail;
  if (query.sortField == "Start" && onlyStartConditions(query)) {
    // The page is found on the start-time index alone (its order, ties by rowid included); only
    // the page's rows are read whole, not every skipped one.
    tail = fmt::format(" WHERE rowid IN (SELECT rowid FROM {0}{1}{2}{3}) ORDER BY Start{4}, rowid{4}",
                       side.table, p.where, p.order, p.tail, query.descending ? " DESC" : "");
  }
  auto [transfers, err] = loadRows(tx, side, tail, joined(p.whereArgs, p.tailArgs), queryFailed, logger);
  if (err) return err;
  page.Transfers.assign(transfers.begin(), transfers.end());
  return page;
}

// The rows whose column (TransferID or rowid) is one of the keys, by id.
template <class RowT, class PtrT, class Key>
errors::Result<std::unordered_map<std::string, PtrT>> loadIn(Tx& tx, const ListingSide<RowT, PtrT>& side,
                                                             const char* column, const std::vector<Key>& keys,
                                                             const char* queryFailed,
                                                             logging::Logger& logger) {
  std::unordered_map<std::string, PtrT> loaded;
  for (size_t first = 0; first < keys.size(); first += kIDsPerStatement) {
    const size_t n = std::min(kIDsPerStatement, keys.size() - first);
    auto [transfers, err] =
        loadRows(tx, side, fmt::format(" WHERE {} IN ({})", column, placeholders(n)),
                 std::vector<Value>(keys.begin() + first, keys.begin() + first + n), queryFailed, logger);
    if (err) return err;
    for (PtrT& t : transfers) loaded[t->ID()] = std::move(t);
  }
  return loaded;
}

template <class RowT, class PtrT>
errors::Result<std::unordered_map<std::string, PtrT>> loadByIDs(Tx& tx, const ListingSide<RowT, PtrT>& side,
                                                                const std::vector<std::string>& ids,
                                                                const char* queryFailed,
                                                                logging::Logger& logger) {
  return loadIn(tx, side, "TransferID", ids, queryFailed, logger);
}

}  // namespace

TransferQueryPredicate constructTransferQueryPredicate(const TransferQuery& q) {
  TransferQueryPredicate p;
  std::vector<std::string> conditions;
  if (q.nameFilter && !q.nameFilter->empty()) {
    conditions.emplace_back("Name LIKE ?");
    p.whereArgs.emplace_back("%" + *q.nameFilter + "%");
  }
  if (q.sourceIDFilter && !q.sourceIDFilter->empty()) {
    conditions.emplace_back("SourceID = ?");
    p.whereArgs.emplace_back(*q.sourceIDFilter);
  }
  if (q.verifiedFilter) {
    conditions.emplace_back("Verified = ?");
    p.whereArgs.push_back(storage::ToValue(*q.verifiedFilter));
  }
  if (q.createdBeforeFilter) {
    conditions.emplace_back("Start <= ?");
    p.whereArgs.emplace_back(filterTime(*q.createdBeforeFilter));
  }
  if (q.createdAfterFilter) {
    conditions.emplace_back("Start >= ?");
    p.whereArgs.emplace_back(filterTime(*q.createdAfterFilter));
  }
  if (!q.statesFilter.empty()) {
    std::string marks;
    for (State s : q.statesFilter) {
      marks += marks.empty() ? "?" : ", ?";
      p.whereArgs.emplace_back(std::string(String(s)));
    }
    conditions.push_back("State IN (" + marks + ")");
  }
  for (size_t i = 0; i < conditions.size(); ++i) p.where += (i == 0 ? " WHERE " : " AND ") + conditions[i];

  if (!q.sortField.empty()) p.order = " ORDER BY " + q.sortField + (q.descending ? " DESC" : "");
  if (q.limit > 0) {
    p.tail += " LIMIT ?";
    p.tailArgs.emplace_back(q.limit);
  }
  if (q.offset > 0) {
    if (q.limit <= 0) p.tail += " LIMIT -1";
    p.tail += " OFFSET ?";
    p.tailArgs.emplace_back(q.offset);
  }
  return p;
}

base::FailurePtr createListingOrder(Tx& tx) {
  for (const char* sql : kListingOrderStatements) {
    if (auto r = tx.Exec(sql); r.err) return r.err;
  }
  for (const ListedTable* t : {&kListedDownloads, &kListedUploads}) {
    for (const char* trigger : kListingOrderTriggers) {
      if (auto r = tx.Exec(fmt::format(fmt::runtime(trigger), t->table, t->number)); r.err) return r.err;
    }
  }
  return nullptr;
}

std::string constructIDsInWhereStatement(size_t idCount) {
  return "TransferID IN (" + placeholders(idCount) + ")";
}

errors::Result<TransferPage> Storage::LoadPaginatedTransfers(const TransferQuery& query) {
  const std::string& transferTypeFilter = query.transferTypeFilter;
  const bool loadTransferItems = query.loadTransferItems;
  TransferPage page;
  auto work = [&](Tx& tx) -> WorkResult {
    errors::Result<TransferPage> r;
    if (transferTypeFilter == "upload") {
      r = loadPaginatedUploads(tx, query, loadTransferItems);
    } else if (transferTypeFilter == "download") {
      r = loadPaginatedDownloads(tx, query, loadTransferItems);
    } else {
      r = loadPaginatedBoth(tx, query, loadTransferItems);
    }
    if (r.err) return failedWork(r.err);
    page = std::move(r.value);
    return {};
  };
  // A page without items only reads, so it runs on a reader beside the writer (its order merged
  // from both tables' indexes: the order table is the writer's); loading the items corrects the
  // rows' sizes and states, which is the writer's.
  auto err = loadTransferItems ? storageManager_.AsyncJob(work) : storageManager_.Read(work);
  if (err) return err;
  return page;
}

errors::Result<TransferPage> Storage::loadPaginatedUploads(Tx& tx, const TransferQuery& query,
                                                           bool loadTransferItems) const {
  return loadPaginated(tx, uploadSide(loadTransferItems), query, kNotInUploads,
                       "failed to query paginated uploads", *logger_);
}

errors::Result<TransferPage> Storage::loadPaginatedDownloads(Tx& tx, const TransferQuery& query,
                                                             bool loadTransferItems) const {
  return loadPaginated(tx, downloadSide(loadTransferItems), query, kNotInDownloads,
                       "failed to query paginated downloads", *logger_);
}

errors::Result<TransferPage> Storage::loadPaginatedBoth(Tx& tx, const TransferQuery& query,
                                                        bool loadTransferItems) const {
  constexpr const char* kQueryFailed = "failed to query paginated transfers";
  if (auto f = checkSortField(query.sortField, {})) return DBError(kQueryFailed, f, errors::kCodeQuery);
  const TransferQueryPredicate p = constructTransferQueryPredicate(query);
  TransferPage page;
  // The page's rows by table and id, in the listing's order: from the order table when it holds
  // what the conditions and sort need, else merged from both tables.
  const char* direction = !query.sortField.empty() && query.descending ? " DESC" : "";
  std::string rows;
  std::vector<Value> args;
  if (onlyStartConditions(query) && hasListingOrder(tx) &&
      (query.sortField.empty() || query.sortField == "Start")) {
    const std::string order = query.sortField.empty()
                                  ? std::string(" ORDER BY ListKey")
                                  : fmt::format(" ORDER BY Start{0}, ListKey{0}", direction);
    rows = fmt::format("SELECT ListKey & 1 AS ListTable, ListKey >> 1 AS ListRow FROM temp.ListOrder{}{}{}",
                       p.where, order, p.tail);
    auto f = p.where.empty() ? storage::Row(tx.Query("SELECT N FROM temp.ListCount")).Scan(page.Total)
                             : countRows(tx, "temp.ListOrder", p, page.Total);
    if (f) return DBError(kQueryFailed, f, errors::kCodeQuery);
    args = p.whereArgs;
  } else {
    // Both tables take the same conditions, so the total is the sum of their counts.
    for (const char* table : {"Downloads", "Uploads"}) {
      int64_t n = 0;
      if (auto f = countRows(tx, table, p, n)) return DBError(kQueryFailed, f, errors::kCodeQuery);
      page.Total += n;
    }
    rows = fmt::format(
        "SELECT ListTable, ListRow FROM ({0}{2} UNION ALL {1}{2}{3}ListRow{4}, ListTable{4}{5})",
        listedRows(kListedDownloads, query.sortField), listedRows(kListedUploads, query.sortField), p.where,
        p.order.empty() ? " ORDER BY " : p.order + ", ", direction, p.tail);
    args = joined(p.whereArgs, p.whereArgs);
  }
  const std::string sql = fmt::format(
      "SELECT ListTable, ListRow, CASE ListTable WHEN 1 THEN (SELECT TransferID FROM Uploads WHERE rowid = "
      "ListRow) ELSE (SELECT TransferID FROM Downloads WHERE rowid = ListRow) END FROM ({})",
      rows);
  std::vector<std::pair<int64_t, std::string>> ordered;
  std::vector<int64_t> downloadRows, uploadRows;
  // The counted rows bound the page; a caller's limit may be far larger.
  ordered.reserve(static_cast<size_t>(query.limit > 0 ? std::min(query.limit, page.Total) : page.Total));
  {
    auto q = tx.QueryValues(sql, joined(args, p.tailArgs));
    if (q.Err()) return DBError(kQueryFailed, q.Err(), errors::kCodeQuery);
    while (q.Next()) {
      int64_t table = 0, rowid = 0;
      std::optional<std::string> id;
      if (auto f = q.Scan(table, rowid, id)) return DBError("scan row", f, errors::kCodeQuery);
      if (!id) continue;  // no longer stored
      (table == kListedUploads.number ? uploadRows : downloadRows).push_back(rowid);
      ordered.emplace_back(table, std::move(*id));
    }
    if (q.Err()) return DBError("scan row", q.Err(), errors::kCodeQuery);
  }

  // The page's rows are read by rowid, which needs no look-up of their ids.
  auto [uploads, uploadsErr] =
      loadIn(tx, uploadSide(loadTransferItems), "rowid", uploadRows, "failed to query uploads", *logger_);
  if (uploadsErr) return innerFailure("failed to load paginated uploads", uploadsErr);
  auto [downloads, downloadsErr] = loadIn(tx, downloadSide(loadTransferItems), "rowid", downloadRows,
                                          "failed to query downloads", *logger_);
  if (downloadsErr) return innerFailure("failed to load paginated downloads", downloadsErr);

  page.Transfers.reserve(ordered.size());
  for (const auto& [table, id] : ordered) {
    if (table == kListedUploads.number) {
      if (auto u = uploads.find(id); u != uploads.end()) page.Transfers.push_back(u->second);
    } else if (auto d = downloads.find(id); d != downloads.end()) {
      page.Transfers.push_back(d->second);
    }
  }
  return page;
}

errors::Result<std::unordered_map<std::string, UploadPtr>> Storage::loadUploadsByIDs(
    Tx& tx, const std::vector<std::string>& ids, bool loadTransferItems) const {
  return loadByIDs(tx, uploadSide(loadTransferItems), ids, "failed to query uploads", *logger_);
}

errors::Result<std::unordered_map<std::string, DownloadPtr>> Storage::loadDownloadsByIDs(
    Tx& tx, const std::vector<std::string>& ids, bool loadTransferItems) const {
  return loadByIDs(tx, downloadSide(loadTransferItems), ids, "failed to query downloads", *logger_);
}

namespace {

const std::string& rowID(const UploadRow& row) { return row.uploadID; }
const std::string& rowID(const DownloadRow& row) { return row.downloadID; }

template <class RowT, class PtrT>
errors::ErrorPtr readFIFOQueue(Tx& tx, const ListingSide<RowT, PtrT>& side, bool upload, bool withRanked,
                               const std::vector<std::string>& namedIDs,
                               const std::vector<std::string>& heldIDs, logging::Logger& logger,
                               Storage::FIFOQueue& q) {
  const char* queryFailed = upload ? "failed to query uploads" : "failed to query downloads";
  // The states Finished() keeps (named, so the state index serves them), and a transfer with an
  // item in error is in error.
  std::vector<Value> args;
  for (State s : {State::kPaused, State::kTransferring, State::kIdle, State::kSkip}) {
    if (!(upload && s == State::kIdle)) args.emplace_back(std::string(String(s)));
  }
  const size_t states = args.size();
  args.emplace_back(std::string(String(State::kError)));
  std::string tail = fmt::format(
      " WHERE (State IN ({}) AND NOT EXISTS (SELECT 1 FROM TransferItems i WHERE i.TransferID = "
      "{}.TransferID "
      "AND i.State = ?))",
      placeholders(states), side.table);
  if (withRanked) tail += " OR FIFORank <> -1";
  // A held transfer's row would only give way to the transfer in memory: it is not parsed (at
  // a create a second, each ranking parsed every upload still running).
  const std::unordered_set<std::string_view> held(heldIDs.begin(), heldIDs.end());
  auto [queued, err] = loadRows(tx, side, tail, args, queryFailed, logger,
                                [&](const RowT& row) { return held.contains(rowID(row)); });
  if (err) return err;
  q.queued.assign(queued.begin(), queued.end());

  auto [named, namedErr] = loadByIDs(tx, side, namedIDs, queryFailed, logger);
  if (namedErr) return namedErr;
  for (auto& [id, t] : named) q.named.push_back(t);

  if (auto f = storage::Row(tx.Query("SELECT COUNT(*) FROM " + side.table)).Scan(q.total)) {
    return DBError(queryFailed, f, errors::kCodeQuery);
  }
  q.total += static_cast<int64_t>(heldIDs.size());
  for (size_t first = 0; first < heldIDs.size(); first += kIDsPerStatement) {
    const size_t n = std::min(kIDsPerStatement, heldIDs.size() - first);
    int64_t stored = 0;
    auto f =
        storage::Row(
            tx.QueryValues("SELECT COUNT(*) FROM " + side.table + " WHERE " + constructIDsInWhereStatement(n),
                           std::vector<Value>(heldIDs.begin() + first, heldIDs.begin() + first + n)))
            .Scan(stored);
    if (f) return DBError(queryFailed, f, errors::kCodeQuery);
    q.total -= stored;
  }
  return nullptr;
}

}  // namespace

errors::Result<Storage::FIFOQueue> Storage::LoadFIFOQueue(bool upload, bool withRanked,
                                                          const std::vector<std::string>& namedIDs,
                                                          const std::vector<std::string>& heldIDs) {
  FIFOQueue q;
  // Rows without their items are only read: on a reader, so a ranking waits for no write.
  auto err = storageManager_.Read([&](Tx& tx) -> WorkResult {
    errors::ErrorPtr e =
        upload ? readFIFOQueue(tx, uploadSide(false), true, withRanked, namedIDs, heldIDs, *logger_, q)
               : readFIFOQueue(tx, downloadSide(false), false, withRanked, namedIDs, heldIDs, *logger_, q);
    if (e) return failedWork(e);
    return {};
  });
  if (err) return err;
  return q;
}

ListingSide<UploadRow, UploadPtr> Storage::uploadSide(bool loadTransferItems) const {
  return {"Uploads",
          kUploadColumns,
          "failed to scan upload row",
          "failed to parse SQL Upload: ",
          [](storage::Rows& rows, UploadRow& row) { return scanUploadRow(rows, row, true); },
          [this, loadTransferItems](Tx& tx, UploadRow&& row) {
            return parseUploadSQL(tx, loadTransferItems, std::move(row));
          }};
}

ListingSide<DownloadRow, DownloadPtr> Storage::downloadSide(bool loadTransferItems) const {
  return {"Downloads",
          kDownloadColumns,
          "failed to scan download row",
          "failed to parse SQL Download: ",
          [](storage::Rows& rows, DownloadRow& row) { return scanDownloadRow(rows, row, true); },
          [this, loadTransferItems](Tx& tx, DownloadRow&& row) {
            return parseSQLDownload(tx, loadTransferItems, std::move(row));
          }};
}

}  // namespace vusk::transfer
