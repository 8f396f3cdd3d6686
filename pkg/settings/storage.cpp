/*
 * Stores the settings in database tables and brings older tables up to the current layout.
 * NewStorage runs the migrations before it creates the object, so the load and save methods can
 * rely on the final layout. Single values are rows of Settings found by key, while rate limits and
 * disk write modes have tables of their own. Loads go through Read and saves through Write, and
 * the error returned by the callback becomes the result of the call. A missing row is kept apart
 * from a failed read, which lets each loader choose its own default without hiding real errors.
 */
#include "pkg/settings/storage.h"

#include <fmt/format.h>

#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "pkg/base/text.h"
#include "pkg/errors/codes.h"
#include "pkg/logging/logger.h"
#include "pkg/storage/migrate.h"
#include "pkg/storage/storage.h"

namespace vusk::settings {

namespace {

using storage::DBError;
using storage::Tx;
using storage::WorkResult;
using Bytes = std::vector<uint8_t>;

// These names identify rows in databases that already exist. Changing one makes its loader find no
// row and fall back to the default, as if the user had never set the value.
constexpr const char* kWorkerCountKey = "worker_count";
constexpr const char* kMulticonnectEnabledKey = "multiconnect_enabled";
constexpr const char* kMulticonnectIfacesKey = "multiconnect_ifaces_enabled";
constexpr const char* kWriteCalibrationModeKey = "write_calibration_mode";
constexpr const char* kFIFOModeEnabledKey = "fifo_mode_enabled";
constexpr const char* kFIFODownloadCountKey = "fifo_mode_active_download_count";
constexpr const char* kFIFOUploadCountKey = "fifo_mode_active_upload_count";

constexpr const char* kSelectValue = "SELECT Value FROM Settings WHERE Key=?";
// REPLACE overwrites the row that has the same primary key, so a save need not know whether the
// key exists. The INSERT form below is for migrations, where an existing key is an error.
constexpr const char* kReplaceValue = "REPLACE INTO Settings (Key, Value) VALUES (?, ?)";
constexpr const char* kInsertValue = "INSERT INTO Settings (Key, Value) VALUES (?, ?)";
// LocalIP and Direction together form the primary key, so this replaces the limit of one interface
// in one direction and leaves its other direction alone.
constexpr const char* kReplaceRateLimit =
    "REPLACE INTO RateLimits (LocalIP, Direction, Enabled, Speed, ScheduleEnabled, ScheduleData) "
    "VALUES (?, ?, ?, ?, ?, ?)";
constexpr const char* kInsertRateLimit =
    "INSERT INTO RateLimits (LocalIP, Direction, Enabled, Speed, ScheduleEnabled, ScheduleData) "
    "VALUES (?, ?, ?, ?, ?, ?)";

constexpr uint32_t kDefaultWorkerCount = 8;
// Applies when a FIFO count has no row; no migration writes one, so a fresh database reads as 1.
constexpr uint64_t kDefaultFIFOCount = 1;
constexpr uint64_t kMaxFIFOCount = std::numeric_limits<uint32_t>::max();  // what LoadCount reads back

// Copies the bytes as they are, zero bytes included, which the binary worker count depends on.
std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes ToBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// One stored value: absent when the key has no row.
struct Stored {
  std::optional<Bytes> value;
  base::FailurePtr err;  // a read failure other than the missing row
};

// Has three outcomes: the value, an empty Stored when the key has no row, or an error. Callers
// check err first, because value is empty in both of the last two.
Stored ReadKey(Tx& tx, std::string_view key) {
  Bytes v;
  auto f = tx.QueryRow(kSelectValue, key).Scan(v);
  // Must come before the general failure test, since a missing row is also reported as a failure
  // by Scan.
  if (f == storage::ErrNoRows()) return {};
  if (f) return {std::nullopt, f};
  return {std::move(v), nullptr};
}

// Builds the common text for parse errors. For ParseBool on yes it starts with strconv.ParseBool,
// then gives the quoted input and ends with the reason.
base::FailurePtr Invalid(std::string_view func, std::string_view text, std::string_view why) {
  return base::NewFailure(fmt::format("strconv.{}: parsing {}: {}", func, base::Quote(text), why));
}

// "1", "t", "T", "TRUE", "true", "True" and their false twins; anything else fails.
base::FailurePtr ParseBool(std::string_view text, bool& out) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    // The comma expression sets out first and then returns null for success. On a text that
    // matches neither list, out keeps the value it had.
    if (text == t) return out = true, nullptr;
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == f) return out = false, nullptr;
  }
  return Invalid("ParseBool", text, "invalid syntax");
}

// Decimal digits only, at most 32 bits.
base::FailurePtr ParseUint32(std::string_view text, uint64_t& out) {
  // Starting from false for an empty text makes it a syntax error. Signs, spaces and points fail
  // the loop as well, so -1 and 1.5 are refused here and not by from_chars.
  bool digits = !text.empty();
  for (char c : text) digits = digits && c >= '0' && c <= '9';
  if (!digits) return Invalid("ParseUint", text, "invalid syntax");
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Two limits are at work: from_chars reports numbers beyond 64 bits, and the last comparison
  // catches those that fit 64 bits but not 32, such as 4294967296.
  if (ec != std::errc() || p != text.data() + text.size() || v > std::numeric_limits<uint32_t>::max()) {
    return Invalid("ParseUint", text, "value out of range");
  }
  out = v;
  return nullptr;
}

// The first 8 bytes as a big-endian IEEE 754 double.
std::optional<double> DecodeDouble(const Bytes& b) {
  // Too few bytes give nullopt and leave the choice of fallback to the caller; bytes after the
  // eighth are ignored.
  if (b.size() < 8) return std::nullopt;
  uint64_t bits = 0;
  // Each step moves the earlier bytes up and puts the next one at the bottom, so b[0] ends up
  // highest. The bytes 3F F0 followed by six zeros become 0x3FF0000000000000, which is 1.0.
  for (int i = 0; i < 8; ++i) bits = bits << 8 | b[i];
  return std::bit_cast<double>(bits);
}

// Writes the highest byte first, whatever the byte order of the machine: 8 becomes 00 00 00 08 and
// 256 becomes 00 00 01 00. LoadWorkerCount reverses exactly this layout.
std::string Encode32(uint32_t x) {
  const char b[4] = {static_cast<char>(x >> 24), static_cast<char>(x >> 16), static_cast<char>(x >> 8),
                     static_cast<char>(x)};
  // The length is given because small numbers begin with zero bytes, which would end a string
  // built from the pointer alone.
  return std::string(b, 4);
}

const char* DirectionName(Direction d) { return d == Direction::kDownload ? "download" : "upload"; }
// Builds the key under which limits were kept before they had a table: a download with the suffix
// _enabled gives download_rate_limit_enabled. The results must match the keys that
// MoveLimitsToTable deletes.
std::string OldKey(Direction d, std::string_view suffix = "") {
  return std::string(DirectionName(d)) + "_rate_limit" + std::string(suffix);
}

// Runs inside the caller's transaction, as migrations need; WriteKey is the counterpart that
// starts a job of its own. A key that already exists makes the insert fail.
errors::ErrorPtr InsertKey(Tx& tx, std::string_view key, storage::Value value) {
  if (auto r = tx.Exec(kInsertValue, key, std::move(value)); r.err) {
    return DBError("failed to insert into settings table", r.err, errors::kCodeInsert);
  }
  return nullptr;
}

// For a migration that rewrites a row it has just read, where an insert would clash with the
// primary key.
errors::ErrorPtr ReplaceKey(Tx& tx, std::string_view key, storage::Value value) {
  if (auto r = tx.Exec(kReplaceValue, key, std::move(value)); r.err) {
    return DBError("failed to replace into settings table", r.err, errors::kCodeInsert);
  }
  return nullptr;
}

errors::ErrorPtr CreateTable(Tx& tx, std::string_view sql, std::string_view what) {
  if (auto r = tx.Exec(sql); r.err) return DBError(what, r.err, errors::kCodeCreateTable);
  return nullptr;
}

// The names are pasted into the statement because SQL cannot bind identifiers as parameters, so
// pass only fixed names from the code. RateLimits with Direction gives the index
// ix_RateLimits_Direction.
errors::ErrorPtr AddIndex(Tx& tx, const std::string& table, std::string field) {
  std::string name = field;
  // A field may list several columns. The commas become underscores in the index name only, while
  // the column list keeps them: A,B is indexed under a name ending in A_B.
  for (char& c : name) c = c == ',' ? '_' : c;
  const std::string sql =
      fmt::format("CREATE INDEX IF NOT EXISTS ix_{}_{} ON {}({})", table, name, table, field);
  if (auto r = tx.Exec(sql); r.err) {
    return DBError(fmt::format("failed to add index to {} for {}", table, field), r.err,
                   errors::kCodeCreateTable);
  }
  return nullptr;
}

// Migration steps, one per schema version.
class MigrationSteps {
 public:
  // Only a reference to the logger is kept, so the logger must outlive this object and the steps
  // made from it.
  explicit MigrationSteps(logging::Logger& logger) : logger_(logger) {}

  // The returned functions refer to this object and to v, so both must stay alive until the steps
  // have run. Order matters: steps 2 and 3 complete and convert the old rate limit keys that step
  // 5 then moves into the table, and step 7 indexes the table that step 5 creates.
  storage::Migrations Steps(const storage::VersionTable& v) {
    return {
        {1, [&v](Tx& tx) { return CreateBaseTables(tx, v); }},
        {2, [this](Tx& tx) { return AddEnabledFlags(tx); }},
        {3, [this](Tx& tx) { return ConvertOldSchedules(tx); }},
        {4, [](Tx& tx) { return InsertKey(tx, kWorkerCountKey, ToBytes(Encode32(kDefaultWorkerCount))); }},
        {5, [this](Tx& tx) { return MoveLimitsToTable(tx); }},
        {6,
         [](Tx& tx) {
           // No rows are added, so LoadDiskWriteModes returns an empty map until a mode is saved.
           return CreateTable(
               tx, "CREATE TABLE IF NOT EXISTS DiskWriteModes (DiskID TEXT PRIMARY KEY, WriteMode INTEGER)",
               "create disk write modes table");
         }},
        {7, [](Tx& tx) { return AddIndex(tx, "RateLimits", "Direction"); }},
    };
  }

 private:
  static errors::ErrorPtr CreateBaseTables(Tx& tx, const storage::VersionTable& v) {
    if (auto err = storage::CreateVersionTable(tx, v)) return err;
    return CreateTable(tx, "CREATE TABLE IF NOT EXISTS Settings (Key TEXT PRIMARY KEY, Value TEXT)",
                       "create settings table");
  }

  // An older rate value that is not 8 bytes cannot be read; it counts as 0 (no limit).
  double OldRate(const Bytes& b, std::string_view key) {
    if (auto d = DecodeDouble(b)) return *d;
    logger_.Warning(fmt::format("stored {} holds {} bytes, not 8; taking it as 0", key, b.size()));
    return 0;
  }

  // Derives the on/off flag that older data lacked from the rate itself: a stored rate of 1e6
  // yields true and a stored 0 yields false.
  errors::ErrorPtr AddEnabledFlags(Tx& tx) {
    for (Direction d : {Direction::kDownload, Direction::kUpload}) {
      Stored rate = ReadKey(tx, OldKey(d));
      if (rate.err) {
        return DBError(fmt::format("add enabled setting for {} rate limit", DirectionName(d)), rate.err,
                       errors::kCodeAddColumn);
      }
      // A direction without a rate gets no flag either; ReadOldBool later reads that absence as
      // false.
      if (!rate.value) continue;
      if (auto err =
              InsertKey(tx, OldKey(d, "_enabled"), storage::ToValue(OldRate(*rate.value, OldKey(d)) > 0))) {
        return err;
      }
    }
    return nullptr;
  }

  errors::ErrorPtr ConvertOldSchedules(Tx& tx) {
    for (Direction d : {Direction::kDownload, Direction::kUpload}) {
      const std::string key = OldKey(d, "_schedule");
      Stored old = ReadKey(tx, key);
      if (old.err) {
        return DBError(fmt::format("modify {} rate limit schedule", DirectionName(d)), old.err,
                       errors::kCodeAddColumn);
      }
      if (!old.value) continue;
      // The old format has its own decoder. After this step the key holds the new format, which is
      // what ReadOldLimit expects in step 5.
      auto [parsed, err] = UnmarshalOldRateLimitSchedule(Text(*old.value));
      if (err) {
        // Unreadable: the days it lacks become default days, so the limit gets a usable schedule.
        logger_.Warning(fmt::format("stored {} cannot be read ({}); using the default schedule", key, err));
      }
      RateLimitSchedulePtr converted = convertOldRateLimitSchedule(parsed);
      if (auto e = ReplaceKey(tx, key, ToBytes(MarshalRateLimitSchedule(converted.get())))) return e;
    }
    return nullptr;
  }

  // A missing row counts as false, but a text that is not a boolean is an error and stops the
  // migration.
  errors::ErrorPtr ReadOldBool(Tx& tx, const std::string& key, bool& out) {
    Stored s = ReadKey(tx, key);
    if (s.err) return DBError("scan failed", s.err, errors::kCodeQuery);
    // Set before the early return so that the caller gets false for a missing row, whatever out
    // held before.
    out = false;
    if (!s.value) return nullptr;
    if (auto f = ParseBool(Text(*s.value), out)) return DBError("scan failed", f, errors::kCodeQuery);
    return nullptr;
  }

  // Gathers the up to four old keys of one direction into a single limit. Missing keys become rate
  // 0, both flags off and the default schedule, so this also works on a database that never had a
  // limit.
  errors::Result<RateLimitPtr> ReadOldLimit(Tx& tx, Direction d) {
    Stored rate = ReadKey(tx, OldKey(d));
    if (rate.err) return DBError("scan failed", rate.err, errors::kCodeQuery);
    const double bitsPerSec = rate.value ? OldRate(*rate.value, OldKey(d)) : 0;
    bool enabled = false;
    bool scheduleEnabled = false;
    if (auto err = ReadOldBool(tx, OldKey(d, "_enabled"), enabled)) return err;
    if (auto err = ReadOldBool(tx, OldKey(d, "_schedule_enabled"), scheduleEnabled)) return err;
    Stored sched = ReadKey(tx, OldKey(d, "_schedule"));
    if (sched.err) return DBError("scan failed", sched.err, errors::kCodeQuery);
    RateLimitSchedulePtr schedule = DefaultRateLimitSchedule();
    if (sched.value) {
      auto [decoded, err] = UnmarshalRateLimitSchedule(Text(*sched.value));
      // An undecodable schedule is an error here, unlike in step 3, because that step has already
      // rewritten the old text in the current format.
      if (err) return DBError("failed to unmarshal rate limit schedule", err, errors::kCodeInsert);
      schedule = decoded;
    }
    return NewRateLimit(false, bitsPerSec, enabled, scheduleEnabled, std::move(schedule));
  }

  // The order protects the data: create the table, read the old keys, insert the rows, and only
  // then delete the keys. Both rows are written even if no old key exists, which is how a fresh
  // database gets its inactive global limits.
  errors::ErrorPtr MoveLimitsToTable(Tx& tx) {
    if (auto err = CreateTable(tx,
                               "CREATE TABLE IF NOT EXISTS RateLimits (LocalIP TEXT, Direction INTEGER, "
                               "Enabled BOOLEAN, Speed REAL, ScheduleEnabled BOOLEAN, ScheduleData TEXT, "
                               "PRIMARY KEY (LocalIP, Direction))",
                               "create rate limits table")) {
      return err;
    }
    for (Direction d : {Direction::kUpload, Direction::kDownload}) {
      auto [limit, err] = ReadOldLimit(tx, d);
      if (err) return err;
      // The empty LocalIP marks the global limit; the old keys held no interface, so each
      // direction produces one such row.
      auto r = tx.Exec(kInsertRateLimit, "", static_cast<int>(d), limit->Enabled(), limit->BitsPerSec(),
                       limit->ScheduleEnabled(), ToBytes(MarshalRateLimitSchedule(limit->Schedule().get())));
      if (r.err) {
        return DBError(fmt::format("insert new {} rate limit", DirectionName(d)), r.err,
                       errors::kCodeAddColumn);
      }
    }
    // Eight keys: the rate, its enabled flag, the schedule flag and the schedule, for two
    // directions. Deleting a key that has no row changes nothing and is not an error.
    for (const char* key : {"download_rate_limit", "upload_rate_limit", "download_rate_limit_enabled",
                            "upload_rate_limit_enabled", "download_rate_limit_schedule_enabled",
                            "upload_rate_limit_schedule_enabled", "download_rate_limit_schedule",
                            "upload_rate_limit_schedule"}) {
      if (auto r = tx.Exec("DELETE FROM Settings WHERE Key=?", key); r.err) {
        return DBError(fmt::format("failed to delete key {} from settings table", key), r.err,
                       errors::kCodeInsert);
      }
    }
    return nullptr;
  }

  logging::Logger& logger_;
};

}  // namespace

errors::Result<std::shared_ptr<Storage>> Storage::NewStorage(storage::Manager* storageManager,
                                                             std::shared_ptr<logging::Logger> logger) {
  const auto v =
      storage::VersionTable::For("settings", "SettingsVersion", kSettingsVersion,
                                 "settings table has already been updated past the desired version");
  // Kept in a local because the steps point back to it and to v while Migrate runs them.
  MigrationSteps migrations(*logger);
  // A failed migration returns its error and no Storage, so nobody can load from tables in an
  // older layout.
  if (auto err = storage::Migrate(*storageManager, *logger, v, migrations.Steps(v))) return err;
  // The logger may be moved only now, as the migrations above still used it through a reference.
  return std::make_shared<Storage>(storageManager, std::move(logger));
}

namespace {

// Runs a read in the caller's thread or a write through the job queue; fn fills what it reads.
template <class Fn>
errors::ErrorPtr Read(storage::Manager* m, Fn fn) {
  // The callback is captured by reference and usually writes into the caller's locals; its error
  // is wrapped as the job's result and comes back from this call.
  return m->AsyncJob([&](Tx& tx) -> WorkResult { return {fn(tx)}; });
}

template <class Fn>
errors::ErrorPtr Write(storage::Manager* m, Fn fn) {
  // Blocks until the queued job has run, which keeps the captured references valid, and hands back
  // either the callback's error or the queue's own refusal.
  return m->QueueAndWait([&](Tx& tx) -> WorkResult { return {fn(tx)}; });
}

// Saves one setting as a single job, replacing the row if it exists. Errors from the statement get
// the insert code, while a refusal by the queue passes through as it is.
errors::ErrorPtr WriteKey(storage::Manager* m, std::string_view key, storage::Value value) {
  return Write(m, [&](Tx& tx) -> errors::ErrorPtr {
    if (auto r = tx.Exec(kReplaceValue, key, value); r.err) {
      return DBError("insert failed", r.err, errors::kCodeInsert);
    }
    return nullptr;
  });
}

// The stored text of key, or nullopt when it has no row.
errors::Result<std::optional<std::string>> LoadKey(storage::Manager* m, std::string_view key) {
  // Filled by the callback only when a row exists, so nullopt after a successful read means that
  // the key is absent, while an empty string is a stored value.
  std::optional<std::string> out;
  auto err = Read(m, [&](Tx& tx) -> errors::ErrorPtr {
    Stored s = ReadKey(tx, key);
    if (s.err) return DBError("scan failed", s.err, errors::kCodeQuery);
    if (s.value) out = Text(*s.value);
    return nullptr;
  });
  if (err) return err;
  return out;
}

errors::Result<bool> LoadBool(storage::Manager* m, std::string_view key) {
  auto [text, err] = LoadKey(m, key);
  if (err) return err;
  // No row means off, which is how a fresh database starts with these switches false.
  if (!text) return false;
  bool v = false;
  if (auto f = ParseBool(*text, v)) {
    // A damaged value is reported and not replaced by false, so the load fails with the offending
    // text in its message.
    return DBError(fmt::format("saved value ({}) is not a valid boolean", *text), f, errors::kCodeQuery);
  }
  return v;
}

// Returns 1 if the key has no row. Stored text must be plain decimal digits within 32 bits, which
// CheckFIFOCount ensures on the saving side.
errors::Result<uint64_t> LoadCount(storage::Manager* m, std::string_view key) {
  auto [text, err] = LoadKey(m, key);
  if (err) return err;
  if (!text) return kDefaultFIFOCount;
  uint64_t v = 0;
  if (auto f = ParseUint32(*text, v)) {
    return DBError(fmt::format("saved value ({}) is not a uint", *text), f, errors::kCodeQuery);
  }
  return v;
}

// A count the loader could not read back would fail every later start.
errors::ErrorPtr CheckFIFOCount(uint64_t count) {
  // The limit itself is allowed: 4294967295 passes and 4294967296 is refused, in line with what
  // ParseUint32 accepts.
  if (count <= kMaxFIFOCount) return nullptr;
  return errors::New(fmt::format("FIFO mode active count {} is out of range (0 to {})", count, kMaxFIFOCount),
                     errors::kCodeInvalidInput);
}

}  // namespace

// Returns the limits of one direction by interface id. The primary key allows an id just once per
// direction, so no row overwrites another in the map.
errors::Result<RateLimitMap> Storage::LoadRateLimits(Direction direction) const {
  RateLimitMap out;
  auto err = Read(storageManager_, [&](Tx& tx) -> errors::ErrorPtr {
    auto rows = tx.Query(
        "SELECT LocalIP, Enabled, Speed, ScheduleEnabled, ScheduleData FROM RateLimits WHERE Direction=?",
        static_cast<int>(direction));
    if (auto f = rows.Err()) return DBError("failed to query rate limits", f, errors::kCodeQuery);
    while (rows.Next()) {
      std::string id;
      bool enabled = false;
      double speed = 0;
      bool scheduleEnabled = false;
      Bytes data;
      if (auto f = rows.Scan(id, enabled, speed, scheduleEnabled, data)) {
        return DBError("failed to scan rate limit row", f, errors::kCodeQuery);
      }
      // One schedule that cannot be decoded fails the whole load, and the limits already collected
      // are discarded with it.
      auto [schedule, serr] = UnmarshalRateLimitSchedule(Text(data));
      if (serr) return DBError("failed to unmarshal rate limit schedule", serr, errors::kCodeQuery);
      // The first argument leaves the limit inactive: that state is not stored and has to be
      // worked out again after a start.
      out[id] = NewRateLimit(false, speed, enabled, scheduleEnabled, schedule);
    }
    // Next returns false both at the end of the rows and when reading breaks off, so without this
    // second check a partial result could pass as complete.
    if (auto f = rows.Err()) return DBError("failed to query rate limits", f, errors::kCodeQuery);
    return nullptr;
  });
  if (err) return err;
  return out;
}

errors::ErrorPtr Storage::SaveRateLimits(Direction direction, const RateLimitMap& rateLimits) const {
  // Returns before the queue is involved, so saving an empty map succeeds even when the database
  // takes no more writes.
  if (rateLimits.empty()) return nullptr;
  // The whole map is checked before the job is queued, so a null limit in the last entry keeps the
  // earlier ones from being written too. It also makes the dereferences below valid.
  for (const auto& [id, limit] : rateLimits) {
    if (limit == nullptr) return errors::New("RateLimit cannot be nil", errors::kCodeNilValue);
  }
  // One job writes all the given limits, and the first failing row ends it with that error. Rows
  // of ids that are not in the map are left alone.
  return Write(storageManager_, [&](Tx& tx) -> errors::ErrorPtr {
    for (const auto& [id, limit] : rateLimits) {
      auto r =
          tx.Exec(kReplaceRateLimit, id, static_cast<int>(direction), limit->Enabled(), limit->BitsPerSec(),
                  limit->ScheduleEnabled(), ToBytes(MarshalRateLimitSchedule(limit->Schedule().get())));
      if (r.err) return DBError("replace rate limit", r.err, errors::kCodeInsert);
    }
    return nullptr;
  });
}

errors::ErrorPtr Storage::SaveMulticonnectEnabled(bool multiconnectEnabled) const {
  // Stored as a word and not as a number; ParseBool reads back both spellings used here.
  return WriteKey(storageManager_, kMulticonnectEnabledKey,
                  std::string(multiconnectEnabled ? "true" : "false"));
}

errors::Result<bool> Storage::LoadMulticonnectEnabled() const {
  return LoadBool(storageManager_, kMulticonnectEnabledKey);
}

// The whole map goes into one row as JSON, so a save replaces every switch at once; callers must
// pass the complete map, not just the changes. One enabled interface aa:bb is stored as
// {"aa:bb":true}.
errors::ErrorPtr Storage::SaveMulticonnectEnabledIfaces(
    const std::map<std::string, bool>& enabledIfaces) const {
  nlohmann::json obj = nlohmann::json::object();  // keys come out sorted
  for (const auto& [id, on] : enabledIfaces) obj[id] = on;
  // The -1 gives a single line without indentation. With the replace handler, an id that is not
  // valid UTF-8 gets replacement characters, where the default handler would throw out of this
  // method.
  const std::string text = obj.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return WriteKey(storageManager_, kMulticonnectIfacesKey, text);
}

// Accepts a missing row or a JSON null as an empty map and skips members that are null. Any other
// value that is not an object of booleans fails the load as a whole.
errors::Result<std::map<std::string, bool>> Storage::LoadMulticonnectEnabledIfaces() const {
  auto [text, err] = LoadKey(storageManager_, kMulticonnectIfacesKey);
  if (err) return err;
  std::map<std::string, bool> out;
  if (!text) return out;
  auto fail = [](const std::string& why) {
    return DBError("failed to unmarshal json map", base::NewFailure(why), errors::kCodeQuery);
  };
  // Blank text is caught before the parser so that it gets a message of its own.
  if (text->find_first_not_of(" \t\r\n") == std::string::npos) return fail("unexpected end of JSON input");
  nlohmann::json obj;
  // The parser reports bad text by throwing; the exception is turned into an error result here
  // because callers check only for those.
  try {
    obj = nlohmann::json::parse(*text);
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
  if (obj.is_null()) return out;
  if (!obj.is_object()) return fail("json: cannot unmarshal " + std::string(obj.type_name()) + " into a map");
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (it->is_null()) continue;
    if (!it->is_boolean())
      return fail("json: cannot unmarshal " + std::string(it->type_name()) + " into bool");
    out[it.key()] = it->get<bool>();
  }
  return out;
}

errors::ErrorPtr Storage::SaveDiskWriteCalibrationMode(DiskWriteCalibrationMode mode) const {
  // Saved as a number, which the loader parses as decimal digits after reading the column as text.
  return WriteKey(storageManager_, kWriteCalibrationModeKey, static_cast<int64_t>(mode));
}

errors::Result<DiskWriteCalibrationMode> Storage::LoadDiskWriteCalibrationMode() const {
  auto [text, err] = LoadKey(storageManager_, kWriteCalibrationModeKey);
  if (err) return err;
  if (!text) return kDiskWriteCalibrationManual;
  uint64_t v = 0;
  if (auto f = ParseUint32(*text, v)) return DBError("scan failed", f, errors::kCodeQuery);
  // A number that names no known mode is treated as manual, so it does not stop the settings from
  // loading; text that is not a number still does.
  return v == kDiskWriteCalibrationAutomatic ? kDiskWriteCalibrationAutomatic : kDiskWriteCalibrationManual;
}

// DiskID is the primary key, so saving again for the same disk replaces its mode and keeps one row
// per disk.
errors::ErrorPtr Storage::SaveDiskWriteMode(const std::string& diskID, DiskWriteMode mode) const {
  return Write(storageManager_, [&](Tx& tx) -> errors::ErrorPtr {
    if (auto r = tx.Exec("REPLACE INTO DiskWriteModes (DiskID, WriteMode) VALUES (?, ?)", diskID, mode);
        r.err) {
      return DBError("insert failed", r.err, errors::kCodeInsert);
    }
    return nullptr;
  });
}

errors::Result<std::map<std::string, DiskWriteMode>> Storage::LoadDiskWriteModes() const {
  std::map<std::string, DiskWriteMode> out;
  auto err = Read(storageManager_, [&](Tx& tx) -> errors::ErrorPtr {
    auto rows = tx.Query("SELECT DiskID, WriteMode FROM DiskWriteModes");
    if (auto f = rows.Err()) return DBError("failed to query disk write modes", f, errors::kCodeQuery);
    while (rows.Next()) {
      std::string id;
      // Read in 64 bits so that the check below sees the number as stored. Narrowed straight away,
      // 4294967296 would turn into 0 and pass for a valid mode.
      int64_t mode = 0;
      if (auto f = rows.Scan(id, mode))
        return DBError("failed to scan disk write modes row", f, errors::kCodeQuery);
      if (mode < 0 || mode > std::numeric_limits<uint32_t>::max()) {
        return DBError("failed to scan disk write modes row",
                       base::NewFailure(fmt::format("converting {} to a uint32: value out of range", mode)),
                       errors::kCodeQuery);
      }
      // Only the 32-bit range was checked, so the map can hold a number that matches none of the
      // named modes.
      out[id] = static_cast<DiskWriteMode>(mode);
    }
    // Tells a broken read from the normal end of the rows, since both end the loop.
    if (auto f = rows.Err()) return DBError("failed to query disk write modes", f, errors::kCodeQuery);
    return nullptr;
  });
  if (err) return err;
  return out;
}

errors::ErrorPtr Storage::SaveFIFOModeEnabled(bool fifoModeEnabled) const {
  return WriteKey(storageManager_, kFIFOModeEnabledKey, std::string(fifoModeEnabled ? "true" : "false"));
}

errors::Result<bool> Storage::LoadFIFOModeEnabled() const {
  return LoadBool(storageManager_, kFIFOModeEnabledKey);
}

errors::ErrorPtr Storage::SaveFIFOModeActiveDownloadCount(uint64_t count) const {
  // Refused before anything is queued, so the previously stored count stays in place.
  if (auto err = CheckFIFOCount(count)) return err;
  return WriteKey(storageManager_, kFIFODownloadCountKey, std::to_string(count));
}

errors::Result<uint64_t> Storage::LoadFIFOModeActiveDownloadCount() const {
  return LoadCount(storageManager_, kFIFODownloadCountKey);
}

errors::ErrorPtr Storage::SaveFIFOModeActiveUploadCount(uint64_t count) const {
  // Same bound as for downloads, because both counts are read back through LoadCount.
  if (auto err = CheckFIFOCount(count)) return err;
  return WriteKey(storageManager_, kFIFOUploadCountKey, std::to_string(count));
}

errors::Result<uint64_t> Storage::LoadFIFOModeActiveUploadCount() const {
  return LoadCount(storageManager_, kFIFOUploadCountKey);
}

// Written as four raw bytes and not as digits, unlike the FIFO counts, so the row must be read
// with LoadWorkerCount and not through ParseUint32. Every 32-bit value is allowed, including 0.
errors::ErrorPtr Storage::SaveWorkerCount(uint32_t x) const {
  return WriteKey(storageManager_, kWorkerCountKey, Encode32(x));
}

// A failed read is an error, but a value with fewer than four bytes only logs a warning and gives
// 8, so a damaged row does not stop the settings from loading.
errors::Result<uint32_t> Storage::LoadWorkerCount() const {
  auto [text, err] = LoadKey(storageManager_, kWorkerCountKey);
  if (err) return err;
  // Migration 4 always writes it; a missing or short value falls back to that default.
  if (!text || text->size() < 4) {
    logger_->Warning(fmt::format("stored worker count is missing or short; using {}", kDefaultWorkerCount));
    return kDefaultWorkerCount;
  }
  // Unsigned bytes are needed for the widening below: as a signed char, a byte such as 0xFF would
  // become negative and fill the higher bits with ones. The bytes 00 00 01 00 give 256, and bytes
  // after the fourth are ignored.
  const auto* b = reinterpret_cast<const unsigned char*>(text->data());
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
         static_cast<uint32_t>(b[2]) << 8 | static_cast<uint32_t>(b[3]);
}

}  // namespace vusk::settings
