#pragma once

// The composition root: builds, owns and stops every long-lived component of the agent, its
// context and its task group. The facades hold the operations; each reaches the components
// through the references the agent hands it, never through the agent.

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/transport/client.h"
#include "net/transport/clients.h"
#include "pkg/base/context.h"
#include "pkg/base/task_group.h"
#include "pkg/base/time.h"
#include "pkg/base/time_source.h"
#include "pkg/errors/error.h"
#include "pkg/errors/stderr_logger.h"
#include "pkg/logging/logger.h"
#include "pkg/storage/sqlite.h"
#include "service/components.h"

namespace vusk::storage {
class Manager;
}
namespace vusk::multiconnect {
struct Options;
}
namespace vusk::uploader {
class Service;
}
namespace vusk::filewatcher {
class Watcher;
}

namespace vusk::service {

struct AutomationCallbacks;

namespace testing {
class ServiceFixture;
}

class AccountFacade;
class AutomationsFacade;
class DownloadsFacade;
class ListingFacade;
class SettingsFacade;
class SharesFacade;
class SystemFacade;
class UploadsFacade;

// What NewAgent builds from.
struct AgentParams {
  logging::LoggerPtr logger{};
  errors::StderrLogger stderrLogger{};
  storage::DBPtr database{};  // the open state database; the caller closes it after Shutdown
  std::string backend{};      // the backend API address: scheme, host and optional path
  transport::CustomHeaders customAPIHeaders{};
  std::string userAgentDownloader = "vusk-agent-downloader/1.0";
  std::string userAgentUploader = "vusk-agent-uploader/1.0";
  int64_t chunkSize = 0;
  base::Duration automationPollInterval = std::chrono::seconds(10);
  base::Duration progressPublishInterval = std::chrono::seconds(30);
  // The interface manager's seams (its scans' system and probe endpoints); null: the machine's.
  std::shared_ptr<const multiconnect::Options> multiconnectOptions{};
  // What the agent and its engines take the time from; null: the machine's.
  base::TimeSourcePtr clock{};
};

class Agent;
using AgentPtr = std::shared_ptr<Agent>;

// Builds every component in order and starts their background tasks. A failure of a store leaves
// what was built running; the caller ends the process.
errors::Result<AgentPtr> NewAgent(AgentParams params);

class Agent {
 public:
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // Both are called once by the entry point before the local API serves requests.
  Agent& WithVersionInfo(VersionInfo versionInfo, std::string versionCheckURL);
  Agent& WithClientType(std::string clientType);

  // The first step of the shutdown, taken while the local API still drains its requests: ends
  // the agent's context (every call made in it gives up) and closes the task group to new tasks.
  void BeginShutdown();
  // Stops everything in order and returns when all of it has stopped. Called once.
  void Shutdown();

  // The operations over the components; they live as long as the agent.
  AccountFacade& Account() { return *account_; }
  AutomationsFacade& Automations() { return *automations_; }
  SettingsFacade& Settings() { return *settings_; }
  UploadsFacade& Uploads() { return *uploads_; }
  DownloadsFacade& Downloads() { return *downloads_; }
  SharesFacade& Shares() { return *shares_; }
  ListingFacade& Listing() { return *listing_; }
  SystemFacade& System() { return *system_; }
  // What the metrics page reads of the components.
  const MetricsView& Metrics() { return metrics_; }

  // Builds the components in the start-up order (agent.cpp) and the engines' and automations'
  // views of the facades.
  class Builder;

 private:
  explicit Agent(AgentParams& params);
  friend errors::Result<AgentPtr> NewAgent(AgentParams params);
  // The service's tests look behind the operations at the components themselves.
  friend class testing::ServiceFixture;

  // Declared first, so they go last: the engines' and automations' adaptors hold them.
  std::unique_ptr<AccountFacade> account_;
  std::unique_ptr<SharesFacade> shares_;
  std::unique_ptr<UploadsFacade> uploads_;
  std::unique_ptr<DownloadsFacade> downloads_;
  std::unique_ptr<ListingFacade> listing_;
  std::unique_ptr<SystemFacade> system_;
  std::unique_ptr<SettingsFacade> settings_;
  std::unique_ptr<AutomationsFacade> automations_;

  base::Context ctx_;
  base::CancelFunc shutdown_;
  logging::LoggerPtr logger_;
  errors::StderrLogger stderrLogger_;
  std::shared_ptr<storage::Manager> storageManager_;
  std::shared_ptr<transfer::Manager> transferManager_;
  std::shared_ptr<disk::Manager> diskManager_;
  std::shared_ptr<multiconnect::Manager> multiconnectManager_;
  std::shared_ptr<httpfactory::Factory> uploadHTTPFactory_;
  std::shared_ptr<httpfactory::Factory> downloadHTTPFactory_;
  std::shared_ptr<uploader::VuskUploader> upl_;
  std::shared_ptr<downloader::VuskDownloader> dnl_;
  std::unique_ptr<AutomationCallbacks> automationCallbacks_;  // outlives the manager
  std::shared_ptr<automations::Storage> automationStorage_;
  std::shared_ptr<automations::Manager> automationManager_;
  const base::Duration automationPollInterval_;
  const base::Duration progressPublishInterval_;
  base::TimeSourcePtr clock_;
  std::shared_ptr<session::Storage> sessionStorage_;
  std::shared_ptr<settings::Settings> settingsManager_;
  std::shared_ptr<work::Manager> uploadAPIRequestManager_;
  std::shared_ptr<work::Manager> uploadChunkRequestManager_;
  std::shared_ptr<transfer::FileHandleManager> uploadFileHandleManager_;
  std::shared_ptr<work::Manager> downloadMD5RequestManager_;
  std::shared_ptr<transfer::FileHandleManager> downloadMD5FileHandleManager_;
  std::shared_ptr<work::Manager> downloadAPIRequestManager_;
  std::shared_ptr<work::Manager> downloadChunkRequestManager_;
  std::shared_ptr<transfer::FileHandleManager> downloadFileHandleManager_;
  std::shared_ptr<filewatcher::Watcher> fileWatcher_;
  std::string backend_;
  VersionInfo versionInfo_;
  std::string versionCheckURL_;
  std::shared_ptr<const client::Vusk> vuskClient_;
  transport::ClientPtr apiClient_;
  transport::ClientPtr oneTryClient_;
  transport::ClientPtr callerClient_;
  std::string clientType_;
  const int64_t chunkSize_;

  // Tasks the agent runs for its components; each ends with the agent's context.
  std::vector<std::thread> tasks_;
  base::TaskGroup taskGroup_;
  std::thread fifoTask_;  // the registry's FIFO task; ends at the registry's drain
  std::shared_ptr<uploader::Service> uploaderCallbacks_;
  std::once_flag shutdownOnce_;
  // Declared last: its references bind to the members above.
  const MetricsView metrics_;
};

}  // namespace vusk::service
