#include "pkg/storage/migrate.h"

#include <gtest/gtest.h>

#include "pkg/errors/codes.h"
#include "pkg/storage/testing.h"

namespace vusk::storage {
namespace {

using logging::Level;
using testing::TestDatabase;

VersionTable Widgets(int target) {
  return VersionTable::For("widget", "WidgetVersion", target,
                           "widget table has already been updated past the desired version");
}

// Three steps: the version table and a table, a column, an index.
Migrations WidgetSteps(std::vector<int>* ran) {
  const VersionTable v = Widgets(3);
  return {
      {1,
       [ran, v](Tx& tx) -> errors::ErrorPtr {
         ran->push_back(1);
         if (auto e = CreateVersionTable(tx, v)) return e;
         if (auto r = tx.Exec("CREATE TABLE IF NOT EXISTS Widgets (ID TEXT PRIMARY KEY)"); r.err) {
           return DBError("create widgets table", r.err, errors::kCodeCreateTable);
         }
         return nullptr;
       }},
      {2,
       [ran](Tx& tx) -> errors::ErrorPtr {
         ran->push_back(2);
         if (auto r = tx.Exec("ALTER TABLE Widgets ADD Size INTEGER DEFAULT 0"); r.err) {
           return DBError("add Size", r.err, errors::kCodeAddColumn);
         }
         return nullptr;
       }},
      {3,
       [ran](Tx& tx) -> errors::ErrorPtr {
         ran->push_back(3);
         if (auto r = tx.Exec("CREATE INDEX IF NOT EXISTS WidgetSize ON Widgets (Size)"); r.err) {
           return DBError("index", r.err, errors::kCodeCreateTable);
         }
         return nullptr;
       }},
  };
}

std::vector<int64_t> VersionRows(Manager& m) {
  std::vector<int64_t> rows;
  auto err = m.AsyncJob([&rows](Tx& tx) -> WorkResult {
    auto q = tx.Query("SELECT Number FROM WidgetVersion");
    while (q.Next()) {
      int64_t n = 0;
      EXPECT_EQ(q.Scan(n), nullptr);
      rows.push_back(n);
    }
    if (q.Err()) return {errors::New(q.Err(), errors::kCodeQuery)};
    return {};
  });
  EXPECT_EQ(err, nullptr) << base::Message(err);
  return rows;
}

TEST(Migrate, SchemaQuestionsAnswerAsTheEngineNamesTables) {
  TestDatabase t;
  ASSERT_EQ(t.manager->QueueAndWait([](Tx& tx) {
    auto r = tx.Exec("CREATE TABLE Widgets (ID TEXT, Size INTEGER)");
    return WorkResult{r.err ? errors::New(r.err, errors::kCodeCreateTable) : nullptr};
  }),
            nullptr);
  struct Case {
    std::string table, column;  // column empty: ask for the table
    bool present;
  } const cases[] = {
      {"Widgets", "", true},      {"widgets", "", true},     {"Gadgets", "", false},
      {"Widgets", "Size", true},  {"Widgets", "SIZE", true}, {"Widgets", "Colour", false},
      {"Gadgets", "Size", false},
  };
  for (const Case& c : cases) {
    bool present = false;
    auto err = t.manager->AsyncJob([&c, &present](Tx& tx) -> WorkResult {
      auto [found, f] = c.column.empty() ? HasTable(tx, c.table) : HasColumn(tx, c.table, c.column);
      if (f) return {errors::New(f, errors::kCodeQuery)};
      present = found;
      return {};
    });
    ASSERT_EQ(err, nullptr) << c.table << "." << c.column << ": " << base::Message(err);
    EXPECT_EQ(present, c.present) << c.table << "." << c.column;
  }
}

TEST(Migrate, EmptyDatabaseRunsEveryStepAndStoresOneRow) {
  TestDatabase t;
  std::vector<int> ran;
  ASSERT_EQ(Migrate(*t.manager, *t.logger, Widgets(3), WidgetSteps(&ran)), nullptr);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(VersionRows(*t.manager), std::vector<int64_t>{3});
  EXPECT_EQ(t.logger->Messages(Level::kInfo),
            (std::vector<std::string>{"Migrating widget database from version 0 to 1",
                                      "Migrating widget database from version 1 to 2",
                                      "Migrating widget database from version 2 to 3"}));

  // At the target nothing runs, and the row is rewritten all the same.
  ran.clear();
  ASSERT_EQ(Migrate(*t.manager, *t.logger, Widgets(3), WidgetSteps(&ran)), nullptr);
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(VersionRows(*t.manager), std::vector<int64_t>{3});
}

TEST(Migrate, NewerStoredSchemaIsRefusedAndLeftAlone) {
  TestDatabase t;
  std::vector<int> ran;
  ASSERT_EQ(Migrate(*t.manager, *t.logger, Widgets(3), WidgetSteps(&ran)), nullptr);
  ran.clear();
  auto err = Migrate(*t.manager, *t.logger, Widgets(2), WidgetSteps(&ran));
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), errors::kCodeSchemaNewer);
  EXPECT_EQ(
      err->Message(),
      "failed to init widget storage db: widget table has already been updated past the desired version");
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(VersionRows(*t.manager), std::vector<int64_t>{3});
}

TEST(Migrate, FirstOfTwoVersionRowsDecidesAndOneRowRemains) {
  TestDatabase t;
  ASSERT_EQ(t.manager->QueueAndWait([](Tx& tx) {
    auto r = tx.Exec(
        "CREATE TABLE WidgetVersion (Number int);"
        "CREATE TABLE Widgets (ID TEXT PRIMARY KEY);"
        "INSERT INTO WidgetVersion VALUES (1); INSERT INTO WidgetVersion VALUES (2);");
    return WorkResult{r.err ? errors::New(r.err, errors::kCodeInsert) : nullptr};
  }),
            nullptr);
  std::vector<int> ran;
  ASSERT_EQ(Migrate(*t.manager, *t.logger, Widgets(3), WidgetSteps(&ran)), nullptr);
  EXPECT_EQ(ran, (std::vector<int>{2, 3}));
  EXPECT_EQ(VersionRows(*t.manager), std::vector<int64_t>{3});
}

TEST(Migrate, FailingOrMissingStepRollsEverythingBack) {
  TestDatabase t;
  std::vector<int> ran;
  Migrations steps = WidgetSteps(&ran);
  steps[3] = [](Tx&) -> errors::ErrorPtr {
    return errors::New("index went wrong", errors::kCodeCreateTable);
  };
  auto err = Migrate(*t.manager, *t.logger, Widgets(3), steps);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), errors::kCodeCreateTable);  // the step's own code
  EXPECT_EQ(err->Message(),
            "failed to init widget storage db: failed to migrate widget db to version 3: index went wrong");

  // Steps 1 and 2 were undone with the transaction: no version table is left.
  std::string read;
  auto qerr = t.manager->AsyncJob([&read](Tx& tx) -> WorkResult {
    int64_t n = 0;
    auto f = tx.QueryRow("SELECT Number FROM WidgetVersion").Scan(n);
    read = f ? f->Message() : std::string("present");
    return {};
  });
  ASSERT_EQ(qerr, nullptr);
  EXPECT_EQ(read, "no such table: WidgetVersion");

  steps.erase(2);
  err = Migrate(*t.manager, *t.logger, Widgets(3), steps);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), errors::kCodeAddColumn);
  EXPECT_EQ(err->Message(), "failed to init widget storage db: no widget migration found for db version 2");

  // A version that cannot be read at all is not mistaken for an empty database.
  ASSERT_EQ(t.manager->QueueAndWait([](Tx& tx) {
    tx.Exec("CREATE TABLE WidgetVersion (Number int); INSERT INTO WidgetVersion VALUES ('x')");
    return WorkResult{};
  }),
            nullptr);
  err = Migrate(*t.manager, *t.logger, Widgets(3), WidgetSteps(&ran));
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), errors::kCodeVersionRead);
  EXPECT_EQ(
      err->Message().rfind("failed to init widget storage db: failed to retrieve widget version number: ", 0),
      0u)
      << err->Message();
}

}  // namespace
}  // namespace vusk::storage
