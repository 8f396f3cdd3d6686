#pragma once

// A thin owner of one SQLite connection: prepared statements with bound values only, rows read
// into typed destinations, and transactions that end when their context does.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "pkg/base/context.h"
#include "pkg/base/failure.h"
#include "pkg/base/result.h"
#include "pkg/base/time.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vusk::storage {

using base::FailurePtr;

// A failure reported by the engine: its own text (sqlite3_errmsg) and result code.
class SqliteError final : public base::Failure {
 public:
  SqliteError(int extended_code, std::string text) : extended_code_(extended_code), text_(std::move(text)) {}
  std::string Message() const override { return text_; }
  int Code() const { return extended_code_ & 0xff; }  // primary result code (SQLITE_CORRUPT is 11)
  int ExtendedCode() const { return extended_code_; }

 private:
  int extended_code_;
  std::string text_;
};

// The primary result code of the first SqliteError in the chain, 0 when there is none.
int SqliteCode(const FailurePtr& f);

// A query that was to give one row gave none ("sql: no rows in result set"). Compare by identity.
const FailurePtr& ErrNoRows();
// Commit or rollback of a transaction that has already ended.
const FailurePtr& ErrTxDone();

// A value bound to a statement parameter.
using Value = std::variant<std::nullptr_t, int64_t, double, std::string, std::vector<uint8_t>>;

inline Value ToValue(std::nullptr_t) { return nullptr; }
inline Value ToValue(bool b) { return int64_t{b ? 1 : 0}; }
template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) Value ToValue(T v) {
  return static_cast<int64_t>(v);
}
inline Value ToValue(double d) { return d; }
inline Value ToValue(std::string_view s) { return std::string(s); }
inline Value ToValue(const char* s) { return std::string(s); }
inline Value ToValue(std::string s) { return s; }
inline Value ToValue(std::vector<uint8_t> b) { return b; }
// Times are stored as text in the database's one timestamp form.
inline Value ToValue(const base::Time& t) { return t.FormatSQL(); }
inline Value ToValue(Value v) { return v; }
template <class T>
Value ToValue(const std::optional<T>& v) {
  return v ? ToValue(*v) : Value(nullptr);
}

// Where one column of a row is read to. NULL is accepted only by the optional forms.
class Dest {
 public:
  Dest(int64_t& v) : p_(&v) {}                     // NOLINT
  Dest(int& v) : p_(&v) {}                         // NOLINT
  Dest(bool& v) : p_(&v) {}                        // NOLINT
  Dest(double& v) : p_(&v) {}                      // NOLINT
  Dest(std::string& v) : p_(&v) {}                 // NOLINT
  Dest(std::vector<uint8_t>& v) : p_(&v) {}        // NOLINT
  Dest(base::Time& v) : p_(&v) {}                  // NOLINT
  Dest(std::optional<int64_t>& v) : p_(&v) {}      // NOLINT
  Dest(std::optional<std::string>& v) : p_(&v) {}  // NOLINT
  Dest(std::optional<bool>& v) : p_(&v) {}         // NOLINT
  Dest(std::optional<double>& v) : p_(&v) {}       // NOLINT
  Dest(std::optional<base::Time>& v) : p_(&v) {}   // NOLINT

  using Ptr = std::variant<int64_t*, int*, bool*, double*, std::string*, std::vector<uint8_t>*, base::Time*,
                           std::optional<int64_t>*, std::optional<std::string>*, std::optional<bool>*,
                           std::optional<double>*, std::optional<base::Time>*>;
  const Ptr& ptr() const { return p_; }

 private:
  Ptr p_;
};

struct ExecResult {
  int64_t rows_affected = 0;
  int64_t last_insert_id = 0;
  FailurePtr err;
};

class DB;
class Conn;

// A prepared statement on loan from the connection's cache; returned when destroyed.
class StmtLease {
 public:
  StmtLease() = default;
  StmtLease(Conn* conn, sqlite3_stmt* stmt, std::string key)
      : conn_(conn), stmt_(stmt), key_(std::move(key)) {}
  StmtLease(StmtLease&& o) noexcept
      : conn_(std::exchange(o.conn_, nullptr)),
        stmt_(std::exchange(o.stmt_, nullptr)),
        key_(std::move(o.key_)) {}
  StmtLease& operator=(StmtLease&& o) noexcept;
  StmtLease(const StmtLease&) = delete;
  StmtLease& operator=(const StmtLease&) = delete;
  ~StmtLease() { Release(); }

  sqlite3_stmt* get() const { return stmt_; }
  void Release();

 private:
  Conn* conn_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::string key_;
};

// The rows of a query, read one at a time:
//   while (rows.Next()) { if (auto f = rows.Scan(a, b)) ...; }  if (auto f = rows.Err()) ...
class Rows {
 public:
  Rows() = default;
  explicit Rows(FailurePtr err) : err_(std::move(err)), done_(true) {}
  Rows(Rows&&) noexcept = default;
  Rows& operator=(Rows&&) noexcept = default;

  bool Next();
  template <class... D>
  FailurePtr Scan(D&... dests) {
    return ScanInto({Dest(dests)...});
  }
  FailurePtr ScanInto(std::initializer_list<Dest> dests);
  // The failure that ended the rows early, null when they ran out.
  FailurePtr Err() const { return err_; }
  void Close();

 private:
  friend class DB;
  friend class Tx;
  Rows(Conn* conn, StmtLease stmt, std::unique_lock<std::mutex> hold);

  Conn* conn_ = nullptr;
  StmtLease stmt_;
  std::unique_lock<std::mutex> hold_;  // the connection, for a query outside a transaction
  FailurePtr err_;
  bool done_ = false;
  bool has_row_ = false;
};

// The first row of a query: Scan gives ErrNoRows() when there is none.
class Row {
 public:
  explicit Row(Rows rows) : rows_(std::move(rows)) {}
  template <class... D>
  FailurePtr Scan(D&... dests) {
    return ScanInto({Dest(dests)...});
  }
  FailurePtr ScanInto(std::initializer_list<Dest> dests);

 private:
  Rows rows_;
};

// Exec, Query and QueryRow with plain C++ arguments, over the ExecValues and QueryValues of Self.
template <class Self>
class StatementForms {
 public:
  template <class... A>
  ExecResult Exec(std::string_view sql, A&&... args) {
    return self().ExecValues(sql, {ToValue(std::forward<A>(args))...});
  }
  template <class... A>
  Rows Query(std::string_view sql, A&&... args) {
    return self().QueryValues(sql, {ToValue(std::forward<A>(args))...});
  }
  template <class... A>
  Row QueryRow(std::string_view sql, A&&... args) {
    return Row(self().QueryValues(sql, {ToValue(std::forward<A>(args))...}));
  }

 private:
  Self& self() { return static_cast<Self&>(*this); }
};

// A transaction holding the connection from Begin until Commit or Rollback. When its context
// ends, the engine's running statement is interrupted and the next call rolls it back and fails
// with the context's failure.
class Tx : public StatementForms<Tx> {
 public:
  ~Tx();
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;

  ExecResult ExecValues(std::string_view sql, const std::vector<Value>& args);
  Rows QueryValues(std::string_view sql, const std::vector<Value>& args);

  // Runs flush just before the commit, once for each key however many units of a shared batch
  // ask for it, so that what the commit records (a file moved into place) is on the disk before
  // the record is. A failed flush fails the commit: the transaction is rolled back.
  void FlushBeforeCommit(const std::string& key, std::function<FailurePtr()> flush);
  FailurePtr Commit();
  FailurePtr Rollback();
  bool ReadOnly() const { return read_only_; }

 private:
  friend class DB;
  Tx(std::shared_ptr<DB> db, std::unique_lock<std::mutex> hold, base::Context ctx, bool read_only);
  // Null while the transaction may go on; rolls it back once its context has ended.
  FailurePtr Check();
  FailurePtr End(const char* sql);

  std::shared_ptr<DB> db_;
  std::unique_lock<std::mutex> hold_;
  base::Context ctx_;
  base::CancelRegistration interrupt_;
  bool read_only_;
  bool done_ = false;
  bool aborted_ = false;
  std::vector<std::pair<std::string, std::function<FailurePtr()>>> flushes_;
};

struct OpenOptions {
  // URI query parameters, e.g. "cache=shared".
  std::string params;
  // Permission bits for a database file that does not exist yet; 0 leaves creation to the engine.
  // Its -wal and -shm files take the same bits from it.
  mode_t create_mode = 0;
};

// The engine's URI form of a path: "file:" with '%', '?' and '#' escaped, then "?" and params.
std::string DatabaseURI(std::string_view path, std::string_view params);

// One database with at most one open connection, opened at the first statement (so a file that
// cannot be opened or created fails there) and shared by every thread one user at a time: a
// transaction holds it until it ends, and others wait.
class DB : public StatementForms<DB>, public std::enable_shared_from_this<DB> {
 public:
  // Sets up the handle; touches no file.
  static base::Result<std::shared_ptr<DB>> Open(std::string path, const OpenOptions& options = {});
  ~DB();
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  // Statements outside a transaction, each on the connection by itself.
  ExecResult ExecValues(std::string_view sql, const std::vector<Value>& args);
  Rows QueryValues(std::string_view sql, const std::vector<Value>& args);

  // Begins a transaction under ctx; waits while another holds the connection. A thread that
  // already holds it in a transaction is refused instead of waiting for itself.
  base::Result<std::unique_ptr<Tx>> BeginTx(const base::Context& ctx, bool read_only);

  // Closes the connection; later statements open it again.
  FailurePtr Close();

  // The journal's length in pages at which the engine's own checkpoint runs.
  static constexpr int kEngineCheckpointPages = 1000;
  // Called after each commit on the connection, with the journal's length in pages, in place of
  // the engine's own checkpoint at the commit's end; null gives that back. When it answers true,
  // the commit copies the rest of the journal back at once (waiting a moment for readers of
  // older pages), so that the next transaction starts the journal over. Waits for the
  // connection, so not from inside a transaction.
  void SetCommitHook(std::function<bool(int pages)> hook);

  const std::string& Path() const { return path_; }
  const std::string& URI() const { return uri_; }

 private:
  friend class Tx;
  DB(std::string path, std::string uri, mode_t create_mode);
  // The open connection, opening it when needed; the caller holds mu_.
  base::Result<Conn*> ConnLocked();
  void applyCommitHookLocked();
  static int commitHook(void* self, sqlite3* raw, const char* name, int pages);

  const std::string path_;
  const std::string uri_;
  const mode_t create_mode_;
  // Waits for the connection; refuses a thread that already holds it in a transaction.
  base::Result<std::unique_lock<std::mutex>> Acquire();

  std::mutex mu_;                       // held by whoever uses the connection
  std::atomic<std::thread::id> owner_;  // the thread holding it in a transaction
  std::unique_ptr<Conn> conn_;
  std::function<bool(int pages)> commitHook_;  // under mu_
};

using DBPtr = std::shared_ptr<DB>;

}  // namespace vusk::storage
