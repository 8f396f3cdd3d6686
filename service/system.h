#pragma once

// The agent as a whole: its version and client type, the backend it talks to and that backend's
// version, and the start-up resume of the stored paused transfers of both directions.

#include <string>
#include <vector>

#include "pkg/base/time.h"
#include "pkg/errors/error.h"
#include "service/components.h"
#include "service/ports.h"

namespace vusk::service {

// Stored transfers resumed at start run this many at a time; the rest wait for a free place.
inline constexpr size_t kMaxConcurrentResumes = 16;
// The informational backend calls (the version at start and in the about answer) give up after
// this long, so a backend that never answers does not hold up start-up or the answer.
inline constexpr base::Duration kBackendInfoTimeout = std::chrono::seconds(3);

class SystemFacade : private SystemComponents {
 public:
  // uploads, downloads: the runs the start-up resume starts.
  SystemFacade(const SystemComponents& components, TransferRuns& uploads, TransferRuns& downloads);
  SystemFacade(const SystemFacade&) = delete;
  SystemFacade& operator=(const SystemFacade&) = delete;

  // The agent's context, in which calls made without a request run.
  const base::Context& Context() const { return ctx_; }
  VersionInfo Version() const { return versionInfo_; }
  const std::string& VersionCheckURL() const { return versionCheckURL_; }
  // A copy: changing it changes nothing here.
  std::string Backend() const { return backend_; }
  const std::string& ClientType() const { return clientType_; }

  // ---- Start-up (startup_ops.cpp) --------------------------------------------------------------
  struct BackendVersionInfo {
    std::string Hash{};
    std::string Number{};
    std::string BuildTime{};
  };
  // The backend's version, asked once without retries in the service context.
  errors::Result<BackendVersionInfo> BackendVersion();
  // Starts every stored paused transfer, kMaxConcurrentResumes at a time, on the service's tasks
  // and returns without waiting.
  void ResumeAllInProgressTransfers();

 private:
  // Runs the stored paused transfers, a bounded number at a time, until all ran or the service
  // context ends (those not started by then stay paused).
  void resumeTransfers(const std::vector<std::string>& uploadIDs,
                       const std::vector<std::string>& downloadIDs);

  TransferRuns& uploads_;
  TransferRuns& downloads_;
};

}  // namespace vusk::service
