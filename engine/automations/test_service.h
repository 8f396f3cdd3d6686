/*
 * Stands in for the automation service and the link, portal and team backends, so that a test can
 * script their answers and read back what was done. A test fills the hooks, passes Ports() and the
 * object itself to the code under test, then checks Calls(). StartNewUpload walks through the
 * upload steps and records them as text under callsMu. Unset hooks give fixed answers: listings
 * are empty pages, while package creation and most lookups are refused with 500. Saves go through
 * to the storage held in store.
 */
#pragma once

// Test helper: the service and backend ports in one, whose operations do nothing unless a test
// sets their hook.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "engine/automations/backend.h"
#include "engine/automations/errors.h"
#include "engine/automations/kinds.h"
#include "engine/automations/service.h"
#include "engine/automations/storage.h"
#include "engine/filewatcher/watcher.h"

namespace vusk::automations::testing {

class FakeService : public AutomationService, public LinkCalls, public PortalCalls, public TeamCalls {
 public:
  // The backend ports, all this one.
  Backend Ports() { return {this, this, this}; }

  // Must be set before a kind is saved, since SaveAutomation calls the save method on it without a
  // check.
  std::shared_ptr<Storage> store;  // where the kinds' own saves go
  // Set by default, so that code asking for a session goes on. A null one leads to the paths
  // without a session: TeamUploadAutomation::Poll then returns no triggers and Run returns
  // ErrNilSession.
  session::SessionPtr session = session::NewAPIKeySession("http://127.0.0.1:1", "key");
  // The default turns "acme" into "pid-acme". GetPortalIDBySubdomain calls this hook without
  // checking that it is set, so a test may replace it but not empty it.
  std::function<Answer<std::string>(const std::string& subdomain)> portalID = [](const std::string& s) {
    return Answer<std::string>{"pid-" + s};
  };

  // Receives the requested page number, so a test can answer each page differently.
  std::function<errors::Result<client::records::PagedPortalPackages>(int64_t page)> portalPackages;
  std::function<errors::Result<client::records::PagedInboxPackages>(int64_t page)> inboxPackages;
  // Called with the call's context before a listing answers.
  std::function<void(const base::Context& ctx)> onListing;

  // The uploads side, for the watched-folder kinds; the tests hand the watcher to the kinds.
  filewatcher::WatcherPtr watcher;
  std::function<Answer<transfer::UploadPtr>(const CreatePortalUploadPackageParams&)> createPortalUpload;
  std::function<Answer<transfer::UploadPtr>(const CreateTeamUploadPackageParams&)> createTeamUpload;
  // Called once per upload and given only the first path, even when the steps hold several. It is
  // also where a test can put items into the upload.
  std::function<errors::ErrorPtr(const transfer::UploadPtr&, const std::string& path, const PathFilter&)>
      addFiles;
  // Unset, the start succeeds.
  std::function<errors::ErrorPtr(const std::string& uploadID)> startUpload;
  std::function<Answer<models::PortalInfo>(const std::string& portalID)> portalInfo;
  std::function<Answer<client::records::TeamWithSubscription>()> teamWithSubscription;
  std::function<Answer<client::records::UserTeamMembership>()> userTeam;
  std::function<Answer<models::PortalInfo>(const std::string& subdomain)> portalBySubdomain;
  std::function<Answer<std::vector<client::records::UserTeamMembership>>()> userTeams;
  // "add <path>", "error <upload>", "start <upload>", "cancel <upload>", "unregister <upload>", in order.
  std::vector<std::string> Calls() {
    // Returns a copy made under the lock, so the caller can read it while other threads go on
    // recording.
    std::lock_guard lk(callsMu);
    return calls;
  }
  void Call(std::string c) {
    std::lock_guard lk(callsMu);
    calls.push_back(std::move(c));
  }
  std::mutex callsMu;
  std::vector<std::string> calls;

  // The service's road, its steps recorded as calls.
  NewUpload StartNewUpload(const base::Context&, transfer::Held<transfer::Upload> upload,
                           const NewUploadSteps& steps) override {
    using Step = NewUpload::Step;
    // Taken once up front, because every later record of this upload is built from it.
    const std::string id = upload->ID();
    NewUpload out;
    // Common end of each failed step: it notes the step and the error, records the cancel if asked
    // for, and then the unregister. The cancel thus comes before the unregister in the recorded
    // order.
    auto fail = [&](Step step, errors::ErrorPtr err, bool cancel) {
      out.failed = step;
      out.err = std::move(err);
      if (cancel) Call("cancel " + id);
      Call("unregister " + id);
      return out;
    };
    if (steps.first) {
      if (auto err = steps.first()) return fail(Step::kFirst, err, steps.cancelUnstarted);
    }
    // All paths are recorded before the hook runs, so a failing addFiles still leaves an "add" for
    // each of them.
    for (const auto& p : steps.paths) Call("add " + p);
    if (addFiles && !steps.paths.empty()) {
      if (auto err = addFiles(upload, steps.paths.front(), steps.isBlacklisted)) {
        // Failing to add files cancels in any case; the other steps leave that to cancelUnstarted.
        return fail(Step::kAddFiles, err, true);
      }
    }
    // Recording "add" puts nothing into the upload, so the items must come from the addFiles hook
    // or from the upload the test made. For an empty upload "u1" with cancelUnstarted set, the
    // calls end in "error u1", "cancel u1", "unregister u1".
    if (upload->ItemCount() == 0) {
      Call("error " + id);
      return fail(Step::kNoItems, errors::ErrUploadContainsNoItems, steps.cancelUnstarted);
    }
    if (steps.beforeStart) {
      if (auto err = steps.beforeStart()) return fail(Step::kBeforeStart, err, steps.cancelUnstarted);
    }
    // Recorded before the hook is asked, so a refused start shows up in the calls too.
    Call("start " + id);
    if (auto err = startUpload ? startUpload(id) : nullptr)
      return fail(Step::kStart, err, steps.cancelUnstarted);
    // A successful start unregisters as well, so each way out of this method records one
    // "unregister".
    Call("unregister " + id);
    return out;
  }
  // 1 << 20 is 1048576 bytes, or 1 MiB.
  int64_t ChunkSize() override { return 1 << 20; }
  NewDownload StartNewDownload(const base::Context&, const CreateDownloadParams&,
                               const NewDownloadSteps&) override {
    // Downloads are not simulated: each attempt fails at the create step with 500.
    return {.failed = NewDownload::Step::kCreate, .status = 500, .err = errors::ErrTODO};
  }
  // The test's uploads are no registry's: their handles hold no reference.
  Answer<transfer::Held<transfer::Upload>> CreatePortalUploadPackage(
      const base::Context&, const CreatePortalUploadPackageParams& p) override {
    return unheld(createPortalUpload ? createPortalUpload(p)
                                     : Answer<transfer::UploadPtr>{Refusal{500, errors::ErrTODO}});
  }
  Answer<transfer::Held<transfer::Upload>> CreateTeamUploadPackage(
      const base::Context&, const CreateTeamUploadPackageParams& p) override {
    return unheld(createTeamUpload ? createTeamUpload(p)
                                   : Answer<transfer::UploadPtr>{Refusal{500, errors::ErrTODO}});
  }
  // Wraps what a creation hook returned in the handle type that the port asks for, and passes the
  // refusal on beside it. Both package creations go through here.
  static Answer<transfer::Held<transfer::Upload>> unheld(Answer<transfer::UploadPtr> made) {
    auto [upload, refusal] = std::move(made);
    return {transfer::Held<transfer::Upload>::Unheld(std::move(upload)), refusal};
  }
  Answer<client::records::PackageLink> CreatePackageLink(const base::Context&, const std::string&,
                                                         const std::string&,
                                                         const client::records::PackageLink&) override {
    return Refusal{500, errors::ErrTODO};
  }
  Answer<errors::WithStatus<client::records::Link>> GetLink(const base::Context&, const std::string&,
                                                            const std::string&,
                                                            const std::optional<std::string>&) override {
    return Refusal{500, errors::ErrTODO};
  }
  errors::Result<client::records::PagedInboxPackages> GetInboxPackages(
      const base::Context& ctx, const std::string&, const std::vector<std::string>&, int64_t page,
      const std::optional<base::Time>&, const std::optional<base::Time>&,
      const session::SessionPtr&) override {
    // Runs before the page is made, so a test can act on the context while the listing is still
    // under way.
    if (onListing) onListing(ctx);
    return inboxPackages ? inboxPackages(page) : client::records::PagedInboxPackages{};
  }
  errors::Result<client::records::PagedPortalPackages> GetPortalPackages(
      const base::Context& ctx, const std::string&, const std::vector<std::string>&, int64_t page,
      const session::SessionPtr&) override {
    if (onListing) onListing(ctx);
    return portalPackages ? portalPackages(page) : client::records::PagedPortalPackages{};
  }
  Answer<std::string> GetPortalIDBySubdomain(const base::Context&, const std::string& subdomain) override {
    // Counted before the hook answers, so refused lookups are included.
    ++portalIDLookups;
    return portalID(subdomain);
  }
  Answer<models::PortalInfo> GetPortalInfoByID(const base::Context&, const std::string& id,
                                               const std::optional<std::string>&) override {
    return portalInfo ? portalInfo(id) : Answer<models::PortalInfo>{Refusal{500, errors::ErrTODO}};
  }
  Answer<models::PortalInfo> GetPortalInfoBySubdomain(const base::Context&, const std::string& subdomain,
                                                      const std::optional<std::string>&) override {
    return portalBySubdomain ? portalBySubdomain(subdomain)
                             : Answer<models::PortalInfo>{Refusal{500, errors::ErrTODO}};
  }
  errors::ErrorPtr ValidatePortalPassword(const base::Context&, const std::string&,
                                          const std::optional<std::string>&) override {
    // Every password is accepted, whatever the portal.
    return nullptr;
  }
  session::SessionPtr GetSession() override { return session; }
  Answer<client::records::TeamWithSubscription> GetTeamWithSubscription(const base::Context&,
                                                                        const std::string&) override {
    return teamWithSubscription
               ? teamWithSubscription()
               : Answer<client::records::TeamWithSubscription>{Refusal{500, errors::ErrTODO}};
  }
  Answer<client::records::UserTeamMembership> GetUserTeam(const base::Context&, const std::string&) override {
    return userTeam ? userTeam() : Answer<client::records::UserTeamMembership>{Refusal{500, errors::ErrTODO}};
  }
  Answer<std::vector<client::records::UserTeamMembership>> GetUserTeams(const base::Context&) override {
    return userTeams
               ? userTeams()
               : Answer<std::vector<client::records::UserTeamMembership>>{Refusal{500, errors::ErrTODO}};
  }
  Refusal ValidateTeamUploadParams(const base::Context&, const ValidateTeamUploadParamsArgs&) override {
    // An empty refusal lets the parameters pass, so TeamUploadAutomation::Run goes on to create
    // its package.
    return {};
  }
  errors::ErrorPtr SaveAutomation(Automation& a) override {
    // This error stands if VisitKind calls nothing for the automation; otherwise the result of the
    // save replaces it. Each kind names its own Storage method in kSave, a member pointer that is
    // called here with the typed record.
    errors::ErrorPtr err = ErrAutomationNotFound;
    VisitKind(a,
              [&](auto kind, auto& typed) { err = (store.get()->*decltype(kind)::kSave)(typed.Record()); });
    return err;
  }

  // Atomic, so lookups may come from several threads while a test reads the count.
  std::atomic<int> portalIDLookups{0};
};

}  // namespace vusk::automations::testing
