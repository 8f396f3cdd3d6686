#pragma once

// Helpers of the store tests: raw statements and rows on a test database.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/transfer/storage.h"
#include "engine/transfer/storage_helpers.h"
#include "pkg/errors/codes.h"
#include "pkg/storage/testing.h"

namespace vusk::transfer::testing {

using storage::Tx;
using storage::Value;
using storage::WorkResult;
using Columns = std::vector<std::pair<std::string, Value>>;

// The zero date-time as the store writes it.
inline constexpr const char* kZeroTime = "0001-01-01 00:00:00+00:00";

// Runs statements as one write job.
inline errors::ErrorPtr Exec(storage::Manager& m, const std::string& sql, std::vector<Value> args = {}) {
  return m.QueueAndWait([&](Tx& tx) -> WorkResult {
    if (auto r = tx.ExecValues(sql, args); r.err) return {errors::New(r.err, errors::kCodeQuery)};
    return {};
  });
}

inline void Insert(storage::Manager& m, const std::string& table, const Columns& columns) {
  std::string names, marks;
  std::vector<Value> values;
  for (const auto& [name, value] : columns) {
    names += (names.empty() ? "" : ", ") + name;
    marks += marks.empty() ? "?" : ", ?";
    values.push_back(value);
  }
  auto err = Exec(m, "INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")", values);
  ASSERT_EQ(err, nullptr) << base::Message(err);
}

// The one column of each row of a query, as text ("NULL" for NULL); select "a || '|' || b" for more.
inline std::vector<std::string> Rows(storage::Manager& m, const std::string& sql,
                                     std::vector<Value> args = {}) {
  std::vector<std::string> rows;
  auto err = m.AsyncJob([&](Tx& tx) -> WorkResult {
    auto q = tx.QueryValues(sql, args);
    while (q.Next()) {
      std::optional<std::string> cell;
      if (auto f = q.Scan(cell)) return {errors::New(f, errors::kCodeQuery)};
      rows.push_back(cell.value_or("NULL"));
    }
    if (q.Err()) return {errors::New(q.Err(), errors::kCodeQuery)};
    return {};
  });
  EXPECT_EQ(err, nullptr) << base::Message(err);
  return rows;
}

// The details of the statement's query plan, one per step.
inline std::vector<std::string> QueryPlan(storage::Manager& m, const std::string& sql) {
  std::vector<std::string> details;
  auto err = m.AsyncJob([&](Tx& tx) -> WorkResult {
    auto q = tx.Query("EXPLAIN QUERY PLAN " + sql);
    while (q.Next()) {
      int64_t id = 0, parent = 0, unused = 0;
      std::string detail;
      if (auto f = q.Scan(id, parent, unused, detail)) return {errors::New(f, errors::kCodeQuery)};
      details.push_back(std::move(detail));
    }
    if (q.Err()) return {errors::New(q.Err(), errors::kCodeQuery)};
    return {};
  });
  EXPECT_EQ(err, nullptr) << base::Message(err);
  return details;
}

// Runs the schema steps 1 .. version and stores that version, as an older agent left the file.
inline void BuildAtVersion(storage::Manager& m, int version) {
  auto err = m.QueueAndWait([&](Tx& tx) -> WorkResult {
    for (int n = 1; n <= version; ++n) {
      if (auto e = migrations().at(n)(tx)) return {e};
    }
    tx.Exec("DELETE FROM TransferVersion");
    tx.Exec("INSERT INTO TransferVersion (Number) Values (?)", version);
    return {};
  });
  ASSERT_EQ(err, nullptr) << base::Message(err);
}

}  // namespace vusk::transfer::testing
