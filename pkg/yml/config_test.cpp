#include "pkg/yml/config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "test/temp_dir.h"

namespace vusk::yml {
namespace {

// One provisioning file in a scratch folder of its own.
class TempFile {
 public:
  explicit TempFile(const std::string& text) : path_(dir_.Write("provision.yml", text)) {}
  const std::string& path() const { return path_; }

 private:
  test::TempDir dir_;
  std::string path_;
};

Config MustParse(const std::string& text) {
  TempFile f(text);
  auto [cfg, err] = ParseConfig(f.path());
  EXPECT_EQ(err, nullptr) << (err ? err->Message() : "");
  return cfg;
}

TEST(ParseConfig, ReadsEveryPartOfAFullFile) {
  Config cfg = MustParse(R"(
auth:
  email: admin@example.com
  password: "s3cret"
Auth:
  api_key: ignored
unknown_top: 1
settings:
  global_upload_rate_limit:
    enabled: yes
    rate_limit_bps: 1.5e6
    schedule_enabled: on
    schedule:
      mon: {enabled: true, start: "9:00", end: "17:30"}
  global_download_rate_limit:
    enabled: false
    rate_limit_bps: 1000000
  interface_download_rate_limits:
    "aa:bb:cc:dd:ee:ff":
      enabled: Y
      rate_limit_bps: 0x10
  fifo_mode:
    enabled: true
    active_download_count: 3
    active_upload_count: 18446744073709551615
  disk_write_mode:
    calibration_mode: 1
    manual_write_modes:
      16777220: 1
      "42": 0
portal_download_automations:
  - name: pd
    portal_subdomain: acme
    destination_folder: /dl
    create_package_folder: true
    effective_time: "2024-01-02T03:04:05Z"
    priority: -3
all_portals_download_automations:
  - name: ap
    team_id: t1
    create_portal_subfolder: true
    enabled: false
portal_upload_automations:
  - name: pu
    portal_password: 1234
    timeout: 5
    blacklist: ["*.tmp", ~, "b"]
team_upload_automations:
  - name: tu
    teamspace_id: ts
    recipient_emails: [zed@x.com, Amy@x.com, bob@x.com]
    delete_after: 7
    download_limit: 0
    unlimited_storage: off
    tag: {name: urgent}
portal_stream_automations:
  - name: ps
    whitelist: ["*.mov"]
team_stream_automations:
  - name: ts
    recipient_emails: [zed@x.com, amy@x.com]
    tag: {id: t-1, name: n}
)");
  ASSERT_TRUE(cfg.Auth);
  EXPECT_EQ(cfg.Auth->Email, "admin@example.com");
  EXPECT_EQ(cfg.Auth->Password, "s3cret");
  EXPECT_EQ(cfg.Auth->APIKey, "");  // "Auth" is another key

  ASSERT_TRUE(cfg.Settings);
  const Settings& s = *cfg.Settings;
  ASSERT_TRUE(s.GlobalUploadRateLimit);
  EXPECT_TRUE(s.GlobalUploadRateLimit->Enabled);
  EXPECT_TRUE(s.GlobalUploadRateLimit->ScheduleEnabled);
  EXPECT_DOUBLE_EQ(s.GlobalUploadRateLimit->RateLimitBps, 1.5e6);
  ASSERT_TRUE(s.GlobalUploadRateLimit->Schedule);
  const RateLimitSchedule& sched = *s.GlobalUploadRateLimit->Schedule;
  ASSERT_TRUE(sched.Mon);
  EXPECT_EQ(*sched.Mon, (RateLimitScheduleDay{true, "17:30", "9:00"}));
  EXPECT_FALSE(sched.Tue || sched.Wed || sched.Thu || sched.Fri || sched.Sat || sched.Sun);
  ASSERT_TRUE(s.GlobalDownloadRateLimit);
  EXPECT_FALSE(s.GlobalDownloadRateLimit->Schedule);
  EXPECT_DOUBLE_EQ(s.GlobalDownloadRateLimit->RateLimitBps, 1e6);
  EXPECT_TRUE(s.InterfaceUploadRateLimits.empty());
  ASSERT_EQ(s.InterfaceDownloadRateLimits.count("aa:bb:cc:dd:ee:ff"), 1u);
  EXPECT_TRUE(s.InterfaceDownloadRateLimits.at("aa:bb:cc:dd:ee:ff").Enabled);
  EXPECT_DOUBLE_EQ(s.InterfaceDownloadRateLimits.at("aa:bb:cc:dd:ee:ff").RateLimitBps, 16);
  ASSERT_TRUE(s.FIFOMode);
  EXPECT_EQ(*s.FIFOMode, (FIFOMode{true, 3, 18446744073709551615ull}));
  ASSERT_TRUE(s.DiskWriteMode);
  EXPECT_EQ(s.DiskWriteMode->CalibrationMode, 1u);
  EXPECT_EQ(s.DiskWriteMode->ManualWriteModes, (std::map<std::string, uint32_t>{{"16777220", 1}, {"42", 0}}));

  ASSERT_EQ(cfg.PortalDownloadAutomations.size(), 1u);
  const auto& pd = cfg.PortalDownloadAutomations[0];
  EXPECT_EQ(pd.EffectiveTime, "2024-01-02T03:04:05Z");
  EXPECT_TRUE(pd.CreatePackageFolder);
  EXPECT_FALSE(pd.Enabled.has_value());  // left out: the applier takes it as on
  EXPECT_EQ(pd.Priority, -3);
  ASSERT_EQ(cfg.AllPortalsDownloadAutomations.size(), 1u);
  EXPECT_EQ(cfg.AllPortalsDownloadAutomations[0].Enabled, std::optional<bool>(false));
  EXPECT_TRUE(cfg.AllPortalsDownloadAutomations[0].CreatePortalSubfolder);

  ASSERT_EQ(cfg.PortalUploadAutomations.size(), 1u);
  const auto& pu = cfg.PortalUploadAutomations[0];
  EXPECT_EQ(pu.PortalPassword, std::optional<std::string>("1234"));  // a number reads as text
  EXPECT_EQ(pu.Timeout, 5);
  EXPECT_EQ(pu.Blacklist, (std::vector<std::string>{"*.tmp", "", "b"}));
  EXPECT_FALSE(pu.DeleteFilesAfterUpload || pu.SendLooseFiles || pu.Message || pu.PackageNameSuffix);

  ASSERT_EQ(cfg.TeamUploadAutomations.size(), 1u);
  const auto& tu = cfg.TeamUploadAutomations[0];
  EXPECT_EQ(tu.RecipientEmails, (std::vector<std::string>{"Amy@x.com", "bob@x.com", "zed@x.com"}));
  EXPECT_EQ(tu.TeamspaceID, std::optional<std::string>("ts"));
  EXPECT_EQ(tu.DeleteAfter, std::optional<int64_t>(7));
  EXPECT_EQ(tu.DownloadLimit, std::optional<int64_t>(0));
  EXPECT_EQ(tu.UnlimitedStorage, std::optional<bool>(false));
  ASSERT_TRUE(tu.Tag);
  EXPECT_EQ(*tu.Tag, (TagPartial{std::nullopt, "urgent"}));

  ASSERT_EQ(cfg.PortalStreamAutomations.size(), 1u);
  EXPECT_EQ(cfg.PortalStreamAutomations[0].Whitelist, std::vector<std::string>{"*.mov"});
  ASSERT_EQ(cfg.TeamStreamAutomations.size(), 1u);
  // Stream recipients keep the file's order.
  EXPECT_EQ(cfg.TeamStreamAutomations[0].RecipientEmails,
            (std::vector<std::string>{"zed@x.com", "amy@x.com"}));
  EXPECT_EQ(cfg.TeamStreamAutomations[0].TeamspaceID, "");
}

TEST(ParseConfig, RecipientOrderDoesNotMatterForTeamUploads) {
  Config a = MustParse("team_upload_automations:\n  - {name: x, recipient_emails: [b@x, a@x, c@x]}\n");
  Config b = MustParse("team_upload_automations:\n  - {name: x, recipient_emails: [c@x, b@x, a@x]}\n");
  EXPECT_EQ(a, b);
  Config c = MustParse("team_stream_automations:\n  - {name: x, recipient_emails: [b@x, a@x]}\n");
  Config d = MustParse("team_stream_automations:\n  - {name: x, recipient_emails: [a@x, b@x]}\n");
  EXPECT_NE(c, d);
}

TEST(ParseConfig, EmptyAndNearlyEmptyFiles) {
  struct Case {
    const char* name;
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"zero bytes", "", false},
      {"only comments", "# nothing here\n\n", false},
      {"document marker", "---\n", true},
      {"document marker with end", "---\n...\n", true},
      {"null settings", "settings:\n", true},
      {"empty mapping", "{}\n", true},
      {"later documents are not read", "settings: {}\n---\nbroken: [\n", true},
  };
  for (const auto& c : cases) {
    TempFile f(c.text);
    auto [cfg, err] = ParseConfig(f.path());
    if (!c.ok) {
      ASSERT_NE(err, nullptr) << c.name;
      EXPECT_EQ(err->Message(), "failed to decode config file " + f.path() + ": EOF\n") << c.name;
      EXPECT_EQ(err->Code(), errors::kCodeStartup);
      continue;
    }
    EXPECT_EQ(err, nullptr) << c.name << ": " << (err ? err->Message() : "");
    EXPECT_FALSE(cfg.Auth) << c.name;
    EXPECT_TRUE(cfg.PortalDownloadAutomations.empty() && cfg.TeamStreamAutomations.empty()) << c.name;
  }
  EXPECT_FALSE(MustParse("settings:\n").Settings);
  EXPECT_TRUE(MustParse("settings: {}\n").Settings);
}

TEST(ParseConfig, WrongKindsFailTheWholeFile) {
  const char* cases[] = {
      "settings:\n  fifo_mode:\n    active_upload_count: -1\n",
      "settings:\n  disk_write_mode:\n    calibration_mode: 4294967296\n",
      "settings:\n  fifo_mode:\n    active_download_count: \"5\"\n",
      "settings:\n  fifo_mode:\n    enabled: maybe\n",
      "settings:\n  global_upload_rate_limit:\n    rate_limit_bps: fast\n",
      "settings:\n  global_upload_rate_limit:\n    rate_limit_bps: 1.2.3\n",
      "settings: [1, 2]\n",
      "settings:\n  interface_upload_rate_limits: [a]\n",
      "portal_download_automations:\n  - name: x\n    priority: high\n",
      "portal_download_automations:\n  - name: x\n    priority: 2147483648\n",
      "portal_download_automations: {name: x}\n",
      "portal_upload_automations:\n  - blacklist: \"*.tmp\"\n",
      "auth:\n  email: [a, b]\n",
      "just a scalar\n",
      "auth: {email: \"unterminated\n",
      "settings:\n  global_upload_rate_limit:\n    schedule:\n      mon: off\n",
  };
  for (const char* text : cases) {
    TempFile f(text);
    auto [cfg, err] = ParseConfig(f.path());
    ASSERT_NE(err, nullptr) << text;
    const std::string prefix = "failed to decode config file " + f.path() + ": ";
    EXPECT_EQ(err->Message().rfind(prefix, 0), 0u) << err->Message();
    EXPECT_GT(err->Message().size(), prefix.size() + 1) << "the reader's cause is kept";
    EXPECT_EQ(err->Message().back(), '\n');
  }
}

// Timeouts and expirations are lengths of time: a negative one fails the file, zero is a length.
TEST(ParseConfig, NegativeSpansFailTheWholeFile) {
  struct Case {
    const char* text;
    const char* path;
  };
  const Case cases[] = {
      {"portal_upload_automations:\n  - timeout: -1\n", "portal_upload_automations[0].timeout"},
      {"team_upload_automations:\n  - timeout: 5\n    delete_after: -2\n",
       "team_upload_automations[0].delete_after"},
      {"portal_stream_automations:\n  - timeout: -0x10\n", "portal_stream_automations[0].timeout"},
      {"team_stream_automations:\n  - {}\n  - delete_after: -1\n", "team_stream_automations[1].delete_after"},
  };
  for (const auto& c : cases) {
    TempFile f(c.text);
    auto [cfg, err] = ParseConfig(f.path());
    ASSERT_NE(err, nullptr) << c.text;
    EXPECT_NE(err->Message().find(std::string("(not below 0) into ") + c.path), std::string::npos)
        << err->Message();
  }
  Config cfg = MustParse("team_stream_automations:\n  - {timeout: 0, delete_after: 0}\n");
  EXPECT_EQ(cfg.TeamStreamAutomations.at(0).DeleteAfter, std::optional<int64_t>(0));
}

TEST(ParseConfig, NumberForms) {
  Config cfg = MustParse(
      "settings:\n  global_upload_rate_limit: {rate_limit_bps: .inf}\n"
      "  global_download_rate_limit: {rate_limit_bps: -2.5}\n"
      "  fifo_mode: {active_download_count: 1_000, active_upload_count: +7}\n"
      "portal_download_automations:\n  - {priority: -2147483648}\n");
  EXPECT_TRUE(std::isinf(cfg.Settings->GlobalUploadRateLimit->RateLimitBps));
  EXPECT_DOUBLE_EQ(cfg.Settings->GlobalDownloadRateLimit->RateLimitBps, -2.5);
  EXPECT_EQ(cfg.Settings->FIFOMode->ActiveDownloadCount, 1000u);
  EXPECT_EQ(cfg.Settings->FIFOMode->ActiveUploadCount, 7u);
  EXPECT_EQ(cfg.PortalDownloadAutomations[0].Priority, INT32_MIN);
}

TEST(ParseConfig, MissingFileGivesTheOpenFailure) {
  auto [cfg, err] = ParseConfig("/nonexistent/vusk/provision.yml");
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Message(), "open /nonexistent/vusk/provision.yml: no such file or directory");
}

}  // namespace
}  // namespace vusk::yml
