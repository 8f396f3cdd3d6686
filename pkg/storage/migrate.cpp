#include "pkg/storage/migrate.h"

#include <fmt/format.h>

#include "pkg/errors/codes.h"

namespace vusk::storage {

namespace {

std::string Fill(const std::string& pattern, const FailurePtr& f) {
  return fmt::format(fmt::runtime(pattern), base::Message(f));
}

errors::ErrorPtr Coded(const std::string& pattern, const FailurePtr& f, int64_t code) {
  return errors::New(base::WrapFailure(Fill(pattern, f), f), code);
}

}  // namespace

VersionTable VersionTable::For(const std::string& noun, const std::string& table, int target,
                               std::string newer_schema) {
  VersionTable v;
  v.table = table;
  v.target = target;
  v.read_statement = "SELECT Number FROM " + table;
  v.delete_statement = "DELETE FROM " + table;
  v.insert_statement = "INSERT INTO " + table + " (Number) Values (?)";
  v.newer_schema = std::move(newer_schema);
  v.migration_log = "Migrating " + noun + " database from version {} to {}";
  v.missing_step = "no " + noun + " migration found for db version {}";
  v.step_failed = "failed to migrate " + noun + " db to version {}: {}";
  v.read_failed = "failed to retrieve " + noun + " version number: {}";
  v.delete_failed = "failed to delete rows from " + noun + " version table: {}";
  v.insert_failed = "failed to insert " + noun + " version: {}";
  v.create_failed = "failed to create version table: {}";
  v.init_failed = "failed to init " + noun + " storage db: {}";
  return v;
}

errors::ErrorPtr DBError(std::string_view what, const FailurePtr& cause, int64_t code) {
  return errors::New(base::WrapFailure(fmt::format("{}: {}", what, base::Message(cause)), cause), code);
}

namespace {

base::Result<bool> Counted(Row row) {
  int64_t n = 0;
  if (auto f = row.Scan(n)) return {false, f};
  return {n > 0, nullptr};
}

}  // namespace

base::Result<bool> HasTable(Tx& tx, std::string_view table) {
  return Counted(tx.QueryRow(
      "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND lower(name) = lower(?)", table));
}

base::Result<bool> HasColumn(Tx& tx, std::string_view table, std::string_view column) {
  return Counted(
      tx.QueryRow("SELECT COUNT(*) FROM pragma_table_info(?) WHERE lower(name) = lower(?)", table, column));
}

errors::ErrorPtr CreateVersionTable(Tx& tx, const VersionTable& v) {
  if (auto r = tx.Exec("CREATE TABLE IF NOT EXISTS " + v.table + " (Number int)"); r.err) {
    return Coded(v.create_failed, r.err, errors::kCodeVersionTable);
  }
  return nullptr;
}

errors::ErrorPtr Migrate(Manager& manager, logging::Logger& logger, const VersionTable& v,
                         const Migrations& steps) {
  auto err = manager.QueueAndWait([&](Tx& tx) -> WorkResult {
    int64_t stored = 0;
    auto [known, lookFailed] = HasTable(tx, v.table);
    if (lookFailed) return {Coded(v.read_failed, lookFailed, errors::kCodeVersionRead)};
    if (known) {
      if (auto f = tx.QueryRow(v.read_statement).Scan(stored); f && f != ErrNoRows()) {
        return {Coded(v.read_failed, f, errors::kCodeVersionRead)};
      }
    }
    if (v.target < stored) return {errors::New(v.newer_schema, errors::kCodeSchemaNewer)};
    for (int64_t ver = stored + 1; ver <= v.target; ++ver) {
      logger.Info(fmt::format(fmt::runtime(v.migration_log), ver - 1, ver));
      auto it = steps.find(static_cast<int>(ver));
      if (it == steps.end() || !it->second) {
        return {errors::New(fmt::format(fmt::runtime(v.missing_step), ver), errors::kCodeAddColumn)};
      }
      if (auto step_err = it->second(tx)) {
        return {errors::New(
            base::WrapFailure(fmt::format(fmt::runtime(v.step_failed), ver, step_err->Message()), step_err),
            step_err->Code())};
      }
    }
    if (auto r = tx.Exec(v.delete_statement); r.err)
      return {Coded(v.delete_failed, r.err, errors::kCodeTransaction)};
    if (auto r = tx.Exec(v.insert_statement, v.target); r.err) {
      return {Coded(v.insert_failed, r.err, errors::kCodeVersionInsert)};
    }
    return {};
  });
  if (err) return errors::New(base::WrapFailure(Fill(v.init_failed, err), err), err->Code());
  return nullptr;
}

}  // namespace vusk::storage
