#pragma once

// The agent's components as the facades reach them. The agent owns each component and builds,
// for each facade, a struct of references to the ones it reaches; the facade holds a copy, so it
// reaches a component by the same name wherever its operations live, and names only its own state
// beside it.

#include <cstdint>
#include <memory>
#include <string>

#include "net/transport/client.h"
#include "pkg/base/context.h"
#include "pkg/base/task_group.h"
#include "pkg/base/time.h"
#include "pkg/base/time_source.h"
#include "pkg/errors/stderr_logger.h"
#include "pkg/logging/logger.h"
#include "service/settings_pools.h"

namespace vusk::client {
struct Vusk;
}
namespace vusk::session {
class Storage;
}
namespace vusk::settings {
class Settings;
}
namespace vusk::disk {
class Manager;
}
namespace vusk::work {
class Manager;
}
namespace vusk::transfer {
class Manager;
class FileHandleManager;
}  // namespace vusk::transfer
namespace vusk::multiconnect {
class Manager;
}
namespace vusk::httpfactory {
class Factory;
}
namespace vusk::uploader {
class VuskUploader;
}
namespace vusk::downloader {
class VuskDownloader;
}
namespace vusk::automations {
class Storage;
class Manager;
}  // namespace vusk::automations
namespace vusk::storage {
class Manager;
}

namespace vusk::service {

// Who waits on a backend call. A local API caller's call goes through the caller's client (a
// few quick attempts, an answer within seconds); background work (automations, engines) keeps
// the retrying client.
enum class Waiter : uint8_t { kCaller, kBackground };

// The agent's version as the entry point knows it.
struct VersionInfo {
  std::string Number{};
  std::string Hash{};
  std::string Buildtime{};
};

// References into the agent, bound before its builder fills them: a facade built first sees
// each component once the step that builds it has run. Each facade takes only the components its
// operations reach, by their member names, which it takes by inheriting its struct privately.
struct AccountComponents {
  const base::Context& ctx_;
  const logging::LoggerPtr& logger_;
  const base::TimeSourcePtr& clock_;
  const std::shared_ptr<session::Storage>& sessionStorage_;
  const std::string& backend_;
  const std::shared_ptr<const client::Vusk>& vuskClient_;
  const transport::ClientPtr& apiClient_;
  // The client of calls a local API caller waits on: every failure is answered within seconds.
  const transport::ClientPtr& callerClient_;
  const std::string& clientType_;

  const transport::ClientPtr& clientFor(Waiter w) const {
    return w == Waiter::kCaller ? callerClient_ : apiClient_;
  }
};

struct SettingsComponents {
  const base::Context& ctx_;
  const logging::LoggerPtr& logger_;
  const base::TimeSourcePtr& clock_;
  const std::shared_ptr<settings::Settings>& settingsManager_;
  const std::shared_ptr<transfer::Manager>& transferManager_;
  const std::shared_ptr<disk::Manager>& diskManager_;
  const std::shared_ptr<multiconnect::Manager>& multiconnectManager_;
  const ConnectionFactories factories_;
  const WorkerPools workerPools_;
};

struct AutomationsComponents {
  const base::Context& ctx_;
  const logging::LoggerPtr& logger_;
  const std::shared_ptr<automations::Storage>& automationStorage_;
  const std::shared_ptr<automations::Manager>& automationManager_;
  const base::Duration& automationPollInterval_;
  const std::shared_ptr<session::Storage>& sessionStorage_;
  const std::string& backend_;
};

// The uploads' and downloads' parts: the registry, the direction's engine, work managers and
// the agent's tasks that runs go on.
struct UploadsComponents {
  const base::Context& ctx_;
  const logging::LoggerPtr& logger_;
  const errors::StderrLogger& stderrLogger_;
  const base::TimeSourcePtr& clock_;
  const std::shared_ptr<transfer::Manager>& transferManager_;
  const std::shared_ptr<uploader::VuskUploader>& upl_;
  // A stream upload's time-out is its automation's.
  const std::shared_ptr<automations::Manager>& automationManager_;
  const std::shared_ptr<work::Manager>& uploadAPIRequestManager_;
  const std::shared_ptr<work::Manager>& uploadChunkRequestManager_;
  const std::shared_ptr<const client::Vusk>& vuskClient_;
  const transport::ClientPtr& apiClient_;
  const transport::ClientPtr& callerClient_;
  const int64_t& chunkSize_;
  // The agent's tasks; the shutdown joins them before it stops the engines.
  base::TaskGroup& taskGroup_;

  const transport::ClientPtr& clientFor(Waiter w) const {
    return w == Waiter::kCaller ? callerClient_ : apiClient_;
  }
};

struct DownloadsComponents {
  const base::Context& ctx_;
  const logging::LoggerPtr& logger_;
  const errors::StderrLogger& stderrLogger_;
  const base::TimeSourcePtr& clock_;
  const std::shared_ptr<transfer::Manager>& transferManager_;
  const std::shared_ptr<downloader::VuskDownloader>& dnl_;
  const std::shared_ptr<work::Manager>& downloadMD5RequestManager_;
  const std::shared_ptr<work::Manager>& downloadAPIRequestManager_;
  const std::shared_ptr<work::Manager>& downloadChunkRequestManager_;
  const int64_t& chunkSize_;
  base::TaskGroup& taskGroup_;
};

// Links, packages, portals and the inbox: backend calls alone.
struct SharesComponents {
  const base::Context& ctx_;
  const logging::LoggerPtr& logger_;
  const std::shared_ptr<const client::Vusk>& vuskClient_;
  const transport::ClientPtr& apiClient_;
  const transport::ClientPtr& callerClient_;

  const transport::ClientPtr& clientFor(Waiter w) const {
    return w == Waiter::kCaller ? callerClient_ : apiClient_;
  }
};

struct ListingComponents {
  const base::Context& ctx_;
  const std::shared_ptr<transfer::Manager>& transferManager_;
};

// The agent's identity, the backend's version and the start-up resume.
struct SystemComponents {
  const base::Context& ctx_;
  const logging::LoggerPtr& logger_;
  const base::TimeSourcePtr& clock_;
  const std::shared_ptr<transfer::Manager>& transferManager_;
  base::TaskGroup& taskGroup_;
  const std::shared_ptr<const client::Vusk>& vuskClient_;
  const transport::ClientPtr& oneTryClient_;
  const std::string& backend_;
  const VersionInfo& versionInfo_;
  const std::string& versionCheckURL_;
  const std::string& clientType_;
};

// What the metrics page reads: the connection factories' carried bytes, the work managers' job
// counts and the store writer's queue and commit times. Bound like the components; read only.
struct MetricsView {
  const std::shared_ptr<storage::Manager>& storageManager;
  const std::shared_ptr<httpfactory::Factory>& uploadHTTPFactory;
  const std::shared_ptr<httpfactory::Factory>& downloadHTTPFactory;
  const std::shared_ptr<work::Manager>& uploadAPIRequestManager;
  const std::shared_ptr<work::Manager>& uploadChunkRequestManager;
  const std::shared_ptr<work::Manager>& downloadMD5RequestManager;
  const std::shared_ptr<work::Manager>& downloadAPIRequestManager;
  const std::shared_ptr<work::Manager>& downloadChunkRequestManager;
};

}  // namespace vusk::service
