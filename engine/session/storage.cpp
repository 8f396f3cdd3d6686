/*
 * Keeps signed-in user sessions in a database table with one row per backend. NewStorage first
 * brings the tables to version 2 through the two migration steps and gives out a Storage only when
 * that succeeded, so the statements further down can count on the EmailConfirmed column. Saving
 * and deleting go through the manager's write queue and wait for the result, while loading runs as
 * a separate read job. The expiry has no column of its own: it is read from the stored token at
 * each load.
 */
#include "engine/session/storage.h"

#include <vector>

#include "pkg/errors/codes.h"
#include "pkg/jwt/jwt.h"
#include "pkg/storage/migrate.h"

namespace vusk::session {

namespace {

using storage::DBError;
using storage::Tx;
using storage::WorkResult;

// A stored token that cannot be read.

storage::VersionTable SessionVersion() {
  // The 2 must match the last step in NewStorage's list; a new migration raises both.
  auto v = storage::VersionTable::For("session", "SessionVersion", 2,
                                      "session table has already been updated past the desired version");
  v.create_failed = "failed to create session version table: {}";
  return v;
}

// Sessions before version tables: Backend, UserID, Token, Created.
struct OldRow {
  std::string backend, user_id, token;
  base::Time created;
};

// Old rows are held in memory while the table is dropped and made again, so any failure before the
// end must be returned for the migration to count as failed.
errors::ErrorPtr MigrateToVersion1(Tx& tx) {
  if (auto e = storage::CreateVersionTable(tx, SessionVersion())) return e;

  std::vector<OldRow> kept;
  auto keep_failed = [](const base::FailurePtr& f) {
    return DBError("failed to retrieve existing user sessions from db", f, errors::kCodeQuery);
  };
  auto [table_exists, lookFailed] = storage::HasTable(tx, "Sessions");
  if (lookFailed) return keep_failed(lookFailed);
  if (table_exists) {
    auto rows = tx.Query("SELECT Backend, UserID, Token, Created FROM Sessions");
    while (rows.Next()) {
      OldRow r;
      if (auto f = rows.Scan(r.backend, r.user_id, r.token, r.created)) return keep_failed(f);
      kept.push_back(std::move(r));
    }
    if (rows.Err()) return keep_failed(rows.Err());
    // The query still reads Sessions, so it is closed before that table is dropped.
    rows.Close();
    if (auto r = tx.Exec("DROP TABLE Sessions"); r.err) return keep_failed(r.err);
  }

  if (auto r = tx.Exec("CREATE TABLE IF NOT EXISTS Sessions (Backend TEXT PRIMARY KEY, UserID TEXT, Token "
                       "TEXT, Created DATETIME)");
      r.err) {
    return DBError("create sessions table", r.err, errors::kCodeCreateTable);
  }
  for (const OldRow& r : kept) {
    // A plain INSERT: two kept rows with the same Backend would break the primary key and fail the
    // migration.
    if (auto ins = tx.Exec("INSERT INTO Sessions (Backend, UserID, Token, Created) VALUES (?, ?, ?, ?)",
                           r.backend, r.user_id, r.token, r.created);
        ins.err) {
      return DBError("failed to insert old session into new table", ins.err, errors::kCodeInsert);
    }
  }
  return nullptr;
}

// Rows carried over by version 1 read as unconfirmed through the column default.
errors::ErrorPtr MigrateToVersion2(Tx& tx) {
  if (auto r = tx.Exec("ALTER TABLE Sessions ADD EmailConfirmed BOOLEAN DEFAULT FALSE"); r.err) {
    return DBError("failed to add EmailConfirmed column to Sessions table", r.err, errors::kCodeAddColumn);
  }
  return nullptr;
}

}  // namespace

errors::Result<std::unique_ptr<Storage>> NewStorage(storage::Manager& manager, logging::LoggerPtr logger) {
  if (auto err = storage::Migrate(manager, *logger, SessionVersion(),
                                  {{1, MigrateToVersion1}, {2, MigrateToVersion2}})) {
    return err;
  }
  return std::make_unique<Storage>(manager, std::move(logger));
}

errors::ErrorPtr Storage::SaveSession(const SessionPtr& session) {
  // The cast gives null for a null session as well as for another kind, so one test covers both.
  auto user = std::dynamic_pointer_cast<const UserSession>(session);
  if (!user) return nullptr;
  // The job holds its own shared pointer to the session; the pointer to const keeps it from
  // changing what it stores.
  auto err = storage_manager_.QueueAndWait([user](Tx& tx) -> WorkResult {
    auto r = tx.Exec(
        "REPLACE INTO Sessions (Backend, UserID, Token, EmailConfirmed, Created) VALUES (?, ?, ?, ?, ?)",
        user->Backend(), user->UserID(), user->Token(), user->EmailConfirmed(), user->Created());
    if (r.err) return {DBError("insert failed", r.err, errors::kCodeInsert)};
    return {};
  });
  return err;
}

errors::Result<UserSessionPtr> Storage::LoadSession(const std::string& backend) {
  struct Stored {
    std::string user_id, token;
    bool email_confirmed = false;
    base::Time created;
  };
  Stored s;
  auto err = storage_manager_.AsyncJob([&backend, &s](Tx& tx) -> WorkResult {
    auto f =
        tx.QueryRow("SELECT UserID, Token, EmailConfirmed, Created FROM Sessions WHERE Backend=?", backend)
            .Scan(s.user_id, s.token, s.email_confirmed, s.created);
    // Tested before the general failure, so that a missing row stays distinct from an unreadable
    // one.
    if (f == storage::ErrNoRows()) return {errors::ErrDatabaseNotFound};
    if (f) return {DBError("scan failed", f, errors::kCodeQuery)};
    return {};
  });
  if (err) return err;
  // Parsed after the read job has ended. An unreadable token fails the load but leaves the row in
  // place.
  auto [claims, parse_err] = jwt::Parse(s.token);
  if (parse_err) return errors::New(parse_err, errors::kCodeTokenUnreadable);
  // The empty string is the email, which the table does not hold.
  return UserSessionPtr(std::make_shared<const UserSession>(backend, s.user_id, std::string(), s.token,
                                                            s.email_confirmed, claims.Exp, s.created));
}

errors::ErrorPtr Storage::DeleteSession(const std::string& backend) {
  // The reference to backend is enough because this call waits for the job.
  auto err = storage_manager_.QueueAndWait([&backend](Tx& tx) -> WorkResult {
    if (auto r = tx.Exec("DELETE FROM Sessions WHERE Backend=?", backend); r.err) {
      return {DBError("failed to delete session", r.err, errors::kCodeDelete)};
    }
    return {};
  });
  return err;
}

}  // namespace vusk::session
