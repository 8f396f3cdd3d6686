#include "pkg/storage/sqlite.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "pkg/base/text.h"
#include "pkg/errors/error.h"

namespace vusk::storage {

namespace {

constexpr size_t kMaxCachedStatements = 256;
constexpr int kBusyTimeoutMs = 5000;
// How long a commit that starts the journal over waits for the readers still on older pages.
constexpr int kRestartWaitMs = 100;

FailurePtr Fail(std::string text) { return base::NewFailure(std::move(text)); }

bool OnlySpace(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != ';') return false;
  }
  return true;
}

template <class Int>
bool ParseInt(std::string_view s, Int& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size() && !s.empty();
}

}  // namespace

int SqliteCode(const FailurePtr& f) {
  auto e = base::As<SqliteError>(f);
  return e ? e->Code() : 0;
}

const FailurePtr& ErrNoRows() {
  static const FailurePtr err = Fail("sql: no rows in result set");
  return err;
}

const FailurePtr& ErrTxDone() {
  static const FailurePtr err = Fail("sql: transaction has already been committed or rolled back");
  return err;
}

std::string DatabaseURI(std::string_view path, std::string_view params) {
  std::string uri = "file:";
  for (char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      uri += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    } else {
      uri += c;
    }
  }
  if (!params.empty()) {
    uri += '?';
    uri += params;
  }
  return uri;
}

// The open connection and its cache of idle prepared statements.
class Conn {
 public:
  explicit Conn(sqlite3* db) : db_(db) {}
  ~Conn() { errors::Ignore(Close(), "nobody is left to tell"); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  sqlite3* db() const { return db_; }

  FailurePtr LastError(int rc) const {
    int code = db_ != nullptr ? sqlite3_extended_errcode(db_) : rc;
    if ((code & 0xff) == SQLITE_OK) code = rc;
    const char* msg = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    return std::make_shared<SqliteError>(code, msg != nullptr ? msg : sqlite3_errstr(rc));
  }

  // Prepares the first statement of sql; *tail points just past it, inside sql. A text that
  // holds one statement only is kept for reuse under its own text.
  base::Result<StmtLease> Prepare(std::string_view sql, const char** tail) {
    std::string key(sql);
    *tail = sql.data() + sql.size();
    if (auto it = idle_.find(key); it != idle_.end()) {
      sqlite3_stmt* stmt = it->second;
      idle_.erase(it);
      return {StmtLease(this, stmt, std::move(key)), nullptr};
    }
    sqlite3_stmt* stmt = nullptr;
    const char* rest = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                &stmt, &rest);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(stmt);
      return {StmtLease(), LastError(rc)};
    }
    if (rest != nullptr) *tail = rest;
    if (!OnlySpace(std::string_view(*tail, sql.data() + sql.size() - *tail))) key.clear();
    return {StmtLease(this, stmt, std::move(key)), nullptr};
  }

  void Return(sqlite3_stmt* stmt, std::string key) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (db_ == nullptr || key.empty() || idle_.count(key) != 0) {
      sqlite3_finalize(stmt);
      return;
    }
    // A full cache makes room: kept as it was, the statements met first would stay and the
    // ones in use since would be parsed again on every call.
    if (idle_.size() >= kMaxCachedStatements) {
      sqlite3_finalize(idle_.begin()->second);
      idle_.erase(idle_.begin());
    }
    idle_.emplace(std::move(key), stmt);
  }

  FailurePtr Close() {
    if (db_ == nullptr) return nullptr;
    for (auto& [key, stmt] : idle_) sqlite3_finalize(stmt);
    idle_.clear();
    int rc = sqlite3_close(db_);
    if (rc != SQLITE_OK) return LastError(rc);
    db_ = nullptr;
    return nullptr;
  }

 private:
  sqlite3* db_;
  std::unordered_map<std::string, sqlite3_stmt*> idle_;
};

StmtLease& StmtLease::operator=(StmtLease&& o) noexcept {
  if (this != &o) {
    Release();
    conn_ = std::exchange(o.conn_, nullptr);
    stmt_ = std::exchange(o.stmt_, nullptr);
    key_ = std::move(o.key_);
  }
  return *this;
}

void StmtLease::Release() {
  if (stmt_ == nullptr) return;
  if (conn_ != nullptr) {
    conn_->Return(stmt_, std::move(key_));
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  conn_ = nullptr;
}

namespace {

FailurePtr BindAll(Conn* conn, sqlite3_stmt* stmt, const std::vector<Value>& args, size_t& next) {
  int n = sqlite3_bind_parameter_count(stmt);
  if (args.size() - next < static_cast<size_t>(n)) {
    return Fail(fmt::format("sql: expected {} arguments, got {}", next + n, args.size()));
  }
  for (int i = 1; i <= n; ++i) {
    const Value& v = args[next++];
    int rc = std::visit(
        [&](const auto& x) -> int {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            return sqlite3_bind_null(stmt, i);
          } else if constexpr (std::is_same_v<T, int64_t>) {
            return sqlite3_bind_int64(stmt, i, x);
          } else if constexpr (std::is_same_v<T, double>) {
            return sqlite3_bind_double(stmt, i, x);
          } else if constexpr (std::is_same_v<T, std::string>) {
            return sqlite3_bind_text64(stmt, i, x.data(), x.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
          } else {
            if (x.empty()) return sqlite3_bind_zeroblob(stmt, i, 0);
            return sqlite3_bind_blob64(stmt, i, x.data(), x.size(), SQLITE_TRANSIENT);
          }
        },
        v);
    if (rc != SQLITE_OK) return conn->LastError(rc);
  }
  return nullptr;
}

// Runs every statement of sql in turn, binding the arguments in order.
ExecResult ExecOn(Conn* conn, std::string_view sql, const std::vector<Value>& args) {
  ExecResult result;
  size_t next = 0;
  const char* cur = sql.data();
  const char* end = sql.data() + sql.size();
  do {
    const char* tail = end;
    auto [stmt, err] = conn->Prepare(std::string_view(cur, end - cur), &tail);
    if (err) {
      result.err = err;
      return result;
    }
    cur = tail;
    if (stmt.get() == nullptr) continue;  // only blanks or a comment
    if (auto f = BindAll(conn, stmt.get(), args, next)) {
      result.err = f;
      return result;
    }
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
      result.err = conn->LastError(rc);
      return result;
    }
    result.rows_affected = sqlite3_changes64(conn->db());
    result.last_insert_id = sqlite3_last_insert_rowid(conn->db());
  } while (cur < end && !OnlySpace(std::string_view(cur, end - cur)));
  if (next != args.size())
    result.err = Fail(fmt::format("sql: expected {} arguments, got {}", next, args.size()));
  return result;
}

}  // namespace

// Rows

Rows::Rows(Conn* conn, StmtLease stmt, std::unique_lock<std::mutex> hold)
    : conn_(conn), stmt_(std::move(stmt)), hold_(std::move(hold)) {}

bool Rows::Next() {
  has_row_ = false;
  if (done_ || stmt_.get() == nullptr) return false;
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) {
    has_row_ = true;
    return true;
  }
  if (rc != SQLITE_DONE) err_ = conn_->LastError(rc);
  Close();
  return false;
}

void Rows::Close() {
  done_ = true;
  has_row_ = false;
  stmt_.Release();
  if (hold_.owns_lock()) hold_.unlock();
}

namespace {

// The column's bytes as the engine holds them, valid until the row moves on.
std::string_view ColumnBytes(sqlite3_stmt* s, int i) {
  const auto* p = static_cast<const char*>(sqlite3_column_blob(s, i));
  int n = sqlite3_column_bytes(s, i);
  return p != nullptr ? std::string_view(p, static_cast<size_t>(n)) : std::string_view();
}

std::string ColumnText(sqlite3_stmt* s, int i) { return std::string(ColumnBytes(s, i)); }

FailurePtr ReadInt(sqlite3_stmt* s, int i, int64_t& out) {
  switch (sqlite3_column_type(s, i)) {
    case SQLITE_INTEGER:
      out = sqlite3_column_int64(s, i);
      return nullptr;
    case SQLITE_FLOAT: {
      double d = sqlite3_column_double(s, i);
      if (std::trunc(d) != d || std::fabs(d) > 9.2e18) {
        return Fail(fmt::format("converting driver.Value type float64 ({}) to a int64: invalid syntax", d));
      }
      out = static_cast<int64_t>(d);
      return nullptr;
    }
    case SQLITE_NULL:
      return Fail("converting NULL to int64 is unsupported");
    default: {
      std::string t = ColumnText(s, i);
      if (!ParseInt(t, out))
        return Fail(fmt::format("converting driver.Value type string ({}) to a int64: invalid syntax",
                                base::Quote(t)));
      return nullptr;
    }
  }
}

FailurePtr ReadBool(sqlite3_stmt* s, int i, bool& out) {
  switch (sqlite3_column_type(s, i)) {
    case SQLITE_INTEGER:
      out = sqlite3_column_int64(s, i) != 0;
      return nullptr;
    case SQLITE_FLOAT:
      out = sqlite3_column_double(s, i) != 0;
      return nullptr;
    case SQLITE_NULL:
      return Fail("converting NULL to bool is unsupported");
    default: {
      std::string t = ColumnText(s, i);
      for (const char* yes : {"1", "t", "T", "true", "TRUE", "True"}) {
        if (t == yes) return out = true, nullptr;
      }
      for (const char* no : {"0", "f", "F", "false", "FALSE", "False"}) {
        if (t == no) return out = false, nullptr;
      }
      return Fail(fmt::format("sql/driver: couldn't convert {} into type bool", base::Quote(t)));
    }
  }
}

FailurePtr ReadDouble(sqlite3_stmt* s, int i, double& out) {
  switch (sqlite3_column_type(s, i)) {
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
      out = sqlite3_column_double(s, i);
      return nullptr;
    case SQLITE_NULL:
      return Fail("converting NULL to float64 is unsupported");
    default: {
      std::string t = ColumnText(s, i);
      char* end = nullptr;
      errno = 0;
      out = std::strtod(t.c_str(), &end);
      if (t.empty() || end != t.c_str() + t.size() || errno != 0) {
        return Fail(fmt::format("converting driver.Value type string ({}) to a float64: invalid syntax",
                                base::Quote(t)));
      }
      return nullptr;
    }
  }
}

FailurePtr ReadString(sqlite3_stmt* s, int i, std::string& out) {
  switch (sqlite3_column_type(s, i)) {
    case SQLITE_NULL:
      return Fail("converting NULL to string is unsupported");
    case SQLITE_INTEGER:
      out = std::to_string(sqlite3_column_int64(s, i));
      return nullptr;
    case SQLITE_FLOAT: {
      char buf[64];
      auto [p, ec] = std::to_chars(buf, buf + sizeof buf, sqlite3_column_double(s, i));
      out.assign(buf, ec == std::errc() ? p : buf);
      return nullptr;
    }
    default:
      // Into the destination's own buffer: a scan into a reused row allocates nothing.
      out.assign(ColumnBytes(s, i));
      return nullptr;
  }
}

FailurePtr ReadTime(sqlite3_stmt* s, int i, base::Time& out) {
  switch (sqlite3_column_type(s, i)) {
    case SQLITE_NULL:
      return Fail("unsupported Scan, storing driver.Value type <nil> into type *time.Time");
    case SQLITE_INTEGER:
      out = base::Time::Unix(sqlite3_column_int64(s, i));
      return nullptr;
    default: {
      // As the usual driver does: a text that is no time reads as the zero time.
      auto parsed = base::Time::ParseSQL(ColumnBytes(s, i));
      out = parsed ? *parsed : base::Time();
      return nullptr;
    }
  }
}

template <class T, class F>
FailurePtr ReadOptional(sqlite3_stmt* s, int i, std::optional<T>& out, F read) {
  if (sqlite3_column_type(s, i) == SQLITE_NULL) {
    out.reset();
    return nullptr;
  }
  T v{};
  if (auto f = read(s, i, v)) return f;
  out = std::move(v);
  return nullptr;
}

FailurePtr ReadColumn(sqlite3_stmt* s, int i, const Dest& d) {
  return std::visit(
      [&](auto* p) -> FailurePtr {
        using P = std::remove_pointer_t<decltype(p)>;
        if constexpr (std::is_same_v<P, int64_t>) {
          return ReadInt(s, i, *p);
        } else if constexpr (std::is_same_v<P, int>) {
          int64_t v = 0;
          if (auto f = ReadInt(s, i, v)) return f;
          if (v < INT32_MIN || v > INT32_MAX)
            return Fail(fmt::format("converting {} to int: value out of range", v));
          *p = static_cast<int>(v);
          return nullptr;
        } else if constexpr (std::is_same_v<P, bool>) {
          return ReadBool(s, i, *p);
        } else if constexpr (std::is_same_v<P, double>) {
          return ReadDouble(s, i, *p);
        } else if constexpr (std::is_same_v<P, std::string>) {
          return ReadString(s, i, *p);
        } else if constexpr (std::is_same_v<P, std::vector<uint8_t>>) {
          const auto* b = static_cast<const uint8_t*>(sqlite3_column_blob(s, i));
          int n = sqlite3_column_bytes(s, i);
          p->assign(b, b + (b != nullptr ? n : 0));
          return nullptr;
        } else if constexpr (std::is_same_v<P, base::Time>) {
          return ReadTime(s, i, *p);
        } else if constexpr (std::is_same_v<P, std::optional<int64_t>>) {
          return ReadOptional(s, i, *p, ReadInt);
        } else if constexpr (std::is_same_v<P, std::optional<std::string>>) {
          return ReadOptional(s, i, *p, ReadString);
        } else if constexpr (std::is_same_v<P, std::optional<bool>>) {
          return ReadOptional(s, i, *p, ReadBool);
        } else if constexpr (std::is_same_v<P, std::optional<double>>) {
          return ReadOptional(s, i, *p, ReadDouble);
        } else {
          return ReadOptional(s, i, *p, ReadTime);
        }
      },
      d.ptr());
}

}  // namespace

FailurePtr Rows::ScanInto(std::initializer_list<Dest> dests) {
  if (err_) return err_;
  if (!has_row_) return Fail("sql: Scan called without calling Next");
  sqlite3_stmt* s = stmt_.get();
  int n = sqlite3_column_count(s);
  if (static_cast<size_t>(n) != dests.size()) {
    return Fail(fmt::format("sql: expected {} destination arguments in Scan, not {}", n, dests.size()));
  }
  int i = 0;
  for (const Dest& d : dests) {
    if (auto f = ReadColumn(s, i, d)) {
      const char* name = sqlite3_column_name(s, i);
      return base::WrapFailure(fmt::format("sql: Scan error on column index {}, name {}: {}", i,
                                           base::Quote(name != nullptr ? name : ""), f->Message()),
                               f);
    }
    ++i;
  }
  return nullptr;
}

FailurePtr Row::ScanInto(std::initializer_list<Dest> dests) {
  if (auto f = rows_.Err()) return f;
  if (!rows_.Next()) {
    if (auto f = rows_.Err()) return f;
    return ErrNoRows();
  }
  auto f = rows_.ScanInto(dests);
  rows_.Close();
  return f;
}

// DB

DB::DB(std::string path, std::string uri, mode_t create_mode)
    : path_(std::move(path)), uri_(std::move(uri)), create_mode_(create_mode) {}

DB::~DB() {
  std::lock_guard lk(mu_);
  conn_.reset();
}

base::Result<std::shared_ptr<DB>> DB::Open(std::string path, const OpenOptions& options) {
  // The engine's count of its own memory takes one process-wide lock on every allocation, which
  // the writer, the read pool and the checkpointer then queue on; nothing reads the count.
  static const int unmetered = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)unmetered;  // refused only once the engine is initialised, when the count stays on
  int rc = sqlite3_initialize();
  if (rc != SQLITE_OK) return {nullptr, std::make_shared<SqliteError>(rc, sqlite3_errstr(rc))};
  if (sqlite3_threadsafe() == 0) return {nullptr, Fail("sqlite3 was built without thread support")};
  std::string uri = DatabaseURI(path, options.params);
  return {std::shared_ptr<DB>(new DB(std::move(path), std::move(uri), options.create_mode)), nullptr};
}

base::Result<Conn*> DB::ConnLocked() {
  if (conn_) return {conn_.get(), nullptr};
  if (create_mode_ != 0) {
    // Made here so that the file (and the -wal and -shm files that copy its bits) is never
    // readable by others, not even for a moment.
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, create_mode_);
    if (fd >= 0) {
      ::fchmod(fd, create_mode_);  // the process's file-creation mask may have cleared bits we asked for
      ::close(fd);
    }
  }
  sqlite3* raw = nullptr;
  // Every use of the connection holds mu_ already, so the engine's own lock around each call
  // (taken and released per column read) is left out; sqlite3_interrupt needs none.
  int rc = sqlite3_open_v2(uri_.c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  auto conn = std::make_unique<Conn>(raw);
  if (rc != SQLITE_OK) return {nullptr, conn->LastError(rc)};
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  conn_ = std::move(conn);
  applyCommitHookLocked();
  return {conn_.get(), nullptr};
}

// The engine's own checkpoint is a hook of the same kind: setting one replaces the other.
void DB::applyCommitHookLocked() {
  if (!conn_) return;
  if (commitHook_) {
    sqlite3_wal_hook(conn_->db(), &DB::commitHook, this);
  } else {
    sqlite3_wal_autocheckpoint(conn_->db(), kEngineCheckpointPages);
  }
}

int DB::commitHook(void* self, sqlite3* raw, const char* name, int pages) {
  // On the committing thread, which holds mu_.
  const auto* db = static_cast<DB*>(self);
  if (db->commitHook_ && db->commitHook_(pages)) {
    // The journal starts over only at a transaction that begins with all of it copied back,
    // which a copy beside the writer never reaches while commits keep coming. Readers of older
    // pages are waited for a moment only: the writer's jobs wait meanwhile, and a refused
    // restart is asked for again after more commits.
    sqlite3_busy_timeout(raw, kRestartWaitMs);
    // Busy when another copy or a reader is under way: the journal grows until the next ask.
    (void)sqlite3_wal_checkpoint_v2(raw, name, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  }
  return SQLITE_OK;
}

void DB::SetCommitHook(std::function<bool(int pages)> hook) {
  std::lock_guard lk(mu_);
  commitHook_ = std::move(hook);
  applyCommitHookLocked();
}

base::Result<std::unique_lock<std::mutex>> DB::Acquire() {
  if (owner_.load() == std::this_thread::get_id()) {
    return {std::unique_lock<std::mutex>(),
            Fail("database connection is already held by this thread's transaction")};
  }
  return {std::unique_lock<std::mutex>(mu_), nullptr};
}

ExecResult DB::ExecValues(std::string_view sql, const std::vector<Value>& args) {
  auto [hold, held] = Acquire();
  if (held) return {0, 0, held};
  auto [conn, err] = ConnLocked();
  if (err) return {0, 0, err};
  return ExecOn(conn, sql, args);
}

namespace {

base::Result<StmtLease> PrepareQuery(Conn* conn, std::string_view sql, const std::vector<Value>& args) {
  const char* tail = nullptr;
  auto [stmt, err] = conn->Prepare(sql, &tail);
  if (err) return {StmtLease(), err};
  if (stmt.get() == nullptr) return {StmtLease(), Fail("sql: empty query")};
  if (!OnlySpace(std::string_view(tail, sql.data() + sql.size() - tail))) {
    return {StmtLease(), Fail("sql: a query takes one statement")};
  }
  size_t next = 0;
  if (auto f = BindAll(conn, stmt.get(), args, next)) return {StmtLease(), f};
  if (next != args.size())
    return {StmtLease(), Fail(fmt::format("sql: expected {} arguments, got {}", next, args.size()))};
  return {std::move(stmt), nullptr};
}

}  // namespace

Rows DB::QueryValues(std::string_view sql, const std::vector<Value>& args) {
  auto [hold, held] = Acquire();
  if (held) return Rows(held);
  auto [conn, err] = ConnLocked();
  if (err) return Rows(err);
  auto [stmt, perr] = PrepareQuery(conn, sql, args);
  if (perr) return Rows(perr);
  return Rows(conn, std::move(stmt), std::move(hold));
}

base::Result<std::unique_ptr<Tx>> DB::BeginTx(const base::Context& ctx, bool read_only) {
  if (auto f = ctx.Err()) return {nullptr, f};
  auto [hold, held] = Acquire();
  if (held) return {nullptr, held};
  if (auto f = ctx.Err()) return {nullptr, f};
  auto [conn, err] = ConnLocked();
  if (err) return {nullptr, err};
  // On a connection that can write, every transaction takes the write lock at its start, where
  // the busy timeout applies, the ones marked read-only too (the mark is not enforced, and some
  // write). The engine does not wait to upgrade a read to a write, and the other connections to
  // the file may hold the write lock for a moment (to rebuild the journal's index), so a deferred
  // one could fail on its first write.
  const bool writable = sqlite3_db_readonly(conn->db(), "main") == 0;
  ExecResult r = ExecOn(conn, writable ? "BEGIN IMMEDIATE" : "BEGIN", {});
  if (r.err) return {nullptr, r.err};
  owner_.store(std::this_thread::get_id());
  return {std::unique_ptr<Tx>(new Tx(shared_from_this(), std::move(hold), ctx, read_only)), nullptr};
}

FailurePtr DB::Close() {
  auto [hold, held] = Acquire();
  if (held) return held;
  if (!conn_) return nullptr;
  if (auto f = conn_->Close()) return f;
  conn_.reset();
  return nullptr;
}

// Tx

Tx::Tx(std::shared_ptr<DB> db, std::unique_lock<std::mutex> hold, base::Context ctx, bool read_only)
    : db_(std::move(db)), hold_(std::move(hold)), ctx_(std::move(ctx)), read_only_(read_only) {
  sqlite3* raw = db_->conn_->db();
  interrupt_ = ctx_.OnCancel([raw] { sqlite3_interrupt(raw); });
}

Tx::~Tx() {
  if (!done_) errors::Ignore(Rollback(), "an unfinished transaction has nobody to tell");
}

FailurePtr Tx::Check() {
  if (done_) return aborted_ ? ctx_.Err() : ErrTxDone();
  if (auto f = ctx_.Err()) {
    errors::Ignore(End("ROLLBACK"), "the context's end is the one reported");
    aborted_ = true;
    return f;
  }
  return nullptr;
}

FailurePtr Tx::End(const char* sql) {
  interrupt_.Release();
  FailurePtr f;
  if (db_->conn_) {
    ExecResult r = ExecOn(db_->conn_.get(), sql, {});
    f = r.err;
    if (f && std::strcmp(sql, "COMMIT") == 0 && sqlite3_get_autocommit(db_->conn_->db()) == 0) {
      ExecOn(db_->conn_.get(), "ROLLBACK", {});  // a commit that failed must not leave the transaction open
    }
  }
  done_ = true;
  db_->owner_.store(std::thread::id());
  hold_.unlock();
  return f;
}

ExecResult Tx::ExecValues(std::string_view sql, const std::vector<Value>& args) {
  if (auto f = Check()) return {0, 0, f};
  ExecResult r = ExecOn(db_->conn_.get(), sql, args);
  if (r.err && ctx_.Done()) r.err = Check();
  return r;
}

Rows Tx::QueryValues(std::string_view sql, const std::vector<Value>& args) {
  if (auto f = Check()) return Rows(f);
  Conn* conn = db_->conn_.get();
  auto [stmt, err] = PrepareQuery(conn, sql, args);
  if (err) return Rows(ctx_.Done() ? Check() : err);
  return Rows(conn, std::move(stmt), std::unique_lock<std::mutex>());
}

void Tx::FlushBeforeCommit(const std::string& key, std::function<FailurePtr()> flush) {
  for (const auto& [k, f] : flushes_) {
    if (k == key) return;
  }
  flushes_.emplace_back(key, std::move(flush));
}

FailurePtr Tx::Commit() {
  if (auto f = Check()) return f;
  for (const auto& [key, flush] : std::exchange(flushes_, {})) {
    if (FailurePtr f = flush()) {
      errors::Ignore(End("ROLLBACK"), "the flush's failure is the one reported");
      return f;
    }
  }
  return End("COMMIT");
}

FailurePtr Tx::Rollback() {
  if (done_) return aborted_ ? nullptr : ErrTxDone();
  return End("ROLLBACK");
}

}  // namespace vusk::storage
