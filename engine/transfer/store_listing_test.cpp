/*
 * Runs the store's paged listing against rows whose order and totals are known in advance. Six
 * seed rows, three uploads and three downloads, go straight into the two tables; most tests then
 * send a short query through one helper and compare the ids, in order, and the total with what the
 * seeds imply. Later tests add rows that tie, do not parse or change after the listing's order
 * table was built, and compare two ways of producing the same page. The last one lists while a
 * write transaction is held open, so there the order of its signals between threads matters.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "pkg/base/oneshot.h"
#include "test/transfer/store_test_fixture.h"
#include "test/wait.h"

namespace vusk::transfer {
namespace {

using storage::Value;
using testing::Columns;
using testing::Insert;
using testing::StoreFixture;
using Strings = std::vector<std::string>;

// The end time of a seed that has not ended. As text it sorts before the real end times, so in a
// listing by End those rows come first when ascending.
constexpr const char* kZero = "0001-01-01 00:00:00+00:00";

// Every sortable column of a stored transfer, with the values the combined row gives the
// columns its table lacks.
struct Seed {
  // Picks the table the row is inserted into and the TransferType expected for it.
  bool upload;
  // TransferID has to stay the first entry: the sort test finds the seed of a listed row by
  // reading columns[0] as text.
  Columns columns;
};

// Builds the columns both tables have. Those found in one table only are appended by Upload and
// Download, so a Row on its own is not yet a complete seed.
Columns Row(const std::string& id, const std::string& name, const std::string& state, int64_t size,
            int64_t progress, int64_t errorCode, const std::string& errorText, const std::string& start,
            const std::string& end, const std::string& description, const std::string& packageID,
            const std::string& packageName, const std::string& source, const std::string& sourceID,
            const std::string& teamspaceID, int64_t fifoRank, int64_t priority, int64_t verified) {
  return {{"TransferID", id},
          {"Name", name},
          {"State", state},
          {"Size", size},
          {"Progress", progress},
          {"ErrorCode", errorCode},
          {"ErrorText", errorText},
          {"Start", start},
          {"End", end},
          {"Description", description},
          {"PackageID", packageID},
          {"PackageName", packageName},
          {"Source", source},
          {"SourceID", sourceID},
          {"TeamspaceID", teamspaceID},
          {"FIFORank", fifoRank},
          {"Priority", priority},
          {"Verified", verified},
          {"PackageToken", "tok"}};
}

// Adds what only an upload has. DownloadType and DstFolder are left out on purpose: the table has
// no such columns, and CombinedValue supplies what the combined row shows for them.
Seed Upload(Columns c, const std::string& ownerID, int64_t uploadType) {
  c.push_back({"OwnerID", ownerID});
  c.push_back({"UploadType", uploadType});
  return {true, std::move(c)};
}

// The counterpart for downloads, which lack OwnerID and UploadType. The link columns are filled
// for the insert only; they are not sort fields, and the refusal test relies on LinkSecret being
// rejected as one.
Seed Download(Columns c, int64_t downloadType, const std::string& dstFolder) {
  c.push_back({"DownloadType", downloadType});
  c.push_back({"DstFolder", dstFolder});
  for (const char* col : {"LinkID", "LinkSecret", "LinkPassword"}) c.push_back({col, ""});
  return {false, std::move(c)};
}

// The values are shuffled from column to column, so sorting by the wrong column shows up. By Size
// the order is d2, u3, d3, u2, d1, u1 (10, 50, 70, 100, 200, 300), while by Description it is u2,
// d1, u1, d3, u3, d2. Changing a value here can change the expected ids and totals of several
// tests.
const std::vector<Seed>& Seeds() {
  static const std::vector<Seed> seeds = {
      Upload(Row("u1", "Alpha report", "complete", 300, 300, 0, "", "2024-01-01 10:00:00.5+00:00",
                 "2024-01-02 00:00:00+00:00", "d3", "p5", "n2", "src-b", "auto-1", "t1", -1, 5, 1),
             "team-b", 0),
      Upload(Row("u2", "beta_plan", "paused", 100, 10, 0, "", "2024-01-03 08:00:00+01:00", kZero, "d1", "p2",
                 "n6", "src-a", "auto-2", "t3", 0, 1, 0),
             "portal-a", 1),
      Upload(Row("u3", "O'Brien files", "error", 50, 0, 0x30002, "disk", "2023-12-31 23:59:59+00:00", kZero,
                 "d5", "p1", "n4", "", "", "t2", -1, 3, 0),
             "team-c", 0),
      Download(Row("d1", "alphabet", "transferring", 200, 150, 0, "", "2024-01-02 12:00:00+00:00", kZero,
                   "d2", "p6", "n1", "src-c", "auto-1", "", 0, 2, 0),
               1, "/b"),
      Download(Row("d2", "Gamma", "complete", 10, 10, 0, "", "2024-01-01 10:00:00+00:00",
                   "2024-01-01 11:00:00+00:00", "d6", "p3", "n5", "src-a", "auto-3", "t4", -1, 4, 1),
               0, "/a"),
      Download(Row("d3", "betaXplan", "idle", 70, 70, 0x20001, "net", "2024-01-05 00:00:00+00:00", kZero,
                   "d4", "p4", "n3", "", "", "t0", 1, 0, 1),
               0, "/c"),
  };
  // The same vector is returned on each call, so iterators taken from separate calls to Seeds()
  // can be compared with one another, as the sort test does.
  return seeds;
}

// The value a seed shows in one column of the combined row: a number or a text, compared as
// the database compares them.
using SortKey = std::pair<int64_t, std::string>;
// Numbers go in the first half of the key and texts in the second, with the other half the same
// for each row. A column holds one kind throughout, so comparing pairs compares just the half in
// use: Size 300 becomes {300, ""} and Name "Gamma" becomes {0, "Gamma"}.
SortKey CombinedValue(const Seed& seed, const std::string& field) {
  if (field == "TransferType") return {0, seed.upload ? "upload" : "download"};
  for (const auto& [name, value] : seed.columns) {
    if (name != field) continue;
    if (const auto* n = std::get_if<int64_t>(&value)) return {*n, ""};
    return {0, std::get<std::string>(value)};
  }
  // A text column the seed's table lacks shows as empty text in the combined row, so those rows
  // come first when ascending.
  if (field == "OwnerID" || field == "DstFolder") return {0, ""};
  // With the present sort fields only the two type columns get this far. Their real values are 0
  // and 1, so -1 puts the rows of the other direction first. A new sort field missing from the
  // seeds would also end up here, without an error.
  return {-1, ""};  // UploadType of a download, DownloadType of an upload
}

// Inserts the rows directly instead of saving them through the store, which lets a seed hold any
// state, time or offset text. Each table receives its rows in seed order, and that order decides
// ties.
struct ListingFixture : StoreFixture {
  ListingFixture() {
    for (const Seed& seed : Seeds()) Insert(m(), seed.upload ? "Uploads" : "Downloads", seed.columns);
  }
};

// A shorter form of TransferQuery for the case tables. Designated initializers must follow the
// order of declaration, so moving a field breaks the cases that name it together with others.
struct Query {
  std::optional<std::string> name = {}, sourceID = {};
  std::optional<bool> verified = {};
  std::optional<base::Time> before = {}, after = {};
  std::vector<State> states = {};
  std::string type = {};
  int64_t offset = 0, limit = 0;
  // Unlike TransferQuery, this sorts by default, so a case that names no sort still has one
  // definite order: d1, d2, d3, u1, u2, u3.
  std::string sort = "TransferID";
  bool descending = false;
  bool items = false;
};

// Takes the base fixture, so it can also list a store without seeds. The result carries the page
// and an error, and a null error means success.
errors::Result<TransferPage> List(StoreFixture& s, const Query& q) {
  return s.store->LoadPaginatedTransfers({.nameFilter = q.name,
                                          .sourceIDFilter = q.sourceID,
                                          .verifiedFilter = q.verified,
                                          .createdBeforeFilter = q.before,
                                          .createdAfterFilter = q.after,
                                          .statesFilter = q.states,
                                          .transferTypeFilter = q.type,
                                          .offset = q.offset,
                                          .limit = q.limit,
                                          .sortField = q.sort,
                                          .descending = q.descending,
                                          .loadTransferItems = q.items});
}

Strings IDs(const TransferPage& page) {
  Strings ids;
  for (const auto& t : page.Transfers) ids.push_back(t->ID());
  return ids;
}

TEST(StoreListing, FiltersPagesAndTotals) {
  ListingFixture s;
  const auto at = [](int year, int month, int day, int hour, int minute, int second, int offset) {
    return base::Time::Date(year, month, day, hour, minute, second, 0, offset);
  };
  // Each case gives the ids of the page and the total before paging: offset 2 with limit 2 skips
  // d1 and d2 and returns d3 and u1, yet the total stays 6. For the name "a_p" the match is "alp"
  // in u1 and d1, "a_p" in u2 and "aXp" in d3.
  struct Case {
    const char* name;
    Query query;
    Strings want;
    int64_t wantTotal;
  } cases[] = {
      {"no filter lists both directions", {}, {"d1", "d2", "d3", "u1", "u2", "u3"}, 6},
      {"uploads only", {.type = "upload"}, {"u1", "u2", "u3"}, 3},
      {"downloads only", {.type = "download"}, {"d1", "d2", "d3"}, 3},
      {"a type with a capital lists both", {.type = "Upload"}, {"d1", "d2", "d3", "u1", "u2", "u3"}, 6},
      {"name ignores ASCII case", {.name = "AL"}, {"d1", "u1"}, 2},
      {"underscore in a name matches any one character", {.name = "a_p"}, {"d1", "d3", "u1", "u2"}, 4},
      {"apostrophe in a name is plain text", {.name = "O'Brien"}, {"u3"}, 1},
      {"empty name adds no condition", {.name = ""}, {"d1", "d2", "d3", "u1", "u2", "u3"}, 6},
      {"source id", {.sourceID = "auto-1"}, {"d1", "u1"}, 2},
      {"verified", {.verified = true}, {"d2", "d3", "u1"}, 3},
      {"not verified", {.verified = false}, {"d1", "u2", "u3"}, 3},
      // The stored text carries fractions and the offset, so it sorts after the filter's second.
      {"created before the second excludes it", {.before = at(2024, 1, 1, 10, 0, 0, 0)}, {"u3"}, 1},
      {"created after the second includes it",
       {.after = at(2024, 1, 1, 10, 0, 0, 0)},
       {"d1", "d2", "d3", "u1", "u2"},
       5},
      // 07:30 UTC is after u2's 08:00+01:00, but the texts are compared as they stand.
      {"filter times are compared as text",
       {.before = at(2024, 1, 3, 7, 30, 0, 0)},
       {"d1", "d2", "u1", "u3"},
       4},
      {"created between",
       {.before = at(2024, 1, 4, 0, 0, 0, 0), .after = at(2024, 1, 2, 0, 0, 0, 0)},
       {"d1", "u2"},
       2},
      {"a repeated state matches once", {.states = {State::kComplete, State::kComplete}}, {"d2", "u1"}, 2},
      {"several states", {.states = {State::kError, State::kIdle}}, {"d3", "u3"}, 2},
      {"a state outside the names matches nothing", {.states = {static_cast<State>(9)}}, {}, 0},
      {"filters combine",
       {.verified = false, .states = {State::kPaused, State::kError}, .type = "upload"},
       {"u2", "u3"},
       2},
      {"limit", {.limit = 2}, {"d1", "d2"}, 6},
      {"limit and offset", {.offset = 2, .limit = 2}, {"d3", "u1"}, 6},
      {"offset without a limit returns the rest", {.offset = 5}, {"u3"}, 6},
      // A limit far beyond the rows must not size anything by itself.
      {"the largest limit", {.offset = 4, .limit = INT64_MAX}, {"u2", "u3"}, 6},
      {"a limit of 10^8", {.limit = 100000000}, {"d1", "d2", "d3", "u1", "u2", "u3"}, 6},
      {"offset past the end keeps the total", {.offset = 10}, {}, 6},
      {"one direction pages too", {.type = "upload", .offset = 1, .limit = 1}, {"u2"}, 3},
      {"one direction past the end keeps the total", {.type = "download", .offset = 3}, {}, 3},
      {"no sort field", {.name = "Gamma", .sort = ""}, {"d2"}, 1},
  };
  for (const Case& c : cases) {
    auto [page, err] = List(s, c.query);
    ASSERT_EQ(err, nullptr) << c.name << ": " << base::Message(err);
    EXPECT_EQ(IDs(page), c.want) << c.name;
    EXPECT_EQ(page.Total, c.wantTotal) << c.name;
  }
}

TEST(StoreListing, EverySortFieldOrdersTheRows) {
  ListingFixture s;
  // Columns a listing of one direction cannot sort by, since its table lacks them. TransferType is
  // in both lists because it exists only in the combined row. The store refuses these fields, so
  // the loop skips them.
  const std::vector<std::string_view> notInUploads = {"DownloadType", "DstFolder", "TransferType"};
  const std::vector<std::string_view> notInDownloads = {"OwnerID", "UploadType", "TransferType"};
  for (std::string_view sortField : kTransferSortFields) {
    const std::string field(sortField);
    for (const std::string type : {"", "upload", "download"}) {
      // For the listing of both directions this picks a list too, but the check below ignores it
      // when the type is empty, so all 23 fields are tried there.
      const auto& missing = type == "upload" ? notInUploads : notInDownloads;
      if (!type.empty() && std::find(missing.begin(), missing.end(), sortField) != missing.end()) continue;
      for (bool descending : {false, true}) {
        auto [page, err] = List(s, {.type = type, .sort = field, .descending = descending});
        ASSERT_EQ(err, nullptr) << field << " " << type << ": " << base::Message(err);
        const size_t wantCount = type.empty() ? 6 : 3;
        ASSERT_EQ(page.Transfers.size(), wantCount) << field << " " << type;
        std::vector<SortKey> values;
        for (const auto& t : page.Transfers) {
          auto seed = std::find_if(Seeds().begin(), Seeds().end(), [&](const Seed& sd) {
            return std::get<std::string>(sd.columns[0].second) == t->ID();
          });
          ASSERT_NE(seed, Seeds().end());
          values.push_back(CombinedValue(*seed, field));
        }
        // Turning a descending result round lets one ascending check serve both directions.
        if (descending) std::reverse(values.begin(), values.end());
        // Equal neighbours pass. Verified, for example, has three rows with 0 and three with 1,
        // and their order within each group is left to the test of tied rows. Texts compare by
        // byte, so "Gamma" comes before "alphabet".
        EXPECT_TRUE(std::is_sorted(values.begin(), values.end()))
            << field << " " << type << (descending ? " descending: " : ": ")
            << ::testing::PrintToString(IDs(page));
      }
    }
  }
}

// Rows that tie on the sort field keep one stored order (by row, then downloads first; reversed
// with the sort), so the pages of a listing follow one another without repeating or losing a row.
TEST(StoreListing, PagesOfTiedRowsFollowOneAnother) {
  StoreFixture s;
  for (const std::string id : {"d-b", "u-a", "d-a", "u-c", "u-b"}) {
    ASSERT_EQ(id[0] == 'u' ? s.saveUpload(id) : s.saveDownload(id), nullptr);  // one start time
  }
  // The saves alternate so that the tie rule gives back the order of saving: d-b and u-a are the
  // first rows of their tables, d-a and u-c the second, u-b the third, and at equal rows the
  // download leads.
  const Strings stored = {"d-b", "u-a", "d-a", "u-c", "u-b"};
  const Strings reversed(stored.rbegin(), stored.rend());
  struct Case {
    std::string sort;
    bool descending;
    Strings want;
  } cases[] = {
      {"Start", false, stored},
      {"Start", true, reversed},
      {"TransferType", false, {"d-b", "d-a", "u-a", "u-c", "u-b"}},
      {"TransferType", true, {"u-b", "u-c", "u-a", "d-a", "d-b"}},
  };
  for (const Case& c : cases) {
    const std::string name = c.sort + (c.descending ? " descending" : "");
    auto [all, err] = List(s, {.sort = c.sort, .descending = c.descending});
    ASSERT_EQ(err, nullptr) << name << ": " << base::Message(err);
    EXPECT_EQ(IDs(all), c.want) << name;
    for (int64_t limit : {1, 2, 3}) {
      Strings paged;
      // Five rows are read with offsets below 6. Limit 2 gives pages of 2, 2 and 1; limit 1 ends
      // with an empty page at offset 5, which must still report a total of 5.
      for (int64_t offset = 0; offset < 6; offset += limit) {
        auto [page, pageErr] =
            List(s, {.offset = offset, .limit = limit, .sort = c.sort, .descending = c.descending});
        ASSERT_EQ(pageErr, nullptr) << name << ": " << base::Message(pageErr);
        EXPECT_EQ(page.Total, 5) << name;
        for (const auto& id : IDs(page)) paged.push_back(id);
      }
      EXPECT_EQ(paged, c.want) << name << ", pages of " << limit;
    }
  }
}

// The listing by start time (or unsorted) finds its page on an index: for both directions, that
// of an order table that triggers keep beside the two tables. A state filter naming every state
// takes the plain statements instead. After every kind of write both give the same pages and
// totals.
TEST(StoreListing, TheStartOrderFollowsEveryWrite) {
  ListingFixture s;
  const std::vector<State> everyState = {State::kPaused, State::kTransferring, State::kError,
                                         State::kIdle,   State::kComplete,     State::kSkip};
  // Lists each combination twice, once by the order table or index and once by the plain
  // statements, and expects equal ids and totals. It has to run after each write, since a missed
  // trigger shows only in the state that write leaves behind.
  const auto same = [&](const std::string& step) {
    for (const std::string sort : {"Start", ""}) {
      for (const std::string type : {"", "upload", "download"}) {
        // Unsorted, one table's rows come in the order of the plan the filter gives.
        if (!type.empty() && sort.empty()) continue;
        for (bool descending : {false, true}) {
          for (auto [offset, limit] : {std::pair<int64_t, int64_t>{0, 0}, {0, 3}, {2, 3}, {5, 0}}) {
            for (bool after : {false, true}) {
              Query q{.type = type, .offset = offset, .limit = limit, .sort = sort, .descending = descending};
              // On the seeds this keeps d1, u2 and d3, so offset 5 then yields an empty page with
              // a total of 3.
              if (after) q.after = base::Time::Date(2024, 1, 1, 12, 0, 0, 0, 0);
              // With the items the page is read on the writer, which walks its order table.
              q.items = true;
              auto [walked, err] = List(s, q);
              q.items = false;
              // Set only after the first listing, because a state filter is what switches to the
              // plain statements. The query is built anew for each combination, so the next one
              // starts without states.
              q.states = everyState;
              auto [merged, mergedErr] = List(s, q);
              ASSERT_EQ(err, nullptr) << base::Message(err);
              ASSERT_EQ(mergedErr, nullptr) << base::Message(mergedErr);
              const std::string name =
                  fmt::format("{}, type {}, sort {}{}, offset {}, limit {}{}", step, type, sort,
                              descending ? " desc" : "", offset, limit, after ? ", created after" : "");
              EXPECT_EQ(IDs(walked), IDs(merged)) << name;
              EXPECT_EQ(walked.Total, merged.Total) << name;
            }
          }
        }
      }
    }
  };
  same("seeded");
  ASSERT_EQ(s.saveDownload("d2"), nullptr);  // replaces the row: a new rowid, a new start time
  same("a download saved again");
  ASSERT_EQ(s.saveUpload("u9"), nullptr);
  same("a new upload");
  ASSERT_EQ(s.store->DeleteUpload("u1"), nullptr);
  same("an upload deleted");
  // Plain SQL goes past the store's own methods, so only the triggers can carry the new time into
  // the order table.
  s.rows("UPDATE Downloads SET Start = '2023-06-01 00:00:00+00:00' WHERE TransferID = 'd3'");
  same("a start time changed");
  Insert(s.m(), "Uploads",
         Upload(Row("u5", "first", "paused", 0, 0, 0, "", "2023-01-01 00:00:00+00:00", kZero, "", "", "", "",
                    "", "", -1, 0, 0),
                "team", 0)
             .columns);
  same("a row written by another statement");
  auto [page, err] = List(s, {.sort = "Start"});
  ASSERT_EQ(err, nullptr) << base::Message(err);
  // d2 and u9 were saved with the fixture's one start time and come last. Each is the fourth row
  // its table was given, so the tie goes to the download.
  EXPECT_EQ(IDs(page), (Strings{"u5", "d3", "u3", "d1", "u2", "d2", "u9"}));

  // The walk reads one index in either direction, without a sort of its own.
  for (const char* order : {"Start, ListKey", "Start DESC, ListKey DESC"}) {
    // The plan must be exactly this one row; a sort step would add another. The table lives in
    // temp, so the plan is asked on a connection that has built it.
    EXPECT_EQ(testing::QueryPlan(s.m(), std::string("SELECT ListKey FROM temp.ListOrder ORDER BY ") + order +
                                            " LIMIT 100 OFFSET 5"),
              Strings{"SCAN temp.ListOrder USING COVERING INDEX ix_ListOrder_Start"})
        << order;
  }
}

TEST(StoreListing, SortFieldsOutsideTheListAreRefused) {
  ListingFixture s;
  struct Case {
    std::string type, sort, want;
  } cases[] = {
      {"", "Name; DROP TABLE Uploads",
       R"(failed to query paginated transfers: unknown sort field "Name; DROP TABLE Uploads")"},
      {"", "name", R"(failed to query paginated transfers: unknown sort field "name")"},
      {"upload", "DstFolder", R"(failed to query paginated uploads: unknown sort field "DstFolder")"},
      {"upload", "TransferType", R"(failed to query paginated uploads: unknown sort field "TransferType")"},
      {"download", "OwnerID", R"(failed to query paginated downloads: unknown sort field "OwnerID")"},
      {"download", "LinkSecret", R"(failed to query paginated downloads: unknown sort field "LinkSecret")"},
  };
  // Names are matched exactly, including case, and against the table being listed: DstFolder is a
  // valid sort for both directions but not for uploads. The message says which listing refused it.
  for (const Case& c : cases) {
    auto [page, err] = List(s, {.type = c.type, .sort = c.sort});
    ASSERT_NE(err, nullptr) << c.sort;
    EXPECT_EQ(err->Code(), errors::kCodeQuery) << c.sort;
    EXPECT_EQ(err->Message(), c.want);
    EXPECT_TRUE(page.Transfers.empty());
  }
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM Uploads"), Strings{"3"});
}

TEST(StoreListing, UnparsableRowsCountButAreLeftOut) {
  ListingFixture s;
  // The state is not one the parser knows. The row still passes the filters and is counted, so the
  // total is 7 with 6 transfers for both directions, and 4 with 3 for uploads.
  Insert(s.m(), "Uploads",
         Upload(Row("u4", "broken", "bogus", 0, 0, 0, "", "2024-01-01 00:00:00+00:00", kZero, "", "", "", "",
                    "", "", -1, 0, 0),
                "team", 0)
             .columns);
  for (const std::string type : {"", "upload"}) {
    auto [page, err] = List(s, {.type = type});
    ASSERT_EQ(err, nullptr) << base::Message(err);
    EXPECT_EQ(page.Transfers.size(), type.empty() ? 6u : 3u);
    EXPECT_EQ(page.Total, type.empty() ? 7 : 4);
  }
  EXPECT_TRUE(s.db.logger->Contains(logging::Level::kWarning,
                                    "failed to parse SQL Upload: invalid saved transfer state: bogus"));
}

TEST(StoreListing, EmptyStoreAndItemsOnRequest) {
  StoreFixture empty;
  auto [none, err] = List(empty, {});
  ASSERT_EQ(err, nullptr) << base::Message(err);
  EXPECT_TRUE(none.Transfers.empty());
  EXPECT_EQ(none.Total, 0);

  ListingFixture s;
  // Stores one item for the seeded u2. The owner checked below is still the seed's "portal-a", so
  // saving items must leave the upload's own row as it was.
  ASSERT_EQ(s.store->SaveTransferItemInfos(testing::TestUpload("u2"), {testing::TestItem("i1", 100)}),
            nullptr);
  for (bool items : {false, true}) {
    auto [page, listErr] = List(s, {.sourceID = "auto-2", .items = items});
    ASSERT_EQ(listErr, nullptr) << base::Message(listErr);
    ASSERT_EQ(IDs(page), Strings{"u2"});
    // A page holds the common transfer type, so the cast is needed to reach the upload's items and
    // owner. It also shows that the row came back as an upload.
    auto upload = std::dynamic_pointer_cast<transfer::Upload>(page.Transfers[0]);
    ASSERT_NE(upload, nullptr);
    EXPECT_EQ(upload->ItemCount(), items ? 1u : 0u);
    EXPECT_EQ(upload->OwnerID(), "portal-a");
  }
}

TEST(StoreListing, APageIsReadBesideALongWriterBatch) {
  ListingFixture s;
  auto [before, beforeErr] = List(s, {.sort = "Start"});
  ASSERT_EQ(beforeErr, nullptr) << base::Message(beforeErr);
  // What should remain once the uploads are gone: the downloads in the same start order.
  auto [downloads, downloadsErr] = List(s, {.type = "download", .sort = "Start"});
  ASSERT_EQ(downloadsErr, nullptr) << base::Message(downloadsErr);
  std::atomic<bool> writing{false};
  base::OneShot<bool> release;
  auto [held, qerr] = s.m().QueueJob([&](storage::Tx& tx) {
    auto r = tx.Exec("DELETE FROM Uploads");
    // Signalled after the delete has run, so the listing starts while the change exists but is not
    // committed. The wait that follows keeps the transaction open.
    writing = true;
    release.Wait();
    return storage::WorkResult{r.err ? errors::New(r.err, errors::kCodeDelete) : nullptr};
  });
  ASSERT_EQ(qerr, nullptr);
  ASSERT_TRUE(test::WaitFor([&] { return writing.load(); }, std::chrono::seconds(60)));

  std::atomic<bool> listed{false};
  errors::Result<TransferPage> page;
  // Listing on its own thread lets the test time out and report a listing that blocks, instead of
  // hanging with it.
  std::thread lister([&] {
    // No items are requested, because with them the page would be read on the writer, which is
    // busy here.
    page = List(s, {.sort = "Start"});
    listed = true;
  });
  const bool answered = test::WaitFor([&] { return listed.load(); }, std::chrono::seconds(60));
  // The writer must be released before the join: a listing stuck behind it would otherwise never
  // end. The answer is therefore recorded first and asserted only after the thread has finished.
  release.Set(true);
  lister.join();
  ASSERT_TRUE(answered) << "the listing waited for the writer";
  ASSERT_EQ(page.err, nullptr) << base::Message(page.err);
  // The batch is not committed: every upload is still listed.
  EXPECT_EQ(IDs(page.value), IDs(before));
  EXPECT_EQ(page.value.Total, 6);
  // Waits for the job to finish, so that the next listing sees the committed delete.
  ASSERT_TRUE(held.Wait());
  auto [after, err] = List(s, {.sort = "Start"});
  ASSERT_EQ(err, nullptr) << base::Message(err);
  EXPECT_EQ(IDs(after), IDs(downloads));
}

}  // namespace
}  // namespace vusk::transfer
