#include "pkg/settings/storage.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "pkg/settings/settings.h"
#include "pkg/storage/testing.h"

namespace vusk::settings {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes DoubleBytes(double d) {
  uint64_t bits = std::bit_cast<uint64_t>(d);
  Bytes b(8);
  for (int i = 7; i >= 0; --i, bits >>= 8) b[i] = static_cast<uint8_t>(bits);
  return b;
}

Bytes ToBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

class SettingsStorage : public ::testing::Test {
 public:
  std::unique_ptr<storage::testing::TestDatabase> db_ = std::make_unique<storage::testing::TestDatabase>();
  storage::testing::TestDatabase& db() { return *db_; }
  // Starts over on a new empty database.
  void Reset() {
    db_.reset();
    db_ = std::make_unique<storage::testing::TestDatabase>();
  }

  void Exec(const std::string& sql) { ASSERT_EQ(db().db->Exec(sql).err, nullptr) << sql; }
  template <class V>
  void PutKey(const std::string& key, V value) {
    ASSERT_EQ(db().db->Exec("REPLACE INTO Settings (Key, Value) VALUES (?, ?)", key, value).err, nullptr)
        << key;
  }
  // A database as an older agent left it at `version`, with the Settings table only.
  void OldDatabase(int version) {
    Exec("CREATE TABLE SettingsVersion (Number int)");
    Exec("CREATE TABLE Settings (Key TEXT PRIMARY KEY, Value TEXT)");
    Exec("INSERT INTO SettingsVersion (Number) VALUES (" + std::to_string(version) + ")");
  }

  std::shared_ptr<Storage> Open() {
    auto [s, err] = Storage::NewStorage(db().manager.get(), db().logger);
    EXPECT_EQ(err, nullptr) << base::Message(err);
    return s;
  }

  std::vector<int64_t> Versions() {
    std::vector<int64_t> out;
    auto rows = db().db->Query("SELECT Number FROM SettingsVersion");
    while (rows.Next()) {
      int64_t v = 0;
      EXPECT_EQ(rows.Scan(v), nullptr);
      out.push_back(v);
    }
    return out;
  }

  // Queries outside a transaction hold the connection until their rows are gone: read and drop.
  std::optional<Bytes> Raw(const std::string& key) {
    auto rows = db().db->Query("SELECT Value FROM Settings WHERE Key=?", key);
    if (!rows.Next()) return std::nullopt;
    Bytes b;
    EXPECT_EQ(rows.Scan(b), nullptr);
    return b;
  }
  bool Exists(const std::string& name) {
    auto rows = db().db->Query("SELECT name FROM sqlite_master WHERE name=?", name);
    return rows.Next();
  }

  bool HasKey(const std::string& key) {
    int64_t n = 0;
    auto rows = db().db->Query("SELECT COUNT(*) FROM Settings WHERE Key=?", key);
    rows.Next();
    EXPECT_EQ(rows.Scan(n), nullptr);
    return n > 0;
  }

  struct Row {
    bool enabled = false;
    double speed = 0;
    bool scheduleEnabled = false;
    std::string data;
  };
  std::optional<Row> RateLimitRow(const std::string& id, int direction) {
    auto rows = db().db->Query(
        "SELECT Enabled, Speed, ScheduleEnabled, ScheduleData FROM RateLimits WHERE LocalIP=? AND "
        "Direction=?",
        id, direction);
    if (!rows.Next()) return std::nullopt;
    Row r;
    Bytes data;
    EXPECT_EQ(rows.Scan(r.enabled, r.speed, r.scheduleEnabled, data), nullptr);
    r.data.assign(data.begin(), data.end());
    return r;
  }
};

TEST_F(SettingsStorage, NewDatabaseEndsAtVersionSeven) {
  auto s = Open();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Versions(), std::vector<int64_t>{7});
  for (const char* name :
       {"SettingsVersion", "Settings", "RateLimits", "DiskWriteModes", "ix_RateLimits_Direction"}) {
    EXPECT_TRUE(Exists(name)) << name;
  }
  EXPECT_EQ(Raw("worker_count"), (Bytes{0, 0, 0, 8}));

  const std::string defaultSchedule = MarshalRateLimitSchedule(DefaultRateLimitSchedule().get());
  for (int direction : {0, 1}) {
    auto row = RateLimitRow("", direction);
    ASSERT_TRUE(row) << direction;
    EXPECT_FALSE(row->enabled);
    EXPECT_EQ(row->speed, 0);
    EXPECT_FALSE(row->scheduleEnabled);
    EXPECT_EQ(row->data, defaultSchedule);
  }
  EXPECT_TRUE(
      db().logger->Contains(logging::Level::kInfo, "Migrating settings database from version 0 to 1"));
  EXPECT_TRUE(
      db().logger->Contains(logging::Level::kInfo, "Migrating settings database from version 6 to 7"));

  // Opening again runs no step and leaves one version row.
  db().logger->Clear();
  ASSERT_NE(Open(), nullptr);
  EXPECT_EQ(Versions(), std::vector<int64_t>{7});
  EXPECT_FALSE(db().logger->Contains(logging::Level::kInfo, "Migrating"));
}

TEST_F(SettingsStorage, NewerDatabaseIsRefusedAndLeftAlone) {
  OldDatabase(8);
  auto [s, err] = Storage::NewStorage(db().manager.get(), db().logger);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), errors::kCodeSchemaNewer);
  EXPECT_EQ(
      err->Message(),
      "failed to init settings storage db: settings table has already been updated past the desired version");
  EXPECT_EQ(Versions(), std::vector<int64_t>{8});
  EXPECT_FALSE(Exists("RateLimits"));
}

TEST_F(SettingsStorage, FromVersionFourMovesTheOlderLimitsIntoTheTable) {
  OldDatabase(4);
  PutKey("worker_count", Bytes{0, 0, 0, 12});
  PutKey("upload_rate_limit", DoubleBytes(1000000));
  PutKey("upload_rate_limit_enabled", int64_t{1});
  PutKey("download_rate_limit_schedule_enabled", std::string("true"));
  RateLimitSchedule sched = *DefaultRateLimitSchedule();
  sched.Fri = RateLimitScheduleDay{true, "08:00", "12:00"};
  PutKey("download_rate_limit_schedule", ToBytes(MarshalRateLimitSchedule(&sched)));
  ASSERT_NE(Open(), nullptr);

  auto up = RateLimitRow("", 0);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->speed, 1000000);
  EXPECT_TRUE(up->enabled);
  EXPECT_FALSE(up->scheduleEnabled);
  EXPECT_EQ(up->data, MarshalRateLimitSchedule(DefaultRateLimitSchedule().get()));
  auto down = RateLimitRow("", 1);
  ASSERT_TRUE(down);
  EXPECT_EQ(down->speed, 0);
  EXPECT_FALSE(down->enabled);
  EXPECT_TRUE(down->scheduleEnabled);
  EXPECT_EQ(down->data, MarshalRateLimitSchedule(&sched));
  for (const char* key :
       {"download_rate_limit", "upload_rate_limit", "download_rate_limit_enabled",
        "upload_rate_limit_enabled", "download_rate_limit_schedule_enabled",
        "upload_rate_limit_schedule_enabled", "download_rate_limit_schedule", "upload_rate_limit_schedule"}) {
    EXPECT_FALSE(HasKey(key)) << key;
  }
  EXPECT_EQ(Versions(), std::vector<int64_t>{7});
  auto [settings, err] = Settings::New(Open());
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(settings->WorkerCount(), 12u);  // migration 4 already ran: the stored count stays
}

TEST_F(SettingsStorage, FromVersionOneConvertsOldSchedulesAndAddsEnabledFlags) {
  OldDatabase(1);
  PutKey("download_rate_limit", DoubleBytes(500000));
  PutKey("upload_rate_limit", DoubleBytes(0));
  PutKey("download_rate_limit_schedule",
         std::string(
             R"({"Mon":{"Enabled":true,"Start":540,"End":1020},"Tue":{"Enabled":false,"Start":0,"End":1440},)"
             R"("Wed":null,"Thu":null,"Fri":null,"Sat":null,"Sun":null})"));
  PutKey("upload_rate_limit_schedule", std::string("not json"));
  ASSERT_NE(Open(), nullptr);

  auto down = RateLimitRow("", 1);
  ASSERT_TRUE(down);
  EXPECT_TRUE(down->enabled);  // a rate above 0 was a limit in force
  EXPECT_EQ(down->speed, 500000);
  auto [sched, err] = UnmarshalRateLimitSchedule(down->data);
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(sched->Mon, (RateLimitScheduleDay{true, "09:00", "17:00"}));
  EXPECT_EQ(sched->Tue, (RateLimitScheduleDay{false, "00:00", "23:59"}));
  EXPECT_EQ(sched->Wed, (RateLimitScheduleDay{false, "09:00", "17:00"}));
  EXPECT_EQ(sched->Validate(), nullptr);

  auto up = RateLimitRow("", 0);
  ASSERT_TRUE(up);
  EXPECT_FALSE(up->enabled);
  // An unreadable old schedule becomes the default one instead of stopping the start.
  EXPECT_EQ(up->data, MarshalRateLimitSchedule(DefaultRateLimitSchedule().get()));
  EXPECT_TRUE(db().logger->Contains(logging::Level::kWarning, "upload_rate_limit_schedule"));
}

TEST_F(SettingsStorage, AFailingStepLeavesTheDatabaseAsItWas) {
  OldDatabase(4);
  PutKey("download_rate_limit_schedule", std::string("{broken"));
  auto [s, err] = Storage::NewStorage(db().manager.get(), db().logger);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), errors::kCodeInsert);
  EXPECT_EQ(
      err->Message().rfind("failed to init settings storage db: failed to migrate settings db to version 5: "
                           "failed to unmarshal rate limit schedule: ",
                           0),
      0u)
      << err->Message();
  EXPECT_EQ(Versions(), std::vector<int64_t>{4});
  EXPECT_TRUE(HasKey("download_rate_limit_schedule"));
  EXPECT_FALSE(Exists("RateLimits"));
}

TEST_F(SettingsStorage, StoredValuesThatDoNotLoad) {
  struct Case {
    const char* name;
    std::function<void(SettingsStorage&)> put;
    const char* want;  // null: New succeeds
    int64_t code;
  };
  const Case cases[] = {
      {"fifo count above 32 bits",
       [](SettingsStorage& t) { t.PutKey("fifo_mode_active_upload_count", std::string("4294967296")); },
       "saved value (4294967296) is not a uint: strconv.ParseUint: parsing \"4294967296\": value out of "
       "range",
       errors::kCodeQuery},
      {"fifo count not a number",
       [](SettingsStorage& t) { t.PutKey("fifo_mode_active_download_count", std::string("-1")); },
       "saved value (-1) is not a uint: strconv.ParseUint: parsing \"-1\": invalid syntax",
       errors::kCodeQuery},
      {"fifo switch not a boolean",
       [](SettingsStorage& t) { t.PutKey("fifo_mode_enabled", std::string("yes")); },
       "saved value (yes) is not a valid boolean: strconv.ParseBool: parsing \"yes\": invalid syntax",
       errors::kCodeQuery},
      {"multiconnect switch not a boolean",
       [](SettingsStorage& t) { t.PutKey("multiconnect_enabled", std::string("on")); },
       "saved value (on) is not a valid boolean: strconv.ParseBool: parsing \"on\": invalid syntax",
       errors::kCodeQuery},
      {"empty schedule data",
       [](SettingsStorage& t) { t.Exec("UPDATE RateLimits SET ScheduleData='' WHERE Direction=1"); },
       "failed to unmarshal rate limit schedule: unexpected end of JSON input", errors::kCodeQuery},
      {"interface switches not JSON",
       [](SettingsStorage& t) { t.PutKey("multiconnect_ifaces_enabled", std::string("{")); }, nullptr,
       errors::kCodeQuery},
      {"largest fifo count",
       [](SettingsStorage& t) { t.PutKey("fifo_mode_active_upload_count", std::string("4294967295")); },
       nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    auto s = Open();
    ASSERT_NE(s, nullptr);
    c.put(*this);
    auto [settings, err] = Settings::New(s);
    if (c.code == 0) {
      ASSERT_EQ(err, nullptr) << base::Message(err);
      EXPECT_EQ(settings->FIFOModeActiveUploadCount(), 4294967295u);
    } else {
      ASSERT_NE(err, nullptr);
      EXPECT_EQ(err->Code(), c.code);
      if (c.want != nullptr) {
        EXPECT_EQ(err->Message(), c.want);
      } else {
        EXPECT_EQ(err->Message().rfind("failed to unmarshal json map: ", 0), 0u) << err->Message();
      }
    }
  }
}

TEST_F(SettingsStorage, ReadingRulesOfSingleKeys) {
  auto s = Open();
  ASSERT_NE(s, nullptr);
  PutKey("write_calibration_mode", std::string("2"));
  EXPECT_EQ(s->LoadDiskWriteCalibrationMode().value, kDiskWriteCalibrationManual);
  ASSERT_EQ(s->SaveDiskWriteCalibrationMode(kDiskWriteCalibrationAutomatic), nullptr);
  EXPECT_EQ(s->LoadDiskWriteCalibrationMode().value, kDiskWriteCalibrationAutomatic);

  ASSERT_EQ(s->SaveWorkerCount(0x01020304), nullptr);
  EXPECT_EQ(Raw("worker_count"), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(s->LoadWorkerCount().value, 0x01020304u);
  PutKey("worker_count", Bytes{0, 9});
  EXPECT_EQ(s->LoadWorkerCount().value, 8u);  // a short value falls back to the default

  ASSERT_EQ(s->SaveMulticonnectEnabledIfaces({{"b", false}, {"a", true}}), nullptr);
  EXPECT_EQ(Raw("multiconnect_ifaces_enabled"), ToBytes(R"({"a":true,"b":false})"));

  // Reads fail once the queue has stopped; a write is refused with the queue's own error.
  ASSERT_EQ(db().manager->Stop(), nullptr);
  auto err = s->SaveFIFOModeEnabled(true);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), errors::kCodeManagerState);
  EXPECT_NE(s->LoadFIFOModeEnabled().err, nullptr);
}

}  // namespace
}  // namespace vusk::settings
