#include "pkg/disk/manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <mutex>

#include "pkg/logging/recording_logger.h"
#include "test/temp_dir.h"

namespace vusk::disk {
namespace {

namespace fs = std::filesystem;
using logging::Level;

struct NoSettings : SettingsManager {
  uint32_t WorkerCount() const override { return 4; }
};

// Mounts and device numbers as a test lays them out.
class FakePlatform : public Platform {
 public:
  struct Node {
    uint64_t dev = 0;
    uint64_t rdev = 0;
  };
  std::vector<Mount> mounts;
  std::map<std::string, Node> nodes;
  base::FailurePtr list_failure;
  uint64_t version = 0;  // a test changes it along with the mounts
  mutable std::atomic<int> listings = 0;
  std::string hanging;  // set before the manager starts
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  bool released = false;
  void Release() {
    {
      std::lock_guard lk(mu);
      released = true;
    }
    cv.notify_all();
  }

  base::Result<std::vector<Mount>> ListMounts() const override {
    ++listings;
    if (list_failure) return {{}, list_failure};
    return {mounts, nullptr};
  }
  uint64_t MountsVersion() const override { return version; }
  bool Stat(const std::string& path, uint64_t& dev, uint64_t& rdev) const override {
    if (path == hanging) {
      // A dead network mount: the call returns only once the test lets it.
      std::unique_lock lk(mu);
      cv.wait(lk, [&] { return released; });
      return false;
    }
    auto it = nodes.find(path);
    if (it == nodes.end()) return false;
    dev = it->second.dev;
    rdev = it->second.rdev;
    return true;
  }
};

class DiskManager : public ::testing::Test {
 protected:
  std::unique_ptr<Manager> Start(CalibrationSizes sizes = {}) {
    auto m = std::make_unique<Manager>(base::Background(), std::make_shared<NoSettings>(), logger_, platform_,
                                       sizes);
    m->WaitForStartupScan();
    return m;
  }

  std::shared_ptr<logging::RecordingLogger> logger_ = std::make_shared<logging::RecordingLogger>();
  std::shared_ptr<FakePlatform> platform_ = std::make_shared<FakePlatform>();
};

TEST_F(DiskManager, ScanLearnsDevicesAndNetworkVolumes) {
  platform_->mounts = {
      {"/dev/sda1", "/", "ext4"},             // node 8:1
      {"/dev/sda1", "/srv/bind", "ext4"},     // the same id: the later mount point labels it
      {"/dev/sdb1", "/boot/efi", "vfat"},     // a system place: left to lookups
      {"/dev/sdc1", "/data", "btrfs"},        // its files carry the file system's own number
      {"server:/export", "/mnt/nfs", "nfs"},  // no node: the mount point's device
      {"//host/share", "/mnt/smb", "smbfs"},  // not exactly a network type name
      {"tmpfs", "/run", "tmpfs"},             // a pseudo file system
      {"/dev/gone", "/mnt/gone", "ext4"},     // neither source nor mount point readable
  };
  platform_->nodes = {
      {"/dev/sda1", {5, 0x801}}, {"/dev/sdb1", {5, 0x811}}, {"/dev/sdc1", {5, 0x821}},
      {"/", {0x801, 0}},         {"/srv/bind", {0x801, 0}}, {"/boot/efi", {0x811, 0}},
      {"/data", {0x2f, 0}},      {"/mnt/nfs", {0x2a, 0}},   {"/mnt/smb", {0x2b, 0}},
      {"/run", {0x19, 0}},
  };
  auto m = Start();
  auto all = m->DiskStatuses();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all["2049"].Label, "/srv/bind");
  EXPECT_TRUE(all["2049"].RequiresWriteModeCalibration);
  EXPECT_EQ(all["2049"].CalibratedWriteMode, kDiskWriteModeParallel);
  EXPECT_EQ(all["42"].Label, "/mnt/nfs");
  // The id a path on the volume gives, not the device node's number.
  EXPECT_EQ(all["47"].Label, "/data");
  EXPECT_EQ(all.count("2081"), 0u);

  // A lookup finds what the scan skipped, without the type table.
  EXPECT_EQ(m->DiskStatus("2065").Label, "/boot/efi");
  EXPECT_EQ(m->DiskStatus("43").Label, "/mnt/smb");

  // An id that no mount gives: empty label, parallel, due, and remembered.
  disk::DiskStatus none = m->DiskStatus("999");
  EXPECT_EQ(none.Label, "");
  EXPECT_EQ(none.CalibratedWriteMode, kDiskWriteModeParallel);
  EXPECT_TRUE(none.RequiresWriteModeCalibration);
  EXPECT_EQ(m->DiskStatuses().count("999"), 1u);
}

TEST_F(DiskManager, StatusRequestsListTheMountsOnlyAfterAChange) {
  platform_->mounts = {{"/dev/sda1", "/", "ext4"}};
  platform_->nodes = {{"/dev/sda1", {5, 0x801}}, {"/", {0x801, 0}}};
  auto m = Start();
  const int afterScan = platform_->listings;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m->DiskStatus("99").Label, "");
  EXPECT_EQ(platform_->listings, afterScan);

  // A volume mounted later is found once the table has changed.
  platform_->mounts.push_back({"/dev/sdb1", "/mnt/usb", "vfat"});
  platform_->nodes["/mnt/usb"] = {99, 0};
  platform_->version = 1;
  EXPECT_EQ(m->DiskStatus("99").Label, "/mnt/usb");
  EXPECT_EQ(platform_->listings, afterScan + 1);
}

// A mount whose status never comes (a dead network mount) holds no caller beyond the bound, nor
// the disks it does not carry: those are labelled as ever.
TEST_F(DiskManager, AMountThatDoesNotAnswerHoldsNoCaller) {
  platform_->mounts = {{"/dev/sda1", "/", "ext4"}};
  platform_->nodes = {{"/dev/sda1", {5, 0x801}}, {"/", {0x801, 0}}, {"/mnt/usb", {99, 0}}};
  platform_->hanging = "/mnt/nfs";
  // The bound is far beyond what a mount that answers takes, even when the machine is loaded
  // (the asking thread may start late); each lookup waits it out for the dead one.
  auto m = std::make_unique<Manager>(base::Background(), std::make_shared<NoSettings>(), logger_, platform_,
                                     CalibrationSizes{}, std::chrono::seconds(3));
  m->WaitForStartupScan();
  // Mounted later: the dead one first, then one that answers.
  platform_->mounts.push_back({"server:/export", "/mnt/nfs", "nfs"});
  platform_->mounts.push_back({"/dev/sdb1", "/mnt/usb", "vfat"});
  platform_->version = 1;
  for (const char* id : {"99", "2049"}) {
    auto asked = std::async(std::launch::async, [&m, id] { return m->DiskStatus(id); });
    if (asked.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      platform_->Release();
      FAIL() << "disk " << id << ": held by the dead mount";
    }
    EXPECT_EQ(asked.get().Label, std::string(id) == "99" ? "/mnt/usb" : "/");
  }
  EXPECT_EQ(m->DiskStatuses().size(), 2u);
  platform_->Release();
  m.reset();  // joins the call that hung
}

TEST(DiskIDs, APathsDiskCarriesTheLabelOfItsMount) {
  test::TempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  auto [id, err] = PathDiskID(dir.Path());
  ASSERT_EQ(err, nullptr) << base::Message(err);
  auto logger = std::make_shared<logging::RecordingLogger>();
  Manager m(base::Background(), std::make_shared<NoSettings>(), logger);
  m.WaitForStartupScan();
  EXPECT_NE(m.DiskStatus(id).Label, "") << "disk " << id;
}

TEST_F(DiskManager, FlagsKnownDisksOnly) {
  auto m = Start();
  m->CacheDisk("1");
  m->FlagDisksForRecalibration({"7"});
  EXPECT_EQ(m->DiskStatuses().count("7"), 0u);
  m->FlagDiskForRecalibration("7");
  EXPECT_EQ(m->DiskStatuses().count("7"), 1u);
  EXPECT_EQ(m->DiskStatuses().size(), 2u);
}

TEST_F(DiskManager, ListingFailuresAreWarnings) {
  platform_->list_failure = base::NewFailure("boom");
  auto m = Start();
  EXPECT_TRUE(m->DiskStatuses().empty());
  EXPECT_EQ(m->DiskStatus("5").Label, "");
  EXPECT_EQ(logger_->Messages(Level::kWarning),
            (std::vector<std::string>{
                "failed to scan disk partition info: failed to list partitions: boom",
                "failed to list partitions to detect disk label: failed to list partitions: boom"}));
}

TEST(DiskWriteMode, FollowsTheRatio) {
  struct Case {
    double parallel, serial;
    DiskWriteMode mode;
  } cases[] = {
      {79, 100, kDiskWriteModeSerial},    {80, 100, kDiskWriteModeParallel},
      {200, 100, kDiskWriteModeParallel}, {5, 0, kDiskWriteModeParallel},  // infinite
      {0, 0, kDiskWriteModeParallel},                                      // not a number
      {0, 5, kDiskWriteModeSerial},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WriteModeForRatio(c.parallel / c.serial), c.mode) << c.parallel << "/" << c.serial;
}

class Calibration : public DiskManager {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.Path().empty());
    dir_ = tmp_.Path();
    platform_->mounts = {{"/dev/test", dir_, "ext4"}};
    platform_->nodes = {{"/dev/test", {1, 0x801}}, {dir_, {77, 0}}};
  }

  CalibrationSizes Small() {
    CalibrationSizes s;
    s.SerialSize = 4 << 20;
    s.ParallelChunkSize = 1 << 20;
    s.ParallelWorkers = 4;
    return s;
  }

  test::TempDir tmp_;
  std::string dir_;
};

TEST_F(Calibration, MeasuresOnceAndLeavesNoFile) {
  auto m = Start(Small());
  const std::string path = dir_ + "/vusk_disk_calibration_file";
  auto [mode, err] = m->CalibrateDiskWriteMode(base::Background(), "77", path);
  ASSERT_EQ(err, nullptr) << base::Message(err);
  EXPECT_FALSE(fs::exists(path));
  auto status = m->DiskStatus("77");
  EXPECT_FALSE(status.RequiresWriteModeCalibration);
  EXPECT_EQ(status.CalibratedWriteMode, mode);
  EXPECT_EQ(status.Label, dir_);
  auto infos = logger_->Messages(Level::kInfo);
  // A file system that refuses direct I/O (tmpfs) adds a line of its own between the two.
  ASSERT_TRUE(infos.size() == 2u || infos.size() == 3u) << infos.size();
  EXPECT_EQ(infos.front(), "calibrating disk write mode for 77 (" + dir_ + ")");
  EXPECT_EQ(infos.back(), "calibrated disk 77 (" + dir_ +
                              "): " + (mode == kDiskWriteModeSerial ? "Serial" : "Parallel") + " Write Mode");
  if (infos.size() == 3u) {
    EXPECT_EQ(infos[1], "calibration of disk 77 (" + dir_ +
                            ") wrote through the page cache: direct I/O refused by the file system");
  }
  const size_t infoCount = infos.size();

  // Not due: the mode at once, no test (this path could not even be created).
  auto [again, err2] = m->CalibrateDiskWriteMode(base::Background(), "77", dir_ + "/missing/f");
  EXPECT_EQ(err2, nullptr);
  EXPECT_EQ(again, mode);
  EXPECT_EQ(logger_->Messages(Level::kInfo).size(), infoCount);
}

TEST_F(Calibration, AFileLeftByAKilledRunIsReplaced) {
  auto m = Start(Small());
  const std::string path = dir_ + "/vusk_disk_calibration_file";
  std::ofstream(path) << "left over";
  auto [mode, err] = m->CalibrateDiskWriteMode(base::Background(), "77", path);
  ASSERT_EQ(err, nullptr) << base::Message(err);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(m->DiskStatus("77").RequiresWriteModeCalibration);
}

TEST_F(Calibration, FailuresKeepTheDiskDueAndForeignFilesAlone) {
  auto m = Start(Small());
  const std::string missing = dir_ + "/missing/vusk_disk_calibration_file";
  auto [mode, err] = m->CalibrateDiskWriteMode(base::Background(), "77", missing);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), errors::kCodeCalibrationFailed);
  EXPECT_NE(err->Message().find(missing), std::string::npos) << err->Message();
  EXPECT_EQ(mode, kDiskWriteModeParallel);
  EXPECT_TRUE(m->DiskStatus("77").RequiresWriteModeCalibration);

  // A link or a folder at the test path is neither followed nor removed.
  const std::string testPath = dir_ + "/vusk_disk_calibration_file";
  const std::string target = tmp_.Write("target", "user data");
  fs::create_symlink(target, testPath);
  auto r = m->CalibrateDiskWriteMode(base::Background(), "77", testPath);
  ASSERT_NE(r.err, nullptr);
  EXPECT_EQ(r.err->Code(), errors::kCodeCalibrationFailed);
  EXPECT_TRUE(fs::is_symlink(testPath));
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "user data");
  fs::remove(testPath);
  fs::create_directory(testPath);
  r = m->CalibrateDiskWriteMode(base::Background(), "77", testPath);
  ASSERT_NE(r.err, nullptr);
  EXPECT_TRUE(fs::is_directory(testPath));
  fs::remove(testPath);

  // A cancelled request fails too, and removes the file it made.
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  const std::string fresh = dir_ + "/other_calibration_file";
  r = m->CalibrateDiskWriteMode(ctx, "77", fresh);
  ASSERT_NE(r.err, nullptr);
  EXPECT_TRUE(base::Is(r.err, base::Canceled()));
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_TRUE(m->DiskStatus("77").RequiresWriteModeCalibration);
}

TEST(DiskIDs, PathsOnOneFileSystemShareTheirID) {
  test::TempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  const std::string& root = dir.Path();
  fs::create_directory(root + "/sub");
  std::ofstream(root + "/sub/f") << "x";
  auto [a, err_a] = PathDiskID(root);
  auto [b, err_b] = PathDiskID(root + "/sub/f");
  ASSERT_EQ(err_a, nullptr);
  ASSERT_EQ(err_b, nullptr);
  EXPECT_EQ(a, b);
  struct stat st {};
  ASSERT_EQ(::stat(root.c_str(), &st), 0);
  EXPECT_EQ(a, DiskID(st.st_dev));
  auto [none, err] = PathDiskID(root + "/nope");
  EXPECT_NE(err, nullptr);

  auto [free_bytes, ferr] = FreeSpace(root);
  EXPECT_EQ(ferr, nullptr);
  EXPECT_GT(free_bytes, 0u);
  EXPECT_NE(FreeSpace(root + "/nope").err, nullptr);
}

TEST(DiskIDs, SignedThirtyTwoBitText) {
  EXPECT_EQ(DiskID(0x801), "2049");
  EXPECT_EQ(DiskID(0xffffffffu), "-1");
  EXPECT_EQ(DiskID(0x100000001ull), "1");
}

TEST(MountTable, ParsesEscapedNames) {
  auto mounts = ParseMountTable(
      "/dev/vda / ext4 rw,relatime 0 0\n"
      "/dev/sdb1 /media/My\\040Disk vfat rw 0 0\n"
      "server:/a\\134b /mnt/x\\011y nfs4 rw 0 0\n"
      "broken\n");
  ASSERT_EQ(mounts.size(), 3u);
  EXPECT_EQ(mounts[0].Source, "/dev/vda");
  EXPECT_EQ(mounts[0].Type, "ext4");
  EXPECT_EQ(mounts[1].MountPoint, "/media/My Disk");
  EXPECT_EQ(mounts[2].Source, "server:/a\\b");
  EXPECT_EQ(mounts[2].MountPoint, "/mnt/x\ty");

  // The real table lists the root file system.
  auto [real, err] = SystemPlatform()->ListMounts();
  ASSERT_EQ(err, nullptr);
  bool root = false;
  for (const auto& m : real) root |= m.MountPoint == "/";
  EXPECT_TRUE(root);
}

}  // namespace
}  // namespace vusk::disk
