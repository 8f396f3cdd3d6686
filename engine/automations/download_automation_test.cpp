// The two download kinds against a loopback backend (the backend client over the test HTTP
// server) and the real store over a temporary database.

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

#include "client/core/vusk/vusk_client.h"
#include "client/portals/links/links.h"
#include "client/portals/portal_packages_paged/portal_packages_paged.h"
#include "client/portals/team_portal_packages_paged/team_portal_packages_paged.h"
#include "engine/automations/all_portals_download.h"
#include "engine/automations/manager.h"
#include "engine/automations/portal_download.h"
#include "engine/automations/test_service.h"
#include "net/transport/transport.h"
#include "pkg/errors/stderr_logger.h"
#include "pkg/storage/testing.h"
#include "test/http_server.h"
#include "test/wait.h"

namespace vusk::automations {
namespace {

using logging::Level;
using namespace std::chrono_literals;

// The 500 ns fraction lets the tests place packages a single nanosecond around the limit, and
// shows what the inbox query does with a fraction below a millisecond.
base::Time DownloadEffective() { return base::Time::Unix(1700000000, 500, 0); }

// One record of a listing. The default creation time is exactly the effective time, which still
// counts as new; an empty teamspace leaves the teamspace object out of the JSON altogether.
struct Package {
  std::string id{};
  base::Time createdAt = DownloadEffective();
  std::string teamspace{};
  std::string portalName = "Dailies";
};

// The text after `key` up to the next `end` (or the end of text); "" when key is absent.
std::string After(const std::string& text, const std::string& key, char end) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return "";
  const size_t from = at + key.size();
  // From "page=2&status=finalized" with key "page=" and end '&' this returns "2". When end is
  // absent, find gives npos and the length stays larger than the rest, so substr runs to the end
  // of the text.
  return text.substr(from, text.find(end, from) - from);
}

// What the backend answers: the packages of the listings, the links it hands out, and how many
// records a page holds.
class Backend {
 public:
  Backend() {
    server.Route("GET", "/v1.1/portals/*", [this](const test::Request& r) { return Listing(r, false); });
    server.Route("GET", "/v1.1/teams/*", [this](const test::Request& r) { return Listing(r, true); });
    // Link id and secret are derived from the package id, so that a later request can be traced
    // back to its package: "/v1/packages/pk/links" answers "link-pk" and "sec-pk".
    server.Route("POST", "/v1/packages/*", [this](const test::Request& r) {
      const std::string pkg = Segment(r.path, 3);
      return test::Response(201, R"({"id":"link-)" + pkg + R"(","download_secret":"sec-)" + pkg + R"("})");
    });
    server.Route("GET", "/v1/links/*", [this](const test::Request& r) {
      const std::string pkg = Segment(r.path, 3).substr(5);  // "link-<pkg>"
      std::lock_guard lk(mu);
      // A refused password is still a success answer with a full body; only the status 203 sets it
      // apart from an accepted one.
      const int status = badPassword.count(pkg) ? 203 : 200;
      return test::Response(status, R"({"package_id":")" + pkg + R"(","name":"Name )" + pkg +
                                        R"(","package_token":"ptok-)" + pkg +
                                        R"(","description":"desc","sender_email":"s@example.com"})");
    });
  }

  void SetPackages(std::vector<Package> p) {
    std::lock_guard lk(mu);
    packages = std::move(p);
  }
  // The requests whose path begins with prefix.
  std::vector<test::Request> Requests(const std::string& prefix) const {
    std::vector<test::Request> out;
    for (auto& r : server.Requests()) {
      // Searching backwards from position 0 can match only at the very start, which makes this a
      // prefix test. It looks at the path without the query, whereas target holds both.
      if (r.path.rfind(prefix, 0) == 0) out.push_back(r);
    }
    return out;
  }

  test::Server server;
  // The route handlers take this lock before they read the fields below.
  std::mutex mu;
  std::vector<Package> packages;
  std::set<std::string> badPassword;
  // Pages are numbered from 1, so 0 fails none.
  int failPage = 0;       // a page answered 500
  int missingPortal = 0;  // 1: every portal listing answers 404

 private:
  static std::string Segment(const std::string& path, size_t n) {
    size_t pos = 0;
    // Each step moves just past the next slash. For "/v1/packages/pk/links" and n = 3 the position
    // goes 1, 4, 13, and the text from there to the next slash is "pk". Segment 1 is therefore
    // "v1", and a last segment without a closing slash runs to the end.
    for (size_t i = 0; i < n; ++i) pos = path.find('/', pos) + 1;
    return path.substr(pos, path.find('/', pos) - pos);
  }
  // Answers one page of at most 50 records for either listing. It pays no heed to the status and
  // creation-time parameters, so a test sees exactly what the agent filters by itself and what it
  // leaves to the backend.
  test::Response Listing(const test::Request& r, bool inbox) {
    const int page = std::stoi(After(r.target, "page=", '&'));
    std::lock_guard lk(mu);
    // Comes before the failPage test, so a missing portal wins when both are set. Inbox listings
    // are not affected.
    if (!inbox && missingPortal) return test::Response(404, R"({"message":"portal not found"})");
    if (page == failPage) return test::Response(500, R"({"message":"listing broke"})");
    std::string body = R"({"records":[)";
    // With 70 packages page 1 holds indexes 0 to 49 and page 2 holds 50 to 69. With 100 packages
    // page 3 starts at 100 and is an empty list, not an error.
    for (size_t i = (page - 1) * 50; i < packages.size() && i < size_t(page) * 50; ++i) {
      const auto& p = packages[i];
      // The index counts across pages, so the remainder is 0 for the first record of each page,
      // such as 0, 50 or 100, and that one gets no leading comma.
      if (i % 50) body += ",";
      body += R"({"id":")" + p.id + R"(","access_token":"tok-)" + p.id + R"(","created_at":")" +
              p.createdAt.FormatRFC3339Nano() + R"(","portal_id":"po-1","portal_name":")" + p.portalName +
              "\"";
      if (!p.teamspace.empty()) body += R"(,"teamspace":{"id":")" + p.teamspace + R"("})";
      body += "}";
    }
    return test::Response(200, body + "]}");
  }
};

// The service layer's backend calls through the real client against the loopback backend; the
// transfer calls are recorded.
class LoopbackService : public testing::FakeService {
 public:
  explicit LoopbackService(const std::string& url) : cloud_(client::New(client::NewTransportForURL(url))) {}

  errors::Result<client::records::PagedPortalPackages> GetPortalPackages(
      const base::Context& ctx, const std::string& portalID, const std::vector<std::string>& status,
      int64_t page, const session::SessionPtr& s) override {
    auto p = Params<client::portal_packages_paged::GetPortalPackagesPagedParams>(ctx);
    p.PortalID = portalID;
    p.Status = status;
    p.Page = page;
    // Goes through the real client, so the path, query and key header that the tests compare are
    // those the client builds, not values set up here.
    auto [ok, err] = cloud_->PortalPackagesPaged->GetPortalPackagesPaged(&p, s->UserAuth());
    if (err) return Failure(err);
    return *ok->Payload;
  }
  errors::Result<client::records::PagedInboxPackages> GetInboxPackages(
      const base::Context& ctx, const std::string& teamID, const std::vector<std::string>& status,
      int64_t page, const std::optional<base::Time>& start, const std::optional<base::Time>& end,
      const session::SessionPtr& s) override {
    auto p = Params<client::team_portal_packages_paged::GetTeamPortalPackagesPagedParams>(ctx);
    p.TeamID = teamID;
    p.Status = status;
    p.Page = page;
    p.CreatedAtStart = start;
    p.CreatedAtEnd = end;
    auto [ok, err] = cloud_->TeamPortalPackagesPaged->GetTeamPortalPackagesPaged(&p, s->UserAuth());
    if (err) return Failure(err);
    return *ok->Payload;
  }
  Answer<client::records::PackageLink> CreatePackageLink(const base::Context& ctx,
                                                         const std::string& packageID,
                                                         const std::string& packageToken,
                                                         const client::records::PackageLink& link) override {
    auto p = Params<client::links::CreatePackageLinkParams>(ctx);
    p.PackageID = packageID;
    p.Link = link;
    // The package token travels as a request header, not in the body; the run test reads it back
    // from the recorded request.
    auto [ok, err] = cloud_->Links->CreatePackageLink(&p, {"X-Package-Token", packageToken});
    // The status is a fixed 500 whatever the backend answered; the real one survives only in the
    // error code that Failure works out.
    if (err) return Refusal{500, Failure(err)};
    return *ok->Payload;
  }
  Answer<errors::WithStatus<client::records::Link>> GetLink(
      const base::Context& ctx, const std::string& linkID, const std::string& secret,
      const std::optional<std::string>& password) override {
    auto p = Params<client::links::GetLinkParams>(ctx);
    p.LinkID = linkID;
    p.Secret = secret;
    p.XLinkPassword = password;
    auto res = cloud_->Links->GetLink(&p);
    using Answered = errors::WithStatus<client::records::Link>;
    if (res.err) return Refusal{500, Failure(res.err)};
    // The client hands back the 203 answer in its own slot, apart from the 200 one. It has to be
    // tested first, since first->Payload is read without a further check.
    if (res.second) return Answered{*res.second->Payload, 203};
    return Answered{*res.first->Payload, 200};
  }
  Answer<models::PortalInfo> GetPortalInfoBySubdomain(const base::Context&, const std::string& subdomain,
                                                      const std::optional<std::string>&) override {
    models::PortalInfo info;
    // Answered without a request. The id "pid-sub" differs on purpose from the "po-1" of the
    // automation's record, so a test can tell which of the two a property was taken from.
    info.ID = "pid-" + subdomain;
    info.Name = "Portal " + subdomain;
    info.Subdomain = subdomain;
    return info;
  }

  // The service's road for a new download, its outcome set by the test: the step that fails
  // (addErr, startErr) or else the run's own step.
  NewDownload StartNewDownload(const base::Context&, const CreateDownloadParams& p,
                               const NewDownloadSteps& steps) override {
    std::string id;
    {
      // The lock is held for this block only: the destructor of Release takes the same mutex,
      // which is not recursive, and the run's own step is called without it.
      std::lock_guard lk(mu);
      created.push_back(p);
      id = "dl-" + std::to_string(created.size());
      events.push_back("new " + id + (steps.fileIDs.empty() ? " all" : " some") +
                       (steps.cancelUnstarted ? " cancel-unstarted" : " keep-unstarted"));
    }
    // The creation's reference ends with the road, whatever its outcome.
    struct Release {
      LoopbackService& svc;
      const std::string& id;
      ~Release() {
        std::lock_guard lk(svc.mu);
        svc.events.push_back("release " + id);
      }
    } release{*this, id};
    // The outcomes are tried in the order of the real steps, so addErr hides a startErr that is
    // set as well. In both cases steps.then is not called, and the run has no chance to finish.
    if (addErr)
      return {.downloadID = id, .failed = NewDownload::Step::kAddFiles, .status = 502, .err = addErr};
    if (startErr)
      return {.downloadID = id, .failed = NewDownload::Step::kStart, .status = 500, .err = startErr};
    // Runs while the creation's reference is still held; an error from it is reported as a failure
    // of the kThen step.
    if (auto err = steps.then(id)) {
      return {.downloadID = id, .failed = NewDownload::Step::kThen, .status = 500, .err = err};
    }
    return {.downloadID = id};
  }

  std::vector<std::string> Events() {
    // Returns a copy made under the lock, so a test can compare it while other threads go on
    // recording.
    std::lock_guard lk(mu);
    return events;
  }

  std::mutex mu;
  std::vector<CreateDownloadParams> created;
  std::vector<std::string> events;
  errors::ErrorPtr addErr;
  errors::ErrorPtr startErr;

 private:
  template <class P>
  P Params(const base::Context& ctx) {
    P p;
    p.Context = ctx;
    p.HTTPClient = http_;
    p.timeout = base::Duration::zero();
    return p;
  }
  // An answer with an unexpected status becomes a code derived from that status, for example
  // 0x50500 for 500. A failure without such an answer, where the cast yields null, gets the
  // general kCodeBackendCallFailed.
  static errors::ErrorPtr Failure(const base::FailurePtr& err) {
    if (auto answer = std::dynamic_pointer_cast<const client::runtime::DefaultError>(err)) {
      return errors::New(err, errors::HTTPToBackendCode(answer->Code()));
    }
    return errors::New(err, errors::kCodeBackendCallFailed);
  }

  client::VuskPtr cloud_;
  transport::ClientPtr http_ =
      std::make_shared<const transport::Client>(transport::NewHTTPTransport({}), false);
};

class DownloadAutomationTest : public ::testing::Test {
 public:
  void SetUp() override { Open(); }

  // Opens the store (again) on the database file.
  void Open() {
    // The store is given the manager as a raw pointer, so it is usable only as long as that
    // manager lives. The service is pointed at the new store as well, or it would go on using the
    // previous one.
    auto [s, err] = Storage::NewStorage(base::Background(), {.storageManager = db_->manager.get(),
                                                             .logger = db_->logger,
                                                             .service = &svc_,
                                                             .backend = svc_.Ports(),
                                                             .clock = clock_});
    ASSERT_EQ(err, nullptr);
    store_ = s;
    svc_.store = s;
  }
  // Stops the job queue and starts a new one on the same file, as a restart of the agent does.
  void Restart() {
    // The old manager is stopped before it is replaced, and the new one is started before the
    // store is opened on it. Open is needed because store_ would otherwise still refer to the
    // destroyed manager. Backend, service and clock are kept, so their recorded requests and
    // downloads go on counting across the restart.
    ASSERT_EQ(db_->manager->Stop(), nullptr);
    db_->manager = std::make_unique<storage::Manager>(db_->db, db_->logger);
    ASSERT_EQ(db_->manager->Start(), nullptr);
    Open();
  }

  DownloadAutomationDeps Deps() {
    return {.service = &svc_, .backend = svc_.Ports(), .logger = db_->logger, .clock = clock_};
  }
  // Each call builds a new automation with its own throttle, so Portal()->Poll is not held back by
  // an earlier listing. A test about waiting has to keep one object and poll that.
  std::shared_ptr<PortalDownloadAutomation> Portal(std::string portalID = "po-1") {
    return std::make_shared<PortalDownloadAutomation>(
        PortalDownloadAutomationRecord{.id = "auto-p",
                                       .name = "Portal sub",
                                       .portalSubdomain = "sub",
                                       .portalID = std::move(portalID),
                                       .destination = "/dl/portal",
                                       .effectiveTime = DownloadEffective(),
                                       .createPackageFolder = true,
                                       .enabled = true,
                                       .priority = 7,
                                       .creationTime = base::Time::Unix(1600000000)},
        Deps());
  }
  // Differs from Portal in what a run should show: no package folder, priority 2 and, unless
  // switched off, a sub-folder per portal.
  std::shared_ptr<AllPortalsDownloadAutomation> Inbox(bool subfolder = true) {
    return std::make_shared<AllPortalsDownloadAutomation>(
        AllPortalsDownloadAutomationRecord{.id = "auto-i",
                                           .name = "Inbox",
                                           .teamID = "team-1",
                                           .destination = "/dl/inbox",
                                           .effectiveTime = DownloadEffective(),
                                           .createPackageFolder = false,
                                           .createPortalSubfolder = subfolder,
                                           .enabled = true,
                                           .priority = 2,
                                           .creationTime = base::Time::Unix(1600000000)},
        Deps());
  }
  static std::vector<std::string> IDs(const std::vector<TriggerPtr>& triggers) {
    std::vector<std::string> out;
    out.reserve(triggers.size());
    for (const auto& t : triggers) out.push_back(t->ID());
    return out;
  }
  // Ids run from "p0" to "p(n-1)", all created at the effective time, so the portal poll keeps
  // every one of them.
  static std::vector<Package> Many(int n) {
    std::vector<Package> out;
    out.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) out.push_back({.id = "p" + std::to_string(i)});
    return out;
  }

  // The order of these members matters: svc_ is initialised with the URL of the server inside
  // backend_, and store_ comes last so that it is released before the database and the service it
  // was built on.
  Backend backend_;
  LoopbackService svc_{backend_.server.BaseURL()};
  std::unique_ptr<storage::testing::TestDatabase> db_ = std::make_unique<storage::testing::TestDatabase>();
  std::shared_ptr<base::FakeTimeSource> clock_ = std::make_shared<base::FakeTimeSource>();
  std::shared_ptr<Storage> store_;
};

TEST_F(DownloadAutomationTest, PortalPollReadsEveryPageAndKeepsPackagesFromTheEffectiveTime) {
  struct Case {
    int packages;
    std::vector<std::string> pages;
  };
  // A page of fewer than 50 ends the listing: 20 packages need one request. 100 fill two pages
  // exactly, so a third, empty one is needed to learn that nothing follows; 120 end with a third
  // page of 20.
  for (const Case& c : {Case{20, {"1"}}, Case{100, {"1", "2", "3"}}, Case{120, {"1", "2", "3"}}}) {
    backend_.SetPackages(Many(c.packages));
    // The server keeps every request since its start, so each case compares against the count
    // before its own poll.
    const size_t before = backend_.Requests("/v1.1/portals/").size();
    auto [triggers, err] = Portal()->Poll(base::Background());
    ASSERT_EQ(err, nullptr);
    EXPECT_EQ(triggers.size(), size_t(c.packages));
    auto requests = backend_.Requests("/v1.1/portals/");
    ASSERT_EQ(requests.size() - before, c.pages.size()) << c.packages;
    for (size_t i = 0; i < c.pages.size(); ++i) {
      EXPECT_EQ(requests[before + i].target,
                "/v1.1/portals/po-1/packages?page=" + c.pages[i] + "&status=finalized");
      EXPECT_EQ(requests[before + i].Header("X-API-Key"), "key");
    }
  }

  // One nanosecond before the effective time is too early, while the same instant is kept. The
  // portal listing sends no start time, as the targets above show, so this filter is the agent's
  // own.
  backend_.SetPackages({{.id = "early", .createdAt = DownloadEffective().Add(-1ns)},
                        {.id = "exact", .createdAt = DownloadEffective(), .teamspace = "ts-1"},
                        {.id = "late", .createdAt = DownloadEffective().Add(1h)}});
  auto [triggers, err] = Portal()->Poll(base::Background());
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(IDs(triggers), (std::vector<std::string>{"exact", "late"}));
  auto first = std::dynamic_pointer_cast<const PortalDownloadTrigger>(triggers[0]);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Get().packageToken, "tok-exact");
  EXPECT_EQ(first->Get().teamspaceID, "ts-1");
}

TEST_F(DownloadAutomationTest, PortalPollRefusalsAndTheOncePerMinuteListing) {
  // An empty portal id is refused with a message of its own, and the count of two listings further
  // down shows that no request was made for it.
  auto [none, unset] = Portal("")->Poll(base::Background());
  ASSERT_NE(unset, nullptr);
  EXPECT_EQ(unset->Code(), kCodePortalIDNotSet);
  EXPECT_EQ(unset->Message(), "PortalID is not set, update this field by updating the PortalSubdomain");

  auto a = Portal();
  EXPECT_EQ(a->Poll(base::Background()).err, nullptr);
  // The pause must be exceeded, not just reached: at 60 s the poll is refused, at 60 s and 1 ns it
  // lists again. The refused poll does not restart the pause, or the extra nanosecond would not be
  // enough.
  clock_->Advance(60s);
  EXPECT_EQ(a->Poll(base::Background()).err, ErrThrottle())
      << "a minute to the nanosecond is still throttled";
  clock_->Advance(1ns);
  EXPECT_EQ(a->Poll(base::Background()).err, nullptr);
  EXPECT_EQ(backend_.Requests("/v1.1/portals/").size(), 2u);

  svc_.session = nullptr;
  EXPECT_EQ(Portal()->Poll(base::Background()).err, errors::ErrNilSession);
  EXPECT_EQ(backend_.Requests("/v1.1/portals/").size(), 2u) << "no session, no listing";
}

TEST_F(DownloadAutomationTest, PortalPollFailuresDropEveryTriggerAndAGonePortalDisablesIt) {
  // 70 packages make a full first page of 50 and thus a request for page 2, which fails. The 50
  // triggers already gathered must not come out with the error.
  backend_.SetPackages(Many(70));
  backend_.failPage = 2;
  auto [triggers, err] = Portal()->Poll(base::Background());
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), 0x50500);
  EXPECT_TRUE(triggers.empty());

  auto a = Portal();
  // Saved beforehand so that the test can see the change in the store too: after the 404 both the
  // object and its stored record must be disabled.
  ASSERT_EQ(store_->SavePortalDownloadAutomation(a->Record()), nullptr);
  backend_.missingPortal = 1;
  auto gone = a->Poll(base::Background()).err;
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(gone->Code(), errors::HTTPToBackendCode(404));
  EXPECT_FALSE(a->Enabled());
  EXPECT_FALSE(store_->LoadPortalDownloadAutomation("auto-p").value.enabled) << "saved disabled";
  EXPECT_EQ(db_->logger->Messages(Level::kWarning),
            std::vector<std::string>{"The portal assigned to portal download automation Portal sub no longer "
                                     "exists. Disabling the automation."});
}

TEST_F(DownloadAutomationTest, AListingStopsAtThePageCapAndFailedListingsBackOff) {
  // Full pages beyond the cap are left for later polls.
  backend_.SetPackages(Many(static_cast<int>((detail::kMaxListingPages + 1) * detail::kPageSize)));
  auto [triggers, err] = Inbox()->Poll(base::Background());
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(triggers.size(), size_t(detail::kMaxListingPages) * detail::kPageSize);
  EXPECT_EQ(backend_.Requests("/v1.1/teams/").size(), size_t(detail::kMaxListingPages));

  // Three packages fit on one page, so from here on a poll that lists makes exactly one request
  // and the difference in counts below is 0 or 1.
  backend_.SetPackages(Many(3));
  {
    std::lock_guard lk(backend_.mu);
    backend_.failPage = 1;
  }
  auto a = Portal();
  ASSERT_NE(a->Poll(base::Background()).err, nullptr);  // backs off 60 s
  struct Step {
    base::Duration advance;
    bool listed;
    bool fixed = false;  // the backend answers again from this step on
  };
  // Each advance is added to the ones before. After the second failure the wait is 120 s: 60 s and
  // 1 ns is too soon, another 60 s makes 120 s and 1 ns and is let through. The fourth step
  // succeeds, and the last shows that only the ordinary one-minute pause is left.
  const Step steps[] = {
      {60s + 1ns, true},         // fails again: 120 s
      {60s + 1ns, false},        // the once-a-minute pause alone would let it through
      {60s, true},               // 120 s passed: fails again, 240 s
      {240s + 1ns, true, true},  // works: the back-off is gone
      {60s + 1ns, true},
  };
  size_t listings = backend_.Requests("/v1.1/portals/").size();
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    if (steps[i].fixed) {
      std::lock_guard lk(backend_.mu);
      backend_.failPage = 0;
    }
    clock_->Advance(steps[i].advance);
    auto polled = a->Poll(base::Background()).err;
    const size_t now = backend_.Requests("/v1.1/portals/").size();
    EXPECT_EQ(now - listings, steps[i].listed ? 1u : 0u);
    if (!steps[i].listed) {
      EXPECT_EQ(polled, ErrThrottle());
    }
    listings = now;
  }
}

TEST_F(DownloadAutomationTest, InboxPollSendsTheEffectiveTimeAndCarriesThePortal) {
  // The second package is an hour older than the effective time and still has to come back, since
  // the inbox poll passes the limit to the backend and does not check it again.
  backend_.SetPackages(
      {{.id = "p1", .teamspace = "ts"}, {.id = "p2", .createdAt = DownloadEffective().Add(-1h)}});
  auto [triggers, err] = Inbox()->Poll(base::Background());
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(IDs(triggers), (std::vector<std::string>{"p1", "p2"})) << "the backend filters, not the agent";
  auto requests = backend_.Requests("/v1.1/teams/");
  ASSERT_EQ(requests.size(), 1u);
  // The effective time is sent with millisecond precision, so its 500 ns are cut off and the limit
  // sent lies slightly earlier. No end time is given, and the parameter is then missing from the
  // query.
  EXPECT_EQ(requests[0].target,
            "/v1.1/teams/team-1/inbox?created_at_start=2023-11-14T22%3A13%3A20.000Z&page=1&status=finalized");
  auto t = std::dynamic_pointer_cast<const AllPortalsDownloadTrigger>(triggers[0]);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Get().teamID, "team-1");
  EXPECT_EQ(t->Get().portalID, "po-1");
  EXPECT_EQ(t->Get().portalName, "Dailies");
  EXPECT_EQ(t->Get().teamspaceID, "ts");
}

std::string PropertyText(const CreateDownloadParams& p, const std::string& key) {
  auto it = p.properties.find(key);
  return it == p.properties.end() ? "<none>" : it->second.Text();
}

TEST_F(DownloadAutomationTest, PortalRunDownloadsThroughAFreshLinkAndStoresItsResult) {
  auto trigger =
      std::make_shared<const PortalDownloadTrigger>(PortalDownloadTrigger::Fields{"pk", "tok-pk", "ts-9"});
  auto [result, err] = Portal()->Run(base::Background(), trigger, *store_);
  ASSERT_EQ(err, nullptr) << err->Message();
  EXPECT_EQ(result->Output(), "dl-1");

  auto links = backend_.Requests("/v1/packages/pk/links");
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].Header("X-Package-Token"), "tok-pk");
  // The comma belongs to the pattern: without it a count of 100 would match as well.
  EXPECT_NE(links[0].body.find("\"access_count\":10,"), std::string::npos) << links[0].body;
  // The password is made up for each link, so it cannot be written into the test. It is taken from
  // the creation request and must turn up unchanged in the read of the link and in the download's
  // parameters.
  const std::string password = After(links[0].body, "\"password\":\"", '"');
  EXPECT_EQ(password.size(), 36u);
  auto reads = backend_.Requests("/v1/links/");
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].target, "/v1/links/link-pk?secret=sec-pk");
  EXPECT_EQ(reads[0].Header("X-Link-Password"), password);

  ASSERT_EQ(svc_.created.size(), 1u);
  const auto& p = svc_.created[0];
  EXPECT_EQ(p.packageID, "pk");
  EXPECT_EQ(p.packageName, "Name pk");
  // Two tokens are in play: "tok-pk" from the trigger creates the link, while the download gets
  // "ptok-pk" from the link read back. The stored trigger further down keeps the first.
  EXPECT_EQ(p.packageToken, "ptok-pk");
  EXPECT_EQ(p.linkID, "link-pk");
  EXPECT_EQ(p.linkSecret, "sec-pk");
  EXPECT_EQ(p.linkPassword, password);
  EXPECT_EQ(p.description, "desc");
  EXPECT_EQ(p.dstFolder, "/dl/portal");
  EXPECT_TRUE(p.createPackageFolder);
  EXPECT_EQ(p.downloadType, transfer::DownloadType::kAutomationDownload);
  EXPECT_EQ(p.source, kSourcePortalDownload);
  EXPECT_EQ(p.sourceID, "auto-p");
  EXPECT_EQ(p.teamspaceID, "ts-9");
  EXPECT_EQ(p.priority, 7);
  EXPECT_EQ(p.chunkSize, 1 << 20);
  // Expected values are in JSON form. The size comparison after the table makes it complete:
  // without it an extra property would go unnoticed.
  const std::map<std::string, std::string> props = {
      {"sender_email", "\"s@example.com\""}, {"automation_id", "\"auto-p\""},
      {"automation_name", "\"Portal sub\""}, {"portal_id", "\"pid-sub\""},
      {"portal_name", "\"Portal sub\""},     {"portal_subdomain", "\"sub\""}};
  EXPECT_EQ(p.properties.size(), props.size());
  for (const auto& [k, v] : props) EXPECT_EQ(PropertyText(p, k), v) << k;
  // "all" means that no file ids were chosen. The release comes last, after the run's own step.
  EXPECT_EQ(svc_.Events(), (std::vector<std::string>{"new dl-1 all cancel-unstarted", "release dl-1"}));

  // Stored under the automation's id and the package id; loading by this pair is how a later cycle
  // can tell that the package was handled.
  auto [stored, loadErr] = store_->LoadPortalDownloadAutomationResult("auto-p", "pk");
  ASSERT_EQ(loadErr, nullptr);
  EXPECT_EQ(stored->Get().output, "dl-1");
  EXPECT_EQ(stored->Get().trigger->Get().packageToken, "tok-pk");
  EXPECT_TRUE(stored->End().has_value());
}

TEST_F(DownloadAutomationTest, InboxRunUsesOneAccessAndThePortalSubfolder) {
  auto trigger = std::make_shared<const AllPortalsDownloadTrigger>(
      AllPortalsDownloadTrigger::Fields{"pk", "tok-pk", "team-1", "", "po-1", "Dailies"});
  ASSERT_EQ(Inbox()->Run(base::Background(), trigger, *store_).err, nullptr);
  auto links = backend_.Requests("/v1/packages/pk/links");
  ASSERT_EQ(links.size(), 1u);
  // The inbox kind asks for a single access where the portal kind asks for 10; the comma again
  // keeps 10 from matching.
  EXPECT_NE(links[0].body.find("\"access_count\":1,"), std::string::npos) << links[0].body;
  ASSERT_EQ(svc_.created.size(), 1u);
  const auto& p = svc_.created[0];
  EXPECT_EQ(p.dstFolder, "/dl/inbox/Dailies");
  EXPECT_EQ(p.source, kSourceAllPortalsDownload);
  EXPECT_FALSE(p.createPackageFolder);
  EXPECT_EQ(PropertyText(p, "team_id"), "\"team-1\"");
  EXPECT_EQ(PropertyText(p, "portal_name"), "\"Dailies\"");
  EXPECT_EQ(PropertyText(p, "portal_subdomain"), "<none>");
  auto [stored, err] = store_->LoadAllPortalsDownloadAutomationResult("auto-i", "pk");
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(stored->Get().trigger->Get().portalName, "Dailies");

  // The same package is run a second time and downloaded again: skipping handled packages is not
  // the business of Run, so a caller has to do that before.
  ASSERT_EQ(Inbox(false)->Run(base::Background(), trigger, *store_).err, nullptr);
  EXPECT_EQ(svc_.created.at(1).dstFolder, "/dl/inbox") << "no sub-folder when not asked";
}

TEST_F(DownloadAutomationTest, RefusedRunsTouchNothingOrCancelBeforeReleasing) {
  auto portalTrigger =
      std::make_shared<const PortalDownloadTrigger>(PortalDownloadTrigger::Fields{"pk", "tok", ""});
  // The run is a callable so that each case can set up the service just before its attempt. events
  // and links hold only what that case adds; a links count of 0 shows that the refusal came before
  // any link was created.
  struct Case {
    const char* name;
    std::function<errors::ErrorPtr()> run;
    std::string message;
    int64_t code;
    std::vector<std::string> events;
    size_t links;
  };
  const std::vector<Case> cases = {
      {"trigger of another kind",
       [&] {
         return Portal()
             ->Run(base::Background(),
                   std::make_shared<AllPortalsDownloadTrigger>(AllPortalsDownloadTrigger::Fields{"pk"}),
                   *store_)
             .err;
       },
       "trigger is not valid for portal download automation: AllPortalsDownloadTrigger",
       kCodeIncorrectTrigger,
       {},
       0},
      {"inbox trigger of another kind",
       [&] { return Inbox()->Run(base::Background(), portalTrigger, *store_).err; },
       "trigger is not valid for all poortals download automation: PortalDownloadTrigger",
       kCodeIncorrectTrigger,
       {},
       0},
      {"portal name leaves the destination",
       [&] {
         return Inbox()
             ->Run(base::Background(),
                   std::make_shared<AllPortalsDownloadTrigger>(
                       AllPortalsDownloadTrigger::Fields{"pk", "tok", "t", "", "po", "../etc"}),
                   *store_)
             .err;
       },
       "unsafe path \"../etc\": holds a \".\" or \"..\" part",
       kCodeInvalidInput,
       {},
       0},
      {"files cannot be added",
       [&] {
         svc_.addErr = errors::New("GET package files: gone", 0x50404);
         return Portal()->Run(base::Background(), portalTrigger, *store_).err;
       },
       "add files to download: GET package files: gone",
       0x50404,
       {"new dl-1 all cancel-unstarted", "release dl-1"},
       1},
      {"the start fails",
       [&] {
         // The cases depend on their order: this one has to clear addErr from the case before,
         // which would otherwise win, and its download is "dl-2" because the service numbers on.
         svc_.addErr = nullptr;
         svc_.startErr = errors::New("download not found", 0x40009);
         return Portal()->Run(base::Background(), portalTrigger, *store_).err;
       },
       "automation failed to start download: download not found",
       0x40009,
       {"new dl-2 all cancel-unstarted", "release dl-2"},
       1},
  };
  for (const auto& c : cases) {
    // Events and requests pile up over the whole test, so each case is judged by what follows
    // these two marks.
    const size_t eventsBefore = svc_.Events().size();
    const size_t linksBefore = backend_.Requests("/v1/packages/").size();
    auto err = c.run();
    ASSERT_NE(err, nullptr) << c.name;
    EXPECT_EQ(err->Message(), c.message) << c.name;
    EXPECT_EQ(err->Code(), c.code) << c.name;
    auto events = svc_.Events();
    EXPECT_EQ(std::vector<std::string>(events.begin() + eventsBefore, events.end()), c.events) << c.name;
    EXPECT_EQ(backend_.Requests("/v1/packages/").size() - linksBefore, c.links) << c.name;
  }
  // None of the refused or failed runs may leave a result, or the package would later pass for
  // handled.
  EXPECT_EQ(store_->LoadPortalDownloadAutomationResult("auto-p", "pk").err, errors::ErrDatabaseNotFound);
}

TEST_F(DownloadAutomationTest, AFailingPackageBacksOffDoublingUpToThreeHours) {
  // The link is created but its password is answered with 203, so each admitted run fails in the
  // same way until the entry is removed.
  backend_.badPassword.insert("pk");
  auto a = Portal();
  auto trigger =
      std::make_shared<const PortalDownloadTrigger>(PortalDownloadTrigger::Fields{"pk", "tok", ""});
  auto run = [&] { return a->Run(base::Background(), trigger, *store_).err; };

  auto first = run();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Message(), "bad link password for newly created automation link");
  EXPECT_EQ(first->Code(), kCodeBadLinkPassword);
  EXPECT_NE(run(), ErrThrottle()) << "the second attempt follows at once";
  // After the second failure the wait is two minutes. Exactly 120 s is still inside it, and the
  // nanosecond added below ends it.
  clock_->Advance(120s);
  EXPECT_EQ(run(), ErrThrottle());
  EXPECT_TRUE(db_->logger->Contains(Level::kInfo, "skipping throttled trigger pk"));
  clock_->Advance(1ns);
  EXPECT_NE(run(), ErrThrottle());
  for (int i = 0; i < 10; ++i) {
    // Just over the longest wait of three hours, so each of the ten runs is admitted however far
    // the doubling has got.
    clock_->Advance(3h + 1ns);
    ASSERT_NE(run(), ErrThrottle());
  }
  std::vector<std::string> waits;
  // The wait is the last word of each warning, cut out after the final space.
  for (const auto& w : db_->logger->Messages(Level::kWarning)) waits.push_back(w.substr(w.rfind(' ') + 1));
  ASSERT_GE(waits.size(), 9u);
  // The wait doubles from one minute to 2h8m, which is 128 minutes. The next doubling would give
  // 256 minutes and is cut to three hours, where the value stays.
  EXPECT_EQ(std::vector<std::string>(waits.begin(), waits.begin() + 9),
            (std::vector<std::string>{"1m0s", "2m0s", "4m0s", "8m0s", "16m0s", "32m0s", "1h4m0s", "2h8m0s",
                                      "3h0m0s"}));
  EXPECT_EQ(waits.back(), "3h0m0s");

  backend_.badPassword.clear();
  clock_->Advance(3h + 1ns);
  ASSERT_EQ(run(), nullptr);
  EXPECT_EQ(store_->LoadPortalDownloadAutomationResult("auto-p", "pk").err, nullptr);
  EXPECT_EQ(run(), nullptr) << "success clears the back-off: the next attempt is not throttled";
}

TEST_F(DownloadAutomationTest, NewPackagesAreDownloadedOnceAndOnlyOnceAcrossARestart) {
  // Plays one life of the agent: a new manager loads the automations from the store, goes through
  // one cycle and is stopped. Nothing but the store can carry knowledge from one call to the next.
  auto runLoopOnce = [&](const std::vector<std::string>& ids) {
    std::vector<Package> packages;
    packages.reserve(ids.size());
    for (const auto& id : ids) packages.push_back({.id = id});
    backend_.SetPackages(packages);
    auto manager = NewManager({.ctx = base::Background(),
                               .service = &svc_,
                               .backend = svc_.Ports(),
                               .storage = store_,
                               .logger = db_->logger,
                               .stderrLogger = std::make_shared<errors::StderrLogger>(-1),
                               .clock = clock_});
    ASSERT_EQ(manager->Load(), nullptr);
    auto [ctx, cancel] = base::WithCancel(base::Background());
    // Taken before the loop starts, so that the wait below reacts to a poll of this cycle and not
    // to one of an earlier call.
    const size_t polls = backend_.Requests("/v1.1/portals/").size();
    std::thread loop([&, ctx = ctx] { manager->PeriodicallyRunAutomations(ctx, 10s); });
    // The fake clock may move only once the loop is asleep. Advancing earlier would be lost on a
    // sleep that had not begun, and the loop would then wait for time that never comes.
    ASSERT_TRUE(clock_->WaitForSleepers(1, 10s));
    clock_->Advance(10s);
    ASSERT_TRUE(test::WaitFor([&] { return backend_.Requests("/v1.1/portals/").size() > polls; }));
    ASSERT_TRUE(clock_->WaitForSleepers(1, 10s));  // the cycle has ended
    // Cancelling ends the loop and the join waits for it, because the thread uses the manager,
    // which is local to this call and is stopped only afterwards.
    cancel();
    loop.join();
    manager->Stop();
  };
  {
    // Only the record is saved; the object goes away at the end of the block, and each manager
    // builds its own automation from the store.
    auto a = Portal();
    ASSERT_EQ(store_->SavePortalDownloadAutomation(a->Record()), nullptr);
  }
  runLoopOnce({"p1", "p2"});
  ASSERT_EQ(svc_.created.size(), 2u);

  Restart();
  // The listing offers p1 and p2 again. Their stored runs keep them from being fetched twice, so
  // the total of downloads rises from 2 to 3 and the new one is p3.
  runLoopOnce({"p1", "p2", "p3"});
  ASSERT_EQ(svc_.created.size(), 3u);
  EXPECT_EQ(svc_.created[2].packageID, "p3");
  EXPECT_EQ(backend_.Requests("/v1/packages/").size(), 3u) << "one link per package, ever";
  for (const char* id : {"p1", "p2", "p3"}) {
    EXPECT_EQ(store_->LoadPortalDownloadAutomationResult("auto-p", id).err, nullptr) << id;
  }
}

}  // namespace
}  // namespace vusk::automations
