#pragma once

// The handler set: one method per local API operation, named after the operation's slot, each
// turning its bound parameters into calls of the service's operations and answering with the
// operation's responder. InstallHandlers fills the slots from these methods.
//
// Each group of operations has its own source file (uploads.cpp, downloads.cpp, transfers.cpp,
// ...); a group's class holds only the facades its operations call. A new group adds its declarations
// here under its own heading and its file beside the others. helpers.h holds what the groups share.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "client/records/teams/list_teamspace.h"
#include "engine/transfer/held.h"
#include "pkg/errors/status.h"
#include "pkg/errors/stderr_logger.h"
#include "pkg/logging/logger.h"
#include "restapi/operations/vusk_api.h"

namespace vusk::service {
class Agent;
class AccountFacade;
class AutomationsFacade;
class DownloadsFacade;
class ListingFacade;
class SettingsFacade;
class SharesFacade;
class SystemFacade;
class UploadsFacade;
struct MetricsView;
}  // namespace vusk::service
namespace vusk::settings {
class RateLimitSchedule;
}
namespace vusk::transfer {
class Transfer;
class Upload;
}  // namespace vusk::transfer

namespace vusk::restapi::handlers {

using operations::Principal;
using operations::ResponderPtr;
using PrincipalRef = const std::optional<Principal>&;

// The most workers a setting may ask for, and so the most a disk test may start.
inline constexpr uint32_t kMaxWorkerCount = 1000;

struct SwaggerHandlersParams {
  // Each group takes the operations it calls from the agent; null: none (the slots alone).
  std::shared_ptr<service::Agent> agent{};
  // Started with a provisioning file: the guarded operations stay closed for the whole run.
  bool configMode = false;
  std::function<void()> shutdown{};
  logging::LoggerPtr logger{};
  errors::StderrLogger stderrLogger{};
};

// What every handler group shares: the provisioning mode, the log and standard error, and the
// context of the agent that calls without a request end in.
class HandlerGroup {
 protected:
  HandlerGroup(const SwaggerHandlersParams& params, const base::Context* agentContext);

  // The answer of a guarded operation while a provisioning file is in force; none otherwise.
  ResponderPtr configModeRefusal() const;
  // The context of a backend read that ends with the request: the request's own, or the
  // agent's when there is no request (without an agent, one that never ends).
  const base::Context& requestContext(const operations::Request* request) const;

  bool configMode_;
  logging::LoggerPtr logger_;
  errors::StderrLogger stderrLogger_;

 private:
  const base::Context* agentContext_;
};

// Sign-in, sign-up, account mail, contacts and team data: the account operations alone.
class AccountHandlers : public HandlerGroup {
 public:
  AccountHandlers(const SwaggerHandlersParams& params, std::shared_ptr<service::AccountFacade> account);

  // ---- Account: log-ins, sign-in status, log-out, sign-ups, account mail, contacts (account.cpp)
  ResponderPtr LoginCredentialsHandler(operations::LoginCredentialsParams params, PrincipalRef principal);
  ResponderPtr LoginAuth0Handler(operations::LoginAuth0Params params, PrincipalRef principal);
  ResponderPtr LoginGoogleHandler(operations::LoginGoogleParams params, PrincipalRef principal);
  ResponderPtr LoginPartnerHandler(operations::LoginPartnerParams params, PrincipalRef principal);
  ResponderPtr LoginWithUserTokenHandler(operations::LoginWithUserTokenParams params, PrincipalRef principal);
  ResponderPtr GetLoginHandler(operations::GetLoginParams params, PrincipalRef principal);
  ResponderPtr LogoutHandler(operations::LogoutParams params, PrincipalRef principal);
  ResponderPtr ResendConfirmationEmailHandler(operations::ResendConfirmationEmailParams params,
                                              PrincipalRef principal);
  ResponderPtr SignupCredentialsHandler(operations::SignupCredentialsParams params, PrincipalRef principal);
  ResponderPtr SignupAuth0Handler(operations::SignupAuth0Params params, PrincipalRef principal);
  ResponderPtr SignupGoogleHandler(operations::SignupGoogleParams params, PrincipalRef principal);
  ResponderPtr ResetPasswordHandler(operations::ResetPasswordParams params, PrincipalRef principal);
  ResponderPtr GetContactsHandler(operations::GetContactsParams params, PrincipalRef principal);

  // ---- Team data: the user's teams and one team's records (team_data.cpp) -----------------------
  ResponderPtr TeamsHandler(operations::TeamsParams params, PrincipalRef principal);
  ResponderPtr GetTeamSubscriptionHandler(const operations::GetTeamSubscriptionParams& params,
                                          PrincipalRef principal);
  ResponderPtr TagsHandler(const operations::TagsParams& params, PrincipalRef principal);
  ResponderPtr GetTeamCreditsHandler(const operations::GetTeamCreditsParams& params, PrincipalRef principal);
  ResponderPtr GetTeamCreditTiersHandler(const operations::GetTeamCreditTiersParams& params,
                                         PrincipalRef principal);
  ResponderPtr GetTeamLimitsHandler(const operations::GetTeamLimitsParams& params, PrincipalRef principal);
  ResponderPtr GetTeamMembersHandler(const operations::GetTeamMembersParams& params, PrincipalRef principal);
  ResponderPtr GetTeamspacesHandler(const operations::GetTeamspacesParams& params, PrincipalRef principal);

 private:
  // The signed-in user's team memberships as local records, in the backend's order; on failure
  // the Service's status and error.
  errors::Answer<std::vector<models::UserTeam>> fetchTeams(const base::Context& ctx);
  // The sign-in answer with the teams of fetchTeams (in the request's context); a failure is
  // logged as "<teamsFailure>: <text>" and answered.
  ResponderPtr withTeams(const base::Context& ctx, models::UserInfo info, std::string_view teamsFailure);
  // One team's tags as local records, in the backend's order; on failure the Service's status and
  // error.
  errors::Answer<std::vector<models::Tag>> fetchTags(const base::Context& ctx, const std::string& teamID);
  // Every teamspace of the team, read 50 a page until the pages' total is reached (at most 1000
  // pages); on failure nothing read so far, the Service's status and error.
  errors::Answer<std::vector<client::records::ListTeamspace>> getTeamspaces(const base::Context& ctx,
                                                                            const std::string& teamID);

  std::shared_ptr<service::AccountFacade> account_;
};

// The settings, limits and modes: the settings operations alone.
class SettingsHandlers : public HandlerGroup {
 public:
  SettingsHandlers(const SwaggerHandlersParams& params, std::shared_ptr<service::SettingsFacade> settings);

  // ---- Worker, multi-interface, disk and FIFO settings (settings.cpp) ---------------------------
  ResponderPtr GetWorkerCountHandler(operations::GetWorkerCountParams params, PrincipalRef principal);
  ResponderPtr SetWorkerCountHandler(operations::SetWorkerCountParams params, PrincipalRef principal);
  ResponderPtr GetMulticonnectEnabledHandler(operations::GetMulticonnectEnabledParams params,
                                             PrincipalRef principal);
  ResponderPtr SetMulticonnectEnabledHandler(operations::SetMulticonnectEnabledParams params,
                                             PrincipalRef principal);
  ResponderPtr SetMulticonnectIfaceEnabledHandler(operations::SetMulticonnectIfaceEnabledParams params,
                                                  PrincipalRef principal);
  ResponderPtr GetMulticonnectStatusHandler(operations::GetMulticonnectStatusParams params,
                                            PrincipalRef principal);
  ResponderPtr GetDiskWriteModesHandler(operations::GetDiskWriteModesParams params, PrincipalRef principal);
  ResponderPtr SetDiskWriteModesHandler(operations::SetDiskWriteModesParams params, PrincipalRef principal);
  ResponderPtr RecalibrateAutomaticDiskWriteModesHandler(
      operations::RecalibrateAutomaticDiskWriteModesParams params, PrincipalRef principal);
  ResponderPtr GetDiskJobCountStatusHandler(operations::GetDiskJobCountStatusParams params,
                                            PrincipalRef principal);
  ResponderPtr GetFifoModeStatusHandler(operations::GetFifoModeStatusParams params, PrincipalRef principal);
  ResponderPtr SetFifoModeStatusHandler(operations::SetFifoModeStatusParams params, PrincipalRef principal);

  // ---- Rate limits of both directions (rate_limits.cpp) -----------------------------------------
  ResponderPtr GetDownloadRateLimitsHandler(operations::GetDownloadRateLimitsParams params,
                                            PrincipalRef principal);
  ResponderPtr GetUploadRateLimitsHandler(operations::GetUploadRateLimitsParams params,
                                          PrincipalRef principal);
  ResponderPtr SetDownloadRateLimitsHandler(const operations::SetDownloadRateLimitsParams& params,
                                            PrincipalRef principal);
  ResponderPtr SetUploadRateLimitsHandler(const operations::SetUploadRateLimitsParams& params,
                                          PrincipalRef principal);
  ResponderPtr GetGlobalDownloadRateLimitHandler(operations::GetGlobalDownloadRateLimitParams params,
                                                 PrincipalRef principal);
  ResponderPtr GetGlobalUploadRateLimitHandler(operations::GetGlobalUploadRateLimitParams params,
                                               PrincipalRef principal);
  ResponderPtr GetInterfaceDownloadRateLimitHandler(
      const operations::GetInterfaceDownloadRateLimitParams& params, PrincipalRef principal);
  ResponderPtr GetInterfaceUploadRateLimitHandler(const operations::GetInterfaceUploadRateLimitParams& params,
                                                  PrincipalRef principal);
  ResponderPtr SetGlobalDownloadRateLimitHandler(operations::SetGlobalDownloadRateLimitParams params,
                                                 PrincipalRef principal);
  ResponderPtr SetGlobalUploadRateLimitHandler(operations::SetGlobalUploadRateLimitParams params,
                                               PrincipalRef principal);
  ResponderPtr SetInterfaceDownloadRateLimitHandler(operations::SetInterfaceDownloadRateLimitParams params,
                                                    PrincipalRef principal);
  ResponderPtr SetInterfaceUploadRateLimitHandler(operations::SetInterfaceUploadRateLimitParams params,
                                                  PrincipalRef principal);

 private:
  // The disk write modes in force: every known disk and every disk with a manual mode.
  models::DiskWriteModesStatus diskWriteModes();

  std::shared_ptr<service::SettingsFacade> settings_;
};

// The automations of every kind: their list, import, and each kind's operations.
class AutomationsHandlers : public HandlerGroup {
 public:
  // shares, uploads: the portal look-ups and team policy checks that the kinds' changes ask for.
  AutomationsHandlers(const SwaggerHandlersParams& params,
                      std::shared_ptr<service::AutomationsFacade> automations,
                      std::shared_ptr<service::SharesFacade> shares,
                      std::shared_ptr<service::UploadsFacade> uploads);

  // ---- Automations: the list and import (automations.cpp), and each kind's operations
  // (automations_<kind>.cpp) ------------------------------------------------------------------
  ResponderPtr GetAutomationsHandler(operations::GetAutomationsParams params, PrincipalRef principal);
  ResponderPtr CreatePortalDownloadAutomationHandler(operations::CreatePortalDownloadAutomationParams params,
                                                     PrincipalRef principal);
  ResponderPtr GetPortalDownloadAutomationHandler(const operations::GetPortalDownloadAutomationParams& params,
                                                  PrincipalRef principal);
  ResponderPtr UpdatePortalDownloadAutomationHandler(operations::UpdatePortalDownloadAutomationParams params,
                                                     PrincipalRef principal);
  ResponderPtr DeletePortalDownloadAutomationHandler(operations::DeletePortalDownloadAutomationParams params,
                                                     PrincipalRef principal);
  ResponderPtr CreateAllPortalsDownloadAutomationHandler(
      operations::CreateAllPortalsDownloadAutomationParams params, PrincipalRef principal);
  ResponderPtr GetAllPortalsDownloadAutomationHandler(
      const operations::GetAllPortalsDownloadAutomationParams& params, PrincipalRef principal);
  ResponderPtr UpdateAllPortalsDownloadAutomationHandler(
      operations::UpdateAllPortalsDownloadAutomationParams params, PrincipalRef principal);
  ResponderPtr DeleteAllPortalsDownloadAutomationHandler(
      operations::DeleteAllPortalsDownloadAutomationParams params, PrincipalRef principal);
  ResponderPtr ExportPortalDownloadAutomationHandler(
      const operations::ExportPortalDownloadAutomationParams& params, PrincipalRef principal);
  ResponderPtr ExportAllPortalsDownloadAutomationHandler(
      const operations::ExportAllPortalsDownloadAutomationParams& params, PrincipalRef principal);
  ResponderPtr CreatePortalUploadAutomationHandler(operations::CreatePortalUploadAutomationParams params,
                                                   PrincipalRef principal);
  ResponderPtr GetPortalUploadAutomationHandler(const operations::GetPortalUploadAutomationParams& params,
                                                PrincipalRef principal);
  ResponderPtr UpdatePortalUploadAutomationHandler(operations::UpdatePortalUploadAutomationParams params,
                                                   PrincipalRef principal);
  ResponderPtr DeletePortalUploadAutomationHandler(operations::DeletePortalUploadAutomationParams params,
                                                   PrincipalRef principal);
  ResponderPtr ExportPortalUploadAutomationHandler(
      const operations::ExportPortalUploadAutomationParams& params, PrincipalRef principal);
  ResponderPtr CreateTeamUploadAutomationHandler(operations::CreateTeamUploadAutomationParams params,
                                                 PrincipalRef principal);
  ResponderPtr GetTeamUploadAutomationHandler(const operations::GetTeamUploadAutomationParams& params,
                                              PrincipalRef principal);
  ResponderPtr UpdateTeamUploadAutomationHandler(operations::UpdateTeamUploadAutomationParams params,
                                                 PrincipalRef principal);
  ResponderPtr DeleteTeamUploadAutomationHandler(operations::DeleteTeamUploadAutomationParams params,
                                                 PrincipalRef principal);
  ResponderPtr ExportTeamUploadAutomationHandler(const operations::ExportTeamUploadAutomationParams& params,
                                                 PrincipalRef principal);
  ResponderPtr CreatePortalStreamAutomationHandler(operations::CreatePortalStreamAutomationParams params,
                                                   PrincipalRef principal);
  ResponderPtr GetPortalStreamAutomationHandler(const operations::GetPortalStreamAutomationParams& params,
                                                PrincipalRef principal);
  ResponderPtr UpdatePortalStreamAutomationHandler(operations::UpdatePortalStreamAutomationParams params,
                                                   PrincipalRef principal);
  ResponderPtr DeletePortalStreamAutomationHandler(operations::DeletePortalStreamAutomationParams params,
                                                   PrincipalRef principal);
  ResponderPtr ExportPortalStreamAutomationHandler(
      const operations::ExportPortalStreamAutomationParams& params, PrincipalRef principal);
  ResponderPtr CreateTeamStreamAutomationHandler(operations::CreateTeamStreamAutomationParams params,
                                                 PrincipalRef principal);
  ResponderPtr GetTeamStreamAutomationHandler(const operations::GetTeamStreamAutomationParams& params,
                                              PrincipalRef principal);
  ResponderPtr UpdateTeamStreamAutomationHandler(operations::UpdateTeamStreamAutomationParams params,
                                                 PrincipalRef principal);
  ResponderPtr DeleteTeamStreamAutomationHandler(operations::DeleteTeamStreamAutomationParams params,
                                                 PrincipalRef principal);
  ResponderPtr ExportTeamStreamAutomationHandler(const operations::ExportTeamStreamAutomationParams& params,
                                                 PrincipalRef principal);
  ResponderPtr ImportAutomationHandler(operations::ImportAutomationParams params, PrincipalRef principal);

 private:
  std::shared_ptr<service::AutomationsFacade> automations_;
  std::shared_ptr<service::SharesFacade> shares_;
  std::shared_ptr<service::UploadsFacade> uploads_;
};

// What the groups of one direction share: the acts on a transfer's listed items.
class TransfersHandlerGroup : public HandlerGroup {
 protected:
  using HandlerGroup::HandlerGroup;

  // Checks every listed item of the transfer before acting on any, then acts on each; a failed
  // act is logged and written to standard error as "failed to <verb> <kind> <id> item ..." and the
  // answer stays OK.
  ResponderPtr eachItem(transfer::Transfer& t, std::string_view kind, const std::vector<std::string>& itemIDs,
                        std::string_view verb,
                        const std::function<errors::ErrorPtr(const std::string&)>& act);
};

// Uploads: creation (the team's and a portal's), control and status.
class UploadHandlers : public TransfersHandlerGroup {
 public:
  // shares: the portal a portal upload goes to.
  UploadHandlers(const SwaggerHandlersParams& params, std::shared_ptr<service::UploadsFacade> uploads,
                 std::shared_ptr<service::SharesFacade> shares);

  // ---- Upload creation (upload_creation.cpp; a portal's in portals.cpp) --------------------
  ResponderPtr CreateTeamUploadHandler(operations::CreateTeamUploadParams params, PrincipalRef principal);
  ResponderPtr AddFilesToUploadHandler(operations::AddFilesToUploadParams params, PrincipalRef principal);
  ResponderPtr CreatePortalUploadHandler(operations::CreatePortalUploadParams params, PrincipalRef principal);

  // ---- Upload control (upload_control.cpp) ------------------------------------------------
  ResponderPtr PauseUploadsHandler(operations::PauseUploadsParams params, PrincipalRef principal);
  ResponderPtr ResumeUploadsHandler(operations::ResumeUploadsParams params, PrincipalRef principal);
  ResponderPtr PauseUploadHandler(operations::PauseUploadParams params, PrincipalRef principal);
  ResponderPtr ResumeUploadHandler(operations::ResumeUploadParams params, PrincipalRef principal);
  ResponderPtr SetUploadPriorityHandler(operations::SetUploadPriorityParams params, PrincipalRef principal);
  ResponderPtr DeleteUploadHandler(operations::DeleteUploadParams params, PrincipalRef principal);
  ResponderPtr DeleteUploadsHandler(operations::DeleteUploadsParams params, PrincipalRef principal);

  // ---- Upload status (uploads.cpp) --------------------------------------------------------
  ResponderPtr GetUploadsHandler(operations::GetUploadsParams params, PrincipalRef principal);
  ResponderPtr GetUploadStatusHandler(const operations::GetUploadStatusParams& params,
                                      PrincipalRef principal);
  ResponderPtr GetUploadItemStatusHandler(const operations::GetUploadItemStatusParams& params,
                                          PrincipalRef principal);
  ResponderPtr SetUploadFifoRankHandler(operations::SetUploadFifoRankParams params, PrincipalRef principal);
  ResponderPtr FinalizeUploadHandler(operations::FinalizeUploadParams params, PrincipalRef principal);

 private:
  // eachItem for one upload, fetched and held meanwhile.
  ResponderPtr eachUploadItem(const std::string& uploadID, const std::vector<std::string>& itemIDs,
                              std::string_view verb,
                              const std::function<errors::ErrorPtr(const std::string&)>& act);
  // After a new upload's package is made: adds the paths (cancelling the upload when that fails),
  // marks an upload without items failed, else starts it; answers the package and upload ids.
  ResponderPtr startNewUpload(transfer::Held<transfer::Upload> upload, const std::vector<std::string>& paths,
                              std::string_view kind);
  // The chunk size asked for (at least 5 MiB), or the agent's when none is.
  errors::Result<int64_t> uploadChunkSize(const std::optional<int64_t>& given) const;

  std::shared_ptr<service::UploadsFacade> uploads_;
  std::shared_ptr<service::SharesFacade> shares_;
};

// Downloads: creation, control and status.
class DownloadHandlers : public TransfersHandlerGroup {
 public:
  // shares: the share link a download is made from.
  DownloadHandlers(const SwaggerHandlersParams& params, std::shared_ptr<service::DownloadsFacade> downloads,
                   std::shared_ptr<service::SharesFacade> shares);

  // ---- Download creation, control and status (downloads.cpp) -------------------------------
  ResponderPtr CreateDownloadHandler(operations::CreateDownloadParams params, PrincipalRef principal);
  ResponderPtr PauseDownloadsHandler(operations::PauseDownloadsParams params, PrincipalRef principal);
  ResponderPtr ResumeDownloadsHandler(operations::ResumeDownloadsParams params, PrincipalRef principal);
  ResponderPtr PauseDownloadHandler(operations::PauseDownloadParams params, PrincipalRef principal);
  ResponderPtr ResumeDownloadHandler(operations::ResumeDownloadParams params, PrincipalRef principal);
  ResponderPtr SetDownloadPriorityHandler(operations::SetDownloadPriorityParams params,
                                          PrincipalRef principal);
  ResponderPtr SetDownloadFifoRankHandler(operations::SetDownloadFifoRankParams params,
                                          PrincipalRef principal);
  ResponderPtr DeleteDownloadHandler(operations::DeleteDownloadParams params, PrincipalRef principal);
  ResponderPtr DeleteDownloadsHandler(operations::DeleteDownloadsParams params, PrincipalRef principal);
  ResponderPtr GetDownloadsHandler(operations::GetDownloadsParams params, PrincipalRef principal);
  ResponderPtr GetDownloadStatusHandler(const operations::GetDownloadStatusParams& params,
                                        PrincipalRef principal);
  ResponderPtr GetDownloadItemStatusHandler(const operations::GetDownloadItemStatusParams& params,
                                            PrincipalRef principal);

 private:
  // The answer for an id that names no download (the look-up's failure, 400); none when it names
  // one.
  ResponderPtr unknownDownload(const std::string& downloadID);
  // eachItem for one download, fetched and held meanwhile.
  ResponderPtr eachDownloadItem(const std::string& downloadID, const std::vector<std::string>& itemIDs,
                                std::string_view verb,
                                const std::function<errors::ErrorPtr(const std::string&)>& act);

  std::shared_ptr<service::DownloadsFacade> downloads_;
  std::shared_ptr<service::SharesFacade> shares_;
};

// The transfer list of both directions, one transfer's references and the summary.
class TransferListHandlers : public HandlerGroup {
 public:
  TransferListHandlers(const SwaggerHandlersParams& params, std::shared_ptr<service::ListingFacade> listing);

  // ---- Transfer list (transfers.cpp) ------------------------------------------------------
  ResponderPtr GetTransfersHandler(operations::GetTransfersParams params, PrincipalRef principal);
  ResponderPtr GetTransferRefcountHandler(const operations::GetTransferRefcountParams& params,
                                          PrincipalRef principal);
  ResponderPtr GetTransfersSummaryHandler(operations::GetTransfersSummaryParams params,
                                          PrincipalRef principal);

 private:
  std::shared_ptr<service::ListingFacade> listing_;
};

// Share links and the package information behind them.
class LinkHandlers : public HandlerGroup {
 public:
  // uploads: the upload a link is made for.
  LinkHandlers(const SwaggerHandlersParams& params, std::shared_ptr<service::SharesFacade> shares,
               std::shared_ptr<service::UploadsFacade> uploads);

  // ---- Links and package information (links.cpp, package.cpp) -----------------------------
  ResponderPtr CreateUploadLinkHandler(operations::CreateUploadLinkParams params, PrincipalRef principal);
  ResponderPtr GetUploadLinkHandler(const operations::GetUploadLinkParams& params, PrincipalRef principal);
  ResponderPtr PackageInfoHandler(const operations::PackageInfoParams& params, PrincipalRef principal);

 private:
  std::shared_ptr<service::SharesFacade> shares_;
  std::shared_ptr<service::UploadsFacade> uploads_;
};

// Portals: one portal by subdomain or by id, and a team's portals.
class PortalHandlers : public HandlerGroup {
 public:
  PortalHandlers(const SwaggerHandlersParams& params, std::shared_ptr<service::SharesFacade> shares);

  // ---- Portals (portals.cpp) ---------------------------------------------------------------
  ResponderPtr GetPortalInfoHandler(operations::GetPortalInfoParams params, PrincipalRef principal);
  ResponderPtr GetPortalInfoByIDHandler(operations::GetPortalInfoByIDParams params, PrincipalRef principal);
  ResponderPtr GetTeamPortalsHandler(operations::GetTeamPortalsParams params, PrincipalRef principal);

 private:
  std::shared_ptr<service::SharesFacade> shares_;
};

// The agent as a whole: health, shutdown, the version check, the disk speed test, the metrics
// page and the about answer, with the backend's password rules from the account.
class SystemHandlers : public HandlerGroup {
 public:
  // listing: the transfers by state; metrics: what the metrics page reads of the components.
  SystemHandlers(const SwaggerHandlersParams& params, std::shared_ptr<service::SystemFacade> system,
                 std::shared_ptr<service::ListingFacade> listing,
                 std::shared_ptr<service::AccountFacade> account,
                 std::shared_ptr<const service::MetricsView> metrics);

  // ---- System: health, shutdown, version check, disk speed test (system.cpp) -------------------
  ResponderPtr HealthHandler(operations::HealthParams params, PrincipalRef principal);
  // The metrics page (metrics.cpp).
  ResponderPtr GetMetricsHandler(operations::GetMetricsParams params, PrincipalRef principal);
  // The event stream (events.cpp).
  ResponderPtr GetEventsHandler(operations::GetEventsParams params, PrincipalRef principal);
  ResponderPtr ShutdownHandler(operations::ShutdownParams params, PrincipalRef principal);
  ResponderPtr VersionCheckHandler(operations::VersionCheckParams params, PrincipalRef principal);
  ResponderPtr TestDiskReadWriteHandler(operations::TestDiskReadWriteParams params, PrincipalRef principal);

  // ---- About and the backend's validation rules (about.cpp) -------------------------------------
  ResponderPtr AboutHandler(operations::AboutParams params, PrincipalRef principal);
  ResponderPtr ValidationHandler(operations::ValidationParams params, PrincipalRef principal);

 private:
  std::shared_ptr<service::SystemFacade> system_;
  std::shared_ptr<service::ListingFacade> listing_;
  // The backend's password rules (about.cpp).
  std::shared_ptr<service::AccountFacade> account_;
  std::shared_ptr<const service::MetricsView> metrics_;
  std::function<void()> shutdown_;
};

// The handler groups, each with the operations it calls; every slot is filled by one group.
struct Handlers {
  std::shared_ptr<AccountHandlers> account;
  std::shared_ptr<SettingsHandlers> settings;
  std::shared_ptr<AutomationsHandlers> automations;
  std::shared_ptr<UploadHandlers> uploads;
  std::shared_ptr<DownloadHandlers> downloads;
  std::shared_ptr<TransferListHandlers> transfers;
  std::shared_ptr<LinkHandlers> links;
  std::shared_ptr<PortalHandlers> portals;
  std::shared_ptr<SystemHandlers> system;
};
using SwaggerHandlersPtr = std::shared_ptr<Handlers>;

SwaggerHandlersPtr NewSwaggerHandlers(const SwaggerHandlersParams& params);

// Fills the slots of every group; returns the slots no group filled, in slot order.
std::vector<std::string> InstallHandlers(operations::VuskAPI& api, const Handlers& handlers);

// A schedule of the local API in the store's form (no days for none), and back; days absent on
// one side stay absent on the other.
settings::RateLimitSchedule convertScheduleFromSwaggerToSettings(const models::RateLimitSchedule* schedule);
models::RateLimitSchedule convertScheduleFromSettingsToSwagger(const settings::RateLimitSchedule& schedule);

}  // namespace vusk::restapi::handlers
