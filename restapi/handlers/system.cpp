// The agent as a whole: health, shutdown, the version check and the disk speed test.

#include "service/system.h"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>

#include "net/versioncheck/version_info.h"
#include "pkg/disk/mounts.h"
#include "pkg/disk/speed.h"
#include "pkg/errors/codes.h"
#include "pkg/jsonmodel/jsonmodel.h"
#include "restapi/handlers/handlers.h"
#include "restapi/handlers/helpers.h"

namespace vusk::restapi::handlers {

using operations::Make;

namespace {

// The block of the parallel disk tests, whatever the agent's chunk size.
inline constexpr int64_t kDiskTestChunkSize = 52428800;
// Passed to each of the four measurements separately, not shared out over the whole request.
inline constexpr base::Duration kDiskTestLimit = std::chrono::seconds(10);

// The version check's own client: no agent headers, no retries, one minute per stage.
const versioncheck::VersionCheckClient& VersionCheckHTTPClient() {
  // A static local is built on the first call and initialised once even if several requests arrive
  // together. Later version checks share it.
  static const versioncheck::VersionCheckClient client{.connect_timeout = std::chrono::seconds(60),
                                                       .tls_handshake_timeout = std::chrono::seconds(60),
                                                       .response_header_timeout = std::chrono::seconds(60),
                                                       .expect_continue_timeout = std::chrono::seconds(60),
                                                       .idle_connection_timeout = std::chrono::seconds(60)};
  return client;
}

// Converts to double before multiplying by 8, so a large byte count cannot overflow an integer.
// For example, 52428800 bytes in 2 seconds give 209715200 bits per second. A run with no
// measurable time yields 0 instead of a division by zero.
double BitsPerSecond(const disk::Measurement& m) {
  const double seconds = std::chrono::duration<double>(m.elapsed).count();
  if (seconds <= 0) return 0;
  return static_cast<double>(m.bytes) * 8 / seconds;
}

// Removes the test file this request created, once, at the end of the scope; a failed removal
// there is ignored.
class TestFileGuard {
 public:
  TestFileGuard() = default;
  // Copying is ruled out because two guards holding the same file would both try to remove it.
  TestFileGuard(const TestFileGuard&) = delete;
  TestFileGuard& operator=(const TestFileGuard&) = delete;
  ~TestFileGuard() { errors::Ignore(Remove(), "the answer is already decided"); }
  // Overwrites whatever was held before, so an earlier file has to be removed first or it would be
  // forgotten. The disk test calls Remove before it holds its second file.
  void Hold(disk::CreatedFile file) {
    file_ = std::move(file);
    held_ = true;
  }
  // Does nothing when no file is held, which lets the destructor call it on every path. The flag
  // is cleared before the attempt, so a removal that fails here is not tried again at the end of
  // the scope.
  base::FailurePtr Remove() {
    if (!held_) return nullptr;
    held_ = false;
    return disk::RemoveCreatedFile(file_);
  }

 private:
  disk::CreatedFile file_{};
  bool held_ = false;
};

}  // namespace

// Looks at no state at all: an answer shows that the server is accepting and handling requests.
ResponderPtr SystemHandlers::HealthHandler(operations::HealthParams, PrincipalRef) { return Acknowledge(); }

ResponderPtr SystemHandlers::ShutdownHandler(operations::ShutdownParams, PrincipalRef) {
  logger_->Debug("ShutdownHandler request received");
  // Only cancels the process context; the server still delivers this answer before it closes.
  if (shutdown_) shutdown_();
  return Acknowledge();
}

ResponderPtr SystemHandlers::VersionCheckHandler(operations::VersionCheckParams, PrincipalRef) {
  // A failed download and a reply that is not valid JSON both end up in err, so one block below
  // logs and answers either case.
  auto [doc, err] =
      versioncheck::FetchLatestVersionInfo(VersionCheckHTTPClient(), system_->VersionCheckURL());
  jsonmodel::Any latest;
  if (!err) {
    auto [parsed, parseErr] = jsonmodel::Any::Parse(doc.body);
    if (parseErr) {
      err = base::NewFailure(parseErr->Message());
    } else {
      // The document is kept as free-form JSON and passed on to the client without being
      // interpreted or compared with the running version.
      latest = std::move(parsed);
    }
  }
  if (err) {
    const std::string text = base::Message(err);
    logger_->Errorf("backend version check failed: {}", text);
    return Fail(500, errors::kCodeVersionCheckFailed, "Version Check retrieval failed: " + text);
  }
  const service::VersionInfo v = system_->Version();
  auto r = Make<operations::VersionCheckOK>();
  r->Payload = models::VersionCheckInfo{
      .CurrentVersion =
          models::VersionInfo{.BuildStamp = v.Buildtime, .VuskHost = system_->Backend(), .Version = v.Number},
      .LatestVersion = std::move(latest)};
  return r;
}

// Measures in a fixed order: parallel write, serial write on a fresh file, then both reads on what
// the serial write left. Each step returns at once on failure, and the guard removes the current
// test file on every way out.
ResponderPtr SystemHandlers::TestDiskReadWriteHandler(operations::TestDiskReadWriteParams params,
                                                      PrincipalRef) {
  // A missing body is turned into an empty path and 0 workers, so the ordinary checks below refuse
  // it without a case of its own.
  const std::string path = params.TestParams ? params.TestParams->Path : "";
  const uint32_t workerCount = params.TestParams ? params.TestParams->WorkerCount : 0;
  if (path.empty()) return Fail(400, errors::kCodePathNotSet, "path is not set");
  // Each worker is a thread of its own: no more than the agent could ever run.
  if (workerCount == 0 || workerCount > kMaxWorkerCount)
    return Fail(400, errors::kCodeInvalidWorkerCount, "a valid worker_count value must be provided");
  const base::Context& ctx = requestContext(params.HTTPRequest);

  // Never opens, truncates or follows what is already at path; only the file made here is removed.
  TestFileGuard testFile;
  {
    auto [file, err] = disk::CreateDirectIOFile(path);
    if (err) {
      return Fail(400, errors::kCodeCreateTmp,
                  fmt::format("failed to create parallel write test file {}: {}", path, base::Message(err)));
    }
    testFile.Hold(std::move(file));
  }

  std::string parent = std::filesystem::path(path).parent_path().string();
  // A bare file name such as "test.bin" has no parent part, so the free space is queried for the
  // current directory.
  if (parent.empty()) parent = ".";
  auto [free, freeErr] = disk::FreeSpace(parent);
  if (freeErr) {
    return Fail(500, errors::kCodeNoSpace,
                fmt::format("failed to query disk usage for path {}: {}", path, base::Message(freeErr)));
  }
  // Widened to 64 bits before multiplying. At 1000 workers the size is 52428800000 bytes, far
  // beyond a 32-bit integer.
  const int64_t testSize = static_cast<int64_t>(workerCount) * kDiskTestChunkSize;
  // Free space equal to the test size is enough. One test size suffices for the whole request
  // because the first file is removed before the second is written.
  if (free < static_cast<uint64_t>(testSize)) {
    return Fail(500, errors::kCodeNoSpace,
                fmt::format("insufficient disk space for disk test. Free: {}, needed: {}", free, testSize));
  }

  auto parallelWrite =
      disk::PerformParallelDiskWriteTest(ctx, path, kDiskTestChunkSize, workerCount, kDiskTestLimit);
  if (parallelWrite.err) return Fail(400, errors::kCodeCalibrationFailed, base::Message(parallelWrite.err));

  // Removed explicitly rather than left to the destructor, for two reasons: a failure here can
  // still be reported, and the next creation needs the path to be free.
  if (auto err = testFile.Remove()) return Fail(500, errors::kCodeTestFileRemove, base::Message(err));
  {
    auto [file, err] = disk::CreateDirectIOFile(path);
    if (err) {
      return Fail(400, errors::kCodeCreateTmp,
                  fmt::format("failed to create serial write test file {}: {}", path, base::Message(err)));
    }
    testFile.Hold(std::move(file));
  }

  // Takes the total size where the parallel run takes a block size and a worker count. Both cover
  // the same amount: with 4 workers that is 4 blocks, or 209715200 bytes.
  auto serialWrite = disk::PerformSerialDiskWriteTest(ctx, path, testSize, kDiskTestLimit);
  if (serialWrite.err) {
    return Fail(400, errors::kCodeCalibrationFailed,
                "failed to execute serial disk write test: " + base::Message(serialWrite.err));
  }
  // Both read tests need the file from the serial write, so it must not be removed before they
  // finish. The guard still holds it and deletes it when the handler returns.
  auto parallelRead =
      disk::PerformParallelDiskReadTest(ctx, path, kDiskTestChunkSize, workerCount, kDiskTestLimit);
  if (parallelRead.err) {
    return Fail(400, errors::kCodeDiskReadTest,
                "failed to execute disk read test: " + base::Message(parallelRead.err));
  }
  auto serialRead = disk::PerformSerialDiskReadTest(ctx, path, testSize, kDiskTestLimit);
  if (serialRead.err) {
    return Fail(400, errors::kCodeDiskReadTest,
                "failed to execute serial disk read test: " + base::Message(serialRead.err));
  }

  const double parallelWriteBps = BitsPerSecond(parallelWrite);
  const double serialWriteBps = BitsPerSecond(serialWrite);
  // This goes to standard output and not to the logger, so it does not appear among the agent's
  // log messages.
  std::fputs(fmt::format("SER/PAR RATES: {}\n", parallelWriteBps / serialWriteBps).c_str(), stdout);

  auto r = Make<operations::TestDiskReadWriteOK>();
  r->Payload = models::DiskReadWriteTestResponse{.ChunkSize = kDiskTestChunkSize,
                                                 .ParallelReadSpeedBps = BitsPerSecond(parallelRead),
                                                 .ParallelWriteSpeedBps = parallelWriteBps,
                                                 .Path = path,
                                                 .SerialReadSpeedBps = BitsPerSecond(serialRead),
                                                 .SerialWriteSpeedBps = serialWriteBps,
                                                 .WorkerCount = workerCount};
  return r;
}

}  // namespace vusk::restapi::handlers
