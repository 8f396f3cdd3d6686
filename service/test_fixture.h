#pragma once

// The real agent over a temporary configuration folder, its backend the loopback test server
// and its interface scans over a fake system with no interface, so nothing leaves the machine.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "net/multiconnect/manager.h"
#include "pkg/jwt/test_token.h"
#include "pkg/logging/recording_logger.h"
#include "pkg/storage/database.h"
#include "service/account.h"
#include "service/agent.h"
#include "service/automations.h"
#include "service/downloads.h"
#include "service/listing.h"
#include "service/settings.h"
#include "service/shares.h"
#include "service/system.h"
#include "service/uploads.h"
#include "test/http_server.h"
#include "test/multiconnect/mpiface/fake_system.h"
#include "test/temp_dir.h"

namespace vusk::service::testing {

using jwt::testing::TokenExpiringAt;
inline std::string MakeJWT(const std::string& claims) { return jwt::testing::UnsignedToken(claims); }

// A JSON answer of the backend.
inline test::Response JSON(int status, std::string body) {
  return test::Response(status, std::move(body)).Header("Content-Type", "application/json");
}

// The interface manager's seams: no interface, and probes aimed at the loopback only.
inline std::shared_ptr<const multiconnect::Options> LoopbackOnly() {
  auto opts = std::make_shared<multiconnect::Options>();
  opts->iface.system = std::make_shared<multiconnect::mpiface::FakeSystem>();
  opts->iface.test_servers = {"127.0.0.1:9"};
  return opts;
}

class ServiceFixture : public ::testing::Test {
 protected:
  void SetUp() override { Open(); }
  void TearDown() override { Close(); }

  AgentParams Params() {
    return {.logger = logger_,
            .stderrLogger = errors::StderrLogger(devNull_),
            .database = db_,
            .backend = server_.BaseURL(),
            .customAPIHeaders = {{"X-Desktop-App-Version", {"test"}}},
            .chunkSize = 5 * 1024 * 1024,
            .multiconnectOptions = LoopbackOnly(),
            .clock = clock_};
  }

  // Opens the database and builds the agent (again, after Close: a restart).
  void Open() {
    auto [db, err] = storage::OpenStateDatabase(dir_.Path(), *logger_, errors::StderrLogger(devNull_));
    ASSERT_EQ(err, nullptr) << base::Message(err);
    db_ = db;
    auto [agent, agentErr] = NewAgent(Params());
    ASSERT_EQ(agentErr, nullptr) << base::Message(agentErr);
    agent_ = agent;
    agent_->WithClientType("desktop-mac");
    account_ = std::shared_ptr<AccountFacade>(agent_, &agent_->Account());
    automations_ = std::shared_ptr<AutomationsFacade>(agent_, &agent_->Automations());
    settings_ = std::shared_ptr<SettingsFacade>(agent_, &agent_->Settings());
    uploads_ = std::shared_ptr<UploadsFacade>(agent_, &agent_->Uploads());
    downloads_ = std::shared_ptr<DownloadsFacade>(agent_, &agent_->Downloads());
    shares_ = std::shared_ptr<SharesFacade>(agent_, &agent_->Shares());
    listing_ = std::shared_ptr<ListingFacade>(agent_, &agent_->Listing());
    system_ = std::shared_ptr<SystemFacade>(agent_, &agent_->System());
  }

  // Signs the user in with a session that expires in an hour, without a backend call.
  session::UserSessionPtr SignIn(const std::string& token = TokenExpiringAt(base::Time::Now().UnixSeconds() +
                                                                            3600)) {
    auto s = session::NewUserSession(server_.BaseURL(), "u1", "a@example.com", token, true, base::Time::Now(),
                                     base::Time::Now());
    account_->SetSession(s);
    return s;
  }

  // The agent's context, in which the tests make their calls.
  const base::Context& Ctx() { return agent_->ctx_; }

  // The agent's components, for the checks that look behind the operations.
  const std::shared_ptr<transfer::Manager>& Registry() { return agent_->transferManager_; }
  const std::shared_ptr<session::Storage>& SessionStore() { return agent_->sessionStorage_; }
  const std::shared_ptr<settings::Settings>& SettingsStore() { return agent_->settingsManager_; }
  const std::shared_ptr<automations::Storage>& AutomationStore() { return agent_->automationStorage_; }
  const std::shared_ptr<automations::Manager>& AutomationManager() { return agent_->automationManager_; }
  const transport::ClientPtr& APIClient() { return agent_->apiClient_; }
  const std::shared_ptr<httpfactory::Factory>& UploadHTTPFactory() { return agent_->uploadHTTPFactory_; }
  const std::shared_ptr<httpfactory::Factory>& DownloadHTTPFactory() { return agent_->downloadHTTPFactory_; }
  base::Duration AutomationPollInterval() { return agent_->automationPollInterval_; }
  base::Duration ProgressPublishInterval() { return agent_->progressPublishInterval_; }

  void Close() {
    if (agent_) agent_->Shutdown();
    uploads_.reset();
    downloads_.reset();
    shares_.reset();
    listing_.reset();
    system_.reset();
    account_.reset();
    automations_.reset();
    settings_.reset();
    agent_.reset();
    db_.reset();
  }

  const int devNull_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  test::TempDir dir_;
  std::shared_ptr<logging::RecordingLogger> logger_ = std::make_shared<logging::RecordingLogger>();
  test::Server server_;
  storage::DBPtr db_;
  base::TimeSourcePtr clock_;  // the agent's at the next Open; null: the machine's
  AgentPtr agent_;
  // The agent's operations, each holding the agent.
  std::shared_ptr<AccountFacade> account_;
  std::shared_ptr<AutomationsFacade> automations_;
  std::shared_ptr<SettingsFacade> settings_;
  std::shared_ptr<UploadsFacade> uploads_;
  std::shared_ptr<DownloadsFacade> downloads_;
  std::shared_ptr<SharesFacade> shares_;
  std::shared_ptr<ListingFacade> listing_;
  std::shared_ptr<SystemFacade> system_;

 public:
  ~ServiceFixture() override { ::close(devNull_); }
};

}  // namespace vusk::service::testing
