/*
 * Tests the automation manager against a real store on a test database, a fake backend and a fake
 * clock that the tests move by hand. The poll loop runs on its own thread; a test scripts its
 * automations first, starts the loop, then advances the clock and waits for the loop to sleep
 * again before it looks at counts, logs and captured stderr. Scripted automations go straight into
 * the manager's map, while the stored kinds go through create, load and delete. Calls that must
 * not block are made on other threads and given a time limit.
 */
#include "engine/automations/manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <thread>

#include "engine/automations/all_portals_download.h"
#include "engine/automations/kinds.h"
#include "engine/automations/portal_download.h"
#include "engine/automations/test_service.h"
#include "pkg/errors/stderr_logger.h"
#include "pkg/storage/testing.h"
#include "test/wait.h"

namespace vusk::automations {

// Puts test kinds in the manager's map, as a create does after its checks.
struct ManagerTestPeer {
  static void Add(Manager& m, const AutomationPtr& a) {
    // The guard spans both the map change and the start, because startLocked expects its caller to
    // hold the manager lock.
    std::lock_guard lk(m.mu_);
    // Assigning through the index replaces any automation already under that id, and nothing is
    // written to the store, so an automation added here exists in this manager only.
    m.automations_[a->ID()] = a;
    // A disabled automation is registered without a background task, which lets a test tell a
    // start by StartAutomation from one made on adding.
    if (a->Enabled()) m.startLocked(a);
  }
};

namespace {

using logging::Level;
using namespace std::chrono_literals;

// Ticks are counted from the moment the loop starts, so with this interval they fall due at 10s,
// 20s, 30s and so on. The tests' time sums rest on that.
constexpr base::Duration kInterval = 10s;

class FakeTrigger : public Trigger {
 public:
  explicit FakeTrigger(std::string id) : id_(std::move(id)) {}
  std::string ID() const override { return id_; }
  std::string TypeName() const override { return "FakeTrigger"; }

 private:
  std::string id_;
};

// A kind whose poll and run do what the test says and count their calls; its Start lasts until
// its context ends or Stop is called.
class FakeAutomation : public Automation {
 public:
  FakeAutomation(std::string id, bool enabled) : id_(std::move(id)), enabled_(enabled) {}
  bool Enabled() override { return enabled_; }
  std::string ID() override { return id_; }
  base::Time LastPoll() override { return {}; }
  std::string Name() override { return "name-" + id_; }
  errors::Result<std::vector<TriggerPtr>> Poll(const base::Context& ctx) override {
    // Kept before the scripted poll is called, so that the script can wait on the very context the
    // manager gave this poll.
    pollCtx = ctx;
    // Counted before the script runs, so a script sees 1 during its first poll. It also means that
    // a count reached tells only that the poll has begun, not that it or the cycle is over.
    ++polls;
    // Without a script the poll returns a default result, so a test need only script the
    // automations it cares about.
    return poll ? poll() : errors::Result<std::vector<TriggerPtr>>{};
  }
  errors::Result<ResultPtr> Run(const base::Context&, const TriggerPtr& trigger, Storage&) override {
    {
      // The lock covers the record only and is released before the scripted run, so Ran and Stop
      // can go on while a run is under way.
      std::lock_guard lk(mu_);
      ran_.push_back(trigger->ID());
    }
    // An unset script gives a default result without an error, and the loop logs such a run as
    // succeeded.
    return run ? run(trigger) : errors::Result<ResultPtr>{};
  }
  void Start(const base::Context& ctx) override {
    ++starts;
    // Registered before mu_ is taken, since Stop locks the same mutex and a callback made on this
    // thread would otherwise lock it twice. Being declared first, the registration is also
    // destroyed after the lock has been released.
    auto reg = ctx.OnCancel([this] { Stop(); });
    std::unique_lock lk(mu_);
    // The wait tests a flag and not the bare notification, so a Stop that comes before this line
    // is not lost: the flag is already set and the wait returns at once.
    cv_.wait(lk, [&] { return stopped_; });
    // Cleared so that a later Start waits again instead of returning on the old stop.
    stopped_ = false;
    // Counted last, so a test can tell that the manager really waited for the task to end and did
    // not just ask it to.
    ++startsEnded;
  }
  void Stop() override {
    std::lock_guard lk(mu_);
    stopped_ = true;
    cv_.notify_all();
  }
  std::string TypeName() const override { return "FakeAutomation"; }

  // Returns a copy made under the lock, because the loop's thread may append while the test's
  // thread reads.
  std::vector<std::string> Ran() {
    std::lock_guard lk(mu_);
    return ran_;
  }

  // Set both scripts before StartLoop: the loop's thread reads them without a lock, and only the
  // start of that thread orders the write before the read.
  std::function<errors::Result<std::vector<TriggerPtr>>()> poll;
  std::function<errors::Result<ResultPtr>(const TriggerPtr&)> run;
  base::Context pollCtx;  // the latest poll's, read by the test's poll
  std::atomic<int> polls{0};
  std::atomic<int> starts{0};
  std::atomic<int> startsEnded{0};

 private:
  std::string id_;
  bool enabled_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
  std::vector<std::string> ran_;
};

std::vector<TriggerPtr> Triggers(std::initializer_list<const char*> ids) {
  std::vector<TriggerPtr> out;
  for (const char* id : ids) out.push_back(std::make_shared<FakeTrigger>(id));
  return out;
}

class ManagerTest : public ::testing::Test {
 public:
  void SetUp() override {
    // The store and the manager get the same clock and the same fake backend, so the times they
    // write and the calls they make can be checked in one place.
    auto [s, err] = Storage::NewStorage(base::Background(), {.storageManager = db_.manager.get(),
                                                             .logger = db_.logger,
                                                             .service = &svc_,
                                                             .backend = svc_.Ports(),
                                                             .clock = clock_});
    ASSERT_EQ(err, nullptr);
    store_ = s;
    svc_.store = s;
    // A temporary file stands in for stderr, so a test can compare the exact lines reported there.
    stderrFile_ = std::tmpfile();
    manager_ = NewManager({.ctx = base::Background(),
                           .service = &svc_,
                           .backend = svc_.Ports(),
                           .storage = store_,
                           .logger = db_.logger,
                           .stderrLogger = std::make_shared<errors::StderrLogger>(::fileno(stderrFile_)),
                           .clock = clock_});
  }
  void TearDown() override {
    // The order matters: the loop's thread calls into the manager, so it is joined before the
    // manager goes, and the manager holds a logger on the file's descriptor, so the file is closed
    // last.
    StopLoop();
    manager_.reset();
    std::fclose(stderrFile_);
  }

  std::shared_ptr<FakeAutomation> Add(const std::string& id, bool enabled = true) {
    auto a = std::make_shared<FakeAutomation>(id, enabled);
    ManagerTestPeer::Add(*manager_, a);
    return a;
  }
  void StartLoop() {
    // The context is set before the thread is made because the thread reads the member through
    // this.
    std::tie(loopCtx_, loopCancel_) = base::WithCancel(base::Background());
    loop_ = std::thread([this] { manager_->PeriodicallyRunAutomations(loopCtx_, kInterval); });
    // Waits until the loop sleeps on the clock. If the time were moved before that, the loop would
    // count its first interval from the later time and the expected tick would not come.
    ASSERT_TRUE(clock_->WaitForSleepers(1, 10s));
  }
  void StopLoop() {
    // Does nothing when the loop was never started or a test has joined it itself, so TearDown can
    // call it every time. A thread still joinable when the fixture is destroyed would end the
    // whole program.
    if (!loop_.joinable()) return;
    loopCancel_();
    loop_.join();
  }
  // Moves the time by d and waits until the loop, woken when `woke` holds, sleeps again.
  template <class Pred>
  void AdvanceUntil(base::Duration d, Pred woke) {
    clock_->Advance(d);
    // The condition comes first, as the sleeper check alone might pass before the loop has woken.
    // The second wait then shows that the cycle is over, so its effects can be read. A failed
    // assertion here leaves this helper only; the test body goes on.
    ASSERT_TRUE(test::WaitFor(woke));
    ASSERT_TRUE(clock_->WaitForSleepers(1, 10s));
  }
  std::string Stderr() {
    std::fflush(stderrFile_);
    std::string out;
    // The descriptor the logger writes to shares its file offset with this stream. Rewinding moves
    // that offset and reading to the end puts it back behind the last byte, so later output is
    // appended. Call it only while nothing is being reported, or a write could land on earlier
    // text.
    std::rewind(stderrFile_);
    char buf[512];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, stderrFile_)) > 0;) out.append(buf, n);
    return out;
  }
  std::vector<std::string> Warnings() { return db_.logger->Messages(Level::kWarning); }

  // Declared first and so destroyed last: the store is given the database's storage manager as a
  // bare pointer and must not outlive it.
  storage::testing::TestDatabase db_;
  testing::FakeService svc_;
  std::shared_ptr<base::FakeTimeSource> clock_ = std::make_shared<base::FakeTimeSource>();
  std::shared_ptr<Storage> store_;
  std::FILE* stderrFile_ = nullptr;
  ManagerPtr manager_;
  base::Context loopCtx_;
  base::CancelFunc loopCancel_;
  std::thread loop_;
};

TEST_F(ManagerTest, PollLoopRunsOneCycleEveryIntervalAndSkipsDisabled) {
  auto a = Add("a");
  auto off = Add("off", false);
  a->poll = [] { return errors::Result<std::vector<TriggerPtr>>{Triggers({"t1"})}; };
  StartLoop();

  // One nanosecond short of the first tick. Together with the advance of 1ns below, this pins the
  // first cycle to exactly 10s after the start, neither at once nor late.
  clock_->Advance(kInterval - 1ns);
  ASSERT_TRUE(clock_->WaitForSleepers(1, 10s));
  EXPECT_EQ(a->polls, 0) << "no cycle before the first interval has passed";

  AdvanceUntil(1ns, [&] { return a->polls == 1; });
  EXPECT_EQ(a->Ran(), std::vector<std::string>{"t1"});
  AdvanceUntil(kInterval, [&] { return a->polls == 2; });
  EXPECT_EQ(off->polls, 0);
  EXPECT_TRUE(off->Ran().empty());
  EXPECT_TRUE(db_.logger->Contains(Level::kInfo, "running automation name-a for trigger t1"));
  EXPECT_TRUE(db_.logger->Contains(Level::kInfo, "automation name-a succeeded for trigger t1"));
  EXPECT_TRUE(Warnings().empty());
  EXPECT_EQ(Stderr(), "");
}

TEST_F(ManagerTest, PollLoopAfterALongCycleRunsOnceAtOnceThenKeepsItsBeat) {
  auto a = Add("a");
  a->poll = [&] {
    // The loop's own thread moves the clock from 10s to 35s inside the first poll, which makes the
    // cycle look 25s long without any real waiting. The count is already 1 here, so later polls
    // leave the time alone.
    if (a->polls == 1) clock_->Advance(25s);  // the first cycle lasts until 35s
    return errors::Result<std::vector<TriggerPtr>>{};
  };
  StartLoop();
  // A single advance gives two polls: the first at 10s, the second at 35s for the ticks missed at
  // 20s and 30s. The beat is kept, so the next tick is 40s and not 45s: nothing happens at 39s and
  // the third poll comes at 40s.
  AdvanceUntil(kInterval, [&] { return a->polls == 2; });
  EXPECT_EQ(a->polls, 2) << "the ticks of 20s and 30s collapse into one cycle";
  clock_->Advance(4s);  // 39s
  ASSERT_TRUE(clock_->WaitForSleepers(1, 10s));
  EXPECT_EQ(a->polls, 2);
  AdvanceUntil(1s, [&] { return a->polls == 3; });  // 40s
}

TEST_F(ManagerTest, FailuresAreReportedAndTheLoopGoesOn) {
  auto a = Add("a");
  auto b = Add("b");
  auto c = Add("c");
  a->poll = [&] {
    if (a->polls == 1) return errors::Result<std::vector<TriggerPtr>>{errors::New("backend down", 0x5001)};
    return errors::Result<std::vector<TriggerPtr>>{};
  };
  b->poll = [] { return errors::Result<std::vector<TriggerPtr>>{Triggers({"t1", "t2", "t3"})}; };
  b->run = [](const TriggerPtr& t) -> errors::Result<ResultPtr> {
    if (t->ID() == "t1") return errors::New("boom", 0x30011);
    // A throttle is not a failure: t2 adds no warning and no stderr line, yet it is not logged as
    // succeeded either, and t3 still runs after it.
    if (t->ID() == "t2") return ErrThrottle();
    return ResultPtr{};
  };
  c->poll = [] { return errors::Result<std::vector<TriggerPtr>>{ErrThrottle()}; };
  StartLoop();

  // Automations are polled by id, so c is the last of the cycle. Once it has been polled and the
  // loop sleeps, the results of a and b are complete.
  AdvanceUntil(kInterval, [&] { return c->polls == 1; });
  EXPECT_EQ(b->Ran(), (std::vector<std::string>{"t1", "t2", "t3"}));
  EXPECT_EQ(Warnings(), (std::vector<std::string>{"failed to poll automation name-a: backend down",
                                                  "automation name-b run err for trigger t1: boom"}));
  // The codes are printed in decimal: 0x5001 is 20481 and 0x30011 is 196625. For a failed run the
  // text here differs from the logged warning, so both are compared in full.
  EXPECT_EQ(Stderr(),
            "{\"error\":\"failed to poll automation name-a: backend down\",\"code\":20481}\n"
            "{\"error\":\"failed to run automation name-b for trigger t1: boom\",\"code\":196625}\n");
  EXPECT_TRUE(db_.logger->Contains(Level::kInfo, "automation name-b succeeded for trigger t3"));
  EXPECT_FALSE(db_.logger->Contains(Level::kInfo, "succeeded for trigger t2"));

  AdvanceUntil(kInterval, [&] { return c->polls == 2; });
  EXPECT_EQ(a->polls, 2) << "a failed poll is asked again at the next tick";
}

// Waits until the test says so, at most 10 s.
class Latch {
 public:
  void Open() {
    std::lock_guard lk(mu_);
    open_ = true;
    cv_.notify_all();
  }
  bool Wait() {
    std::unique_lock lk(mu_);
    // Gives false when the time runs out, so a test that fails before opening the latch still
    // ends.
    return cv_.wait_for(lk, 10s, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

template <class F>
bool ReadyWithin5s(F& future) {
  // Five seconds is less than the ten that the blocking fakes wait at most, so a call held up by
  // one of them is seen as late and not as done. The future must come from a task launched with
  // std::launch::async, as a deferred one never becomes ready by waiting.
  return future.wait_for(5s) == std::future_status::ready;
}

TEST_F(ManagerTest, StopDuringAPollEndsItsCallsAndTheLoopEndsAfterTheCycle) {
  auto a = Add("a");
  auto b = Add("b");
  auto background = Add("c");
  // The background task starts on another thread. Waiting for it here makes sure that Stop finds
  // it running, so the later count of ended starts means something.
  ASSERT_TRUE(test::WaitFor([&] { return background->starts == 1; }));
  std::atomic<bool> inPoll{false};
  std::atomic<bool> endedByStop{false};
  a->poll = [&] {
    inPoll = true;
    // True only if the context ended within the limit. The loop's context is cancelled only after
    // Stop has been seen to return or to be late, so a poll that ends early was ended by Stop.
    endedByStop = a->pollCtx.WaitFor(10s);
    return errors::Result<std::vector<TriggerPtr>>{};
  };
  StartLoop();
  clock_->Advance(kInterval);
  ASSERT_TRUE(test::WaitFor([&] { return inPoll.load(); }));
  auto stopped = std::async(std::launch::async, [&] { manager_->Stop(); });
  EXPECT_TRUE(ReadyWithin5s(stopped)) << "Stop waits for no poll";
  loopCancel_();
  stopped.get();
  EXPECT_EQ(background->startsEnded, 1) << "Stop ends the background tasks before it returns";
  // Joined here and not in TearDown, because the poll script refers to local variables of this
  // test and the checks below need the cycle to be complete.
  loop_.join();
  EXPECT_TRUE(endedByStop) << "the poll's calls end with Stop";
  EXPECT_EQ(b->polls, 1) << "the cycle under way is finished";
  EXPECT_EQ(a->polls, 1);
  // Asking a stopped manager to start a known automation gives no error, so a caller cannot tell
  // from the result that nothing was started.
  EXPECT_EQ(manager_->StartAutomation("c"), nullptr);
  EXPECT_EQ(background->starts, 1) << "a stopped manager starts nothing";
}

TEST_F(ManagerTest, StartAutomationStartsEvenADisabledOneAndRefusesUnknownIds) {
  auto off = Add("off", false);
  EXPECT_EQ(off->starts, 0);
  EXPECT_EQ(manager_->StartAutomation("off"), nullptr);
  // StartAutomation returns without waiting for the task to begin, hence the wait on the count.
  ASSERT_TRUE(test::WaitFor([&] { return off->starts == 1; }));
  EXPECT_EQ(manager_->StartAutomation("nope"), ErrAutomationNotFound);
  manager_->Stop();
  EXPECT_EQ(off->startsEnded, 1);
}

TEST_F(ManagerTest, GetAutomationsOrdersIdsByTheirBytes) {
  Add("b-2");
  Add("a-1");
  Add("1-0");
  Add("B-3");
  std::vector<std::string> ids;
  for (const auto& a : manager_->GetAutomations()) ids.push_back(a->ID());
  // Plain byte order, with digits before capitals and capitals before small letters: '1' is 0x31,
  // 'B' 0x42, 'a' 0x61 and 'b' 0x62. The ids are added in another order to show that it plays no
  // part.
  EXPECT_EQ(ids, (std::vector<std::string>{"1-0", "B-3", "a-1", "b-2"}));
  auto [got, err] = manager_->GetAutomation("a-1");
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(got->ID(), "a-1");
  EXPECT_EQ(manager_->GetAutomation("x").err, ErrAutomationNotFound);
}

// The portal id is left out, as the create looks it up from the subdomain. The record is enabled,
// so a create with it also starts the background task and the poll loop polls it.
PortalDownloadAutomationRecord PortalArgs(std::string id, const std::string& subdomain) {
  return {.id = std::move(id),
          .name = "Portal " + subdomain,
          .portalSubdomain = subdomain,
          .destination = "/downloads/portal",
          .effectiveTime = base::Time::Unix(1700000000),
          .createPackageFolder = true,
          .enabled = true,
          .priority = 3};
}

// Disabled, unlike the portal record, so a create with it stores and registers but starts nothing,
// and the poll loop passes it by.
AllPortalsDownloadAutomationRecord InboxArgs(std::string id, const std::string& team) {
  return {.id = std::move(id),
          .name = "Inbox " + team,
          .teamID = team,
          .destination = "/downloads/inbox",
          .effectiveTime = base::Time::Unix(1700000000),
          .createPackageFolder = true,
          .createPortalSubfolder = true,
          .enabled = false,
          .priority = 1};
}

TEST_F(ManagerTest, TheMapAnswersWhileAPollOrACreateWaitsOnTheBackend) {
  auto [created, err] = manager_->Create<PortalDownloadKind>(PortalArgs("p", "sub"));
  ASSERT_EQ(err, nullptr);
  std::atomic<bool> listing{false};
  std::atomic<bool> endedByDelete{false};
  // Holds the loop inside a backend call until the context ends, or 10s at most. The flag tells
  // which of the two it was.
  svc_.onListing = [&](const base::Context& ctx) {
    listing = true;
    endedByDelete = ctx.WaitFor(10s);
  };
  StartLoop();
  clock_->Advance(kInterval);
  ASSERT_TRUE(test::WaitFor([&] { return listing.load(); }));
  auto all = std::async(std::launch::async, [&] { return manager_->GetAutomations().size(); });
  ASSERT_TRUE(ReadyWithin5s(all));
  EXPECT_EQ(all.get(), 1u);

  // A create whose look-up hangs holds nobody up either.
  Latch lookUp;
  svc_.portalID = [&](const std::string& s) {
    (void)lookUp.Wait();
    return Answer<std::string>{"pid-" + s};
  };
  auto create = std::async(
      std::launch::async, [&] { return manager_->Create<PortalDownloadKind>(PortalArgs("q", "other")).err; });
  // The first look-up was made by the create of p, so the second shows that the create of q has
  // reached the backend and is now held by the latch.
  ASSERT_TRUE(test::WaitFor([&] { return svc_.portalIDLookups == 2; }));
  auto one = std::async(std::launch::async, [&] { return manager_->GetAutomation("p").err; });
  ASSERT_TRUE(ReadyWithin5s(one));
  EXPECT_EQ(one.get(), nullptr);

  // Deleting the automation that polls ends its backend calls.
  auto deleted = std::async(std::launch::async, [&] { return manager_->Delete<PortalDownloadKind>("p"); });
  ASSERT_TRUE(ReadyWithin5s(deleted));
  EXPECT_EQ(deleted.get(), nullptr);
  ASSERT_TRUE(test::WaitFor([&] { return endedByDelete.load(); }));

  // Opened only now, so the look-ups in the map and the delete of p were all answered while this
  // create was still waiting. Only q is left afterwards.
  lookUp.Open();
  EXPECT_EQ(create.get(), nullptr);
  EXPECT_EQ(manager_->GetAutomations().size(), 1u);
}

TEST_F(ManagerTest, CreatesStoreAndRegisterOrRefuseLeavingNothingBehind) {
  auto [a, err] = manager_->Create<PortalDownloadKind>(PortalArgs("id-1", "sub"));
  ASSERT_EQ(err, nullptr);
  auto [stored, loadErr] = store_->LoadPortalDownloadAutomation("id-1");
  ASSERT_EQ(loadErr, nullptr);
  EXPECT_EQ(stored.portalID, "pid-sub");
  EXPECT_EQ(stored.priority, 3);
  // The map holds the same object that the create returned, not an equal copy.
  EXPECT_EQ(manager_->GetAutomation("id-1").value, a);

  struct Case {
    const char* name;
    std::function<errors::ErrorPtr()> create;
    std::string message;
    int64_t code;
  };
  svc_.portalID = [](const std::string& s) -> Answer<std::string> {
    if (s == "gone") return Refusal{404, errors::New("GET portal by subdomain: not found", 0x50404)};
    return "pid-" + s;
  };
  const std::vector<Case> cases = {
      {"same id", [&] { return manager_->Create<PortalDownloadKind>(PortalArgs("id-1", "other")).err; },
       "duplicate automation id", kCodeDuplicateAutomation},
      {"same portal", [&] { return manager_->Create<PortalDownloadKind>(PortalArgs("id-2", "sub")).err; },
       "Duplicate portal download automation for portal pid-sub", kCodeDuplicateAutomation},
      {"look-up fails", [&] { return manager_->Create<PortalDownloadKind>(PortalArgs("id-3", "gone")).err; },
       "GET portal by subdomain: not found", 0x50404},
      {"relative destination",
       [&] {
         auto args = PortalArgs("id-4", "fresh");
         args.destination = "downloads";
         return manager_->Create<PortalDownloadKind>(args).err;
       },
       "failed to save automation Portal fresh: automation destination must be an absolute folder other than "
       "/",
       kCodeInvalidInput},
      {"root destination",
       [&] {
         auto args = InboxArgs("id-5", "team");
         // Two slashes count as the root folder too, so the check is not a plain comparison with
         // "/".
         args.destination = "//";
         return manager_->Create<AllPortalsDownloadKind>(args).err;
       },
       "failed to save automation Inbox team: automation destination must be an absolute folder other than /",
       kCodeInvalidInput},
  };
  for (const auto& c : cases) {
    auto e = c.create();
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(e->Message(), c.message) << c.name;
    EXPECT_EQ(e->Code(), c.code) << c.name;
  }
  for (const char* id : {"id-2", "id-3", "id-4", "id-5"}) {
    EXPECT_EQ(manager_->GetAutomation(id).err, ErrAutomationNotFound) << id;
  }
  auto [rows, rowsErr] = store_->LoadAllPortalDownloadAutomations();
  EXPECT_EQ(rows.size(), 1u);
  EXPECT_TRUE(store_->LoadAllAllPortalsDownloadAutomations().value.empty());

  // Uses the team of the refused id-5. That it succeeds shows that a failed save leaves the team
  // free; the next create is then refused for the team alone, its id being new.
  ASSERT_EQ(manager_->Create<AllPortalsDownloadKind>(InboxArgs("in-1", "team")).err, nullptr);
  auto dup = manager_->Create<AllPortalsDownloadKind>(InboxArgs("in-2", "team")).err;
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(dup->Message(), "Duplicate all portals download automation for teamID team");
}

// The watched-folder kinds go through the same create: each refuses by its own backend check
// and keeps nothing, and one that passes keeps the portal id found and its creation time.
TEST_F(ManagerTest, WatchedKindsAreCreatedAfterTheirOwnChecks) {
  // The subdomain chooses the answer: only "forms" asks for form data, so one fake serves both the
  // refused and the accepted portal kinds.
  svc_.portalBySubdomain = [](const std::string& s) -> Answer<models::PortalInfo> {
    models::PortalInfo p;
    p.ID = "pid-" + s;
    p.FormDataRequired = s == "forms";
    return p;
  };
  // The team upload asks for one team and is told 404, while the team stream goes through the list
  // of teams below, which holds t1 only. So t1 is refused for the upload yet accepted for the
  // stream.
  svc_.userTeam = [] {
    return Answer<client::records::UserTeamMembership>{
        Refusal{404, errors::New("GET team: not found", 0x50404)}};
  };
  svc_.userTeams = [] {
    client::records::UserTeamMembership m;
    m.ID = "t1";
    return Answer<std::vector<client::records::UserTeamMembership>>{{m}};
  };
  const std::string dir = "/watched";
  struct Case {
    std::string name;
    std::function<errors::Result<AutomationPtr>()> create;
    std::string message;  // empty: created
    int64_t code;
  };
  const std::vector<Case> cases = {
      {"portal upload, portal with forms",
       [&] {
         return manager_->Create<PortalUploadKind>(
             {.id = "pu-1", .name = "pu", .directory = dir + "/pu1", .portalSubdomain = "forms"});
       },
       "Specified portal has required metadata forms, which is not supported by upload automations.",
       kCodePortalFormRequired},
      {"portal stream, portal with forms",
       [&] {
         return manager_->Create<PortalStreamKind>(
             {.id = "ps-1", .name = "ps", .directory = dir + "/ps1", .portalSubdomain = "forms"});
       },
       "Specified portal has required metadata forms, which is not supported by stream automations.",
       kCodePortalFormRequired},
      {"team upload, team gone",
       [&] {
         return manager_->Create<TeamUploadKind>(
             {.id = "tu-1", .name = "tu", .directory = dir + "/tu1", .teamID = "t1"});
       },
       "user's team not found", kCodeTeamNotFound},
      {"team stream, not a member",
       [&] {
         return manager_->Create<TeamStreamKind>(
             {.id = "ts-1", .name = "ts", .directory = dir + "/ts1", .teamID = "t2"});
       },
       "teamID not found in any of the current user's teams", kCodeTeamNotFound},
      {"portal upload",
       [&] {
         return manager_->Create<PortalUploadKind>(
             {.id = "pu-2", .name = "pu", .directory = dir + "/pu2", .portalSubdomain = "drop"});
       },
       "", 0},
      {"team stream",
       [&] {
         return manager_->Create<TeamStreamKind>(
             {.id = "ts-2", .name = "ts", .directory = dir + "/ts2", .teamID = "t1"});
       },
       "", 0},
  };
  // Taken before the creates, as the lower bound for the creation time checked at the end.
  const base::Time before = clock_->WallNow();
  for (const auto& c : cases) {
    auto [a, err] = c.create();
    if (!c.message.empty()) {
      ASSERT_NE(err, nullptr) << c.name;
      EXPECT_EQ(err->Message(), c.message) << c.name;
      EXPECT_EQ(err->Code(), c.code) << c.name;
      continue;
    }
    ASSERT_EQ(err, nullptr) << c.name << ": " << base::Message(err);
    EXPECT_EQ(manager_->GetAutomation(a->ID()).value, a) << c.name;
  }
  for (const char* id : {"pu-1", "ps-1", "tu-1", "ts-1"}) {
    EXPECT_EQ(manager_->GetAutomation(id).err, ErrAutomationNotFound) << id;
  }
  auto [uploads, upErr] = store_->LoadAllPortalUploadAutomations();
  ASSERT_EQ(upErr, nullptr);
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].portalID, "pid-drop");
  // The cast reaches the record inside the live automation, to show that the portal id found is in
  // the running object as well as in its stored row.
  auto made = std::dynamic_pointer_cast<PortalUploadAutomation>(manager_->GetAutomation("pu-2").value);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->Record().portalID, "pid-drop");
  EXPECT_FALSE(made->CreationTime().Before(before));
  EXPECT_EQ(store_->LoadAllTeamStreamAutomations().value.size(), 1u);
  EXPECT_TRUE(store_->LoadAllPortalStreamAutomations().value.empty());
  EXPECT_TRUE(store_->LoadAllTeamUploadAutomations().value.empty());
}

TEST_F(ManagerTest, AfterStopOnlyTheAllPortalsCreateWorks) {
  manager_->Stop();
  // The kind with a backend check needs the running manager, and so does Load; the all-portals
  // kind has no such check and is still stored and registered.
  EXPECT_EQ(manager_->Create<PortalDownloadKind>(PortalArgs("p", "sub")).err,
            errors::ErrAutomationManagerNotRunning);
  EXPECT_EQ(manager_->Load(), errors::ErrAutomationManagerNotRunning);
  auto [a, err] = manager_->Create<AllPortalsDownloadKind>(InboxArgs("in", "team"));
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(store_->LoadAllPortalsDownloadAutomation("in").err, nullptr);
  EXPECT_EQ(manager_->GetAutomation("in").value, a);
}

TEST_F(ManagerTest, DeleteChecksTheKindAndKeepsResults) {
  ASSERT_EQ(manager_->Create<PortalDownloadKind>(PortalArgs("p", "sub")).err, nullptr);
  ASSERT_EQ(manager_->Create<AllPortalsDownloadKind>(InboxArgs("in", "team")).err, nullptr);
  auto trigger =
      std::make_shared<const PortalDownloadTrigger>(PortalDownloadTrigger::Fields{"pkg", "tok", ""});
  ASSERT_EQ(store_->SaveAutomationResult(
                "p", "pkg",
                std::make_shared<const PortalDownloadAutomationResult>(PortalDownloadAutomationResult::Fields{
                    .trigger = trigger, .start = base::Time::Unix(1), .output = "dl"})),
            nullptr);

  // The refusal names the type found under the id and leaves the automation in place, as the
  // delete by the right kind further down shows.
  auto wrong = manager_->Delete<AllPortalsDownloadKind>("p");
  ASSERT_NE(wrong, nullptr);
  EXPECT_EQ(wrong->Message(), "invalid automation type: PortalDownloadAutomation");
  EXPECT_EQ(wrong->Code(), kCodeIncorrectAutomationType);
  EXPECT_EQ(manager_->Delete<PortalDownloadKind>("none"), ErrAutomationNotFound);

  EXPECT_EQ(manager_->Delete<PortalDownloadKind>("p"), nullptr);
  EXPECT_EQ(manager_->GetAutomation("p").err, ErrAutomationNotFound);
  EXPECT_EQ(store_->LoadPortalDownloadAutomation("p").err, errors::ErrDatabaseNotFound);
  // Deleting removes the automation's own row only, so the record of what it has downloaded can
  // still be read by automation id and package.
  EXPECT_EQ(store_->LoadPortalDownloadAutomationResult("p", "pkg").err, nullptr) << "results stay";
  EXPECT_EQ(manager_->Delete<AllPortalsDownloadKind>("in"), nullptr);
}

TEST_F(ManagerTest, PortalIdsMissingAtLoadAreLookedUpOnceByThePollLoopAndTheLaterOfTwoIdsWins) {
  ASSERT_EQ(store_->SavePortalDownloadAutomation(PortalDownloadAutomationRecord{
                .id = "same", .name = "old", .portalSubdomain = "sub", .destination = "/d"}),
            nullptr);
  ASSERT_EQ(store_->SavePortalDownloadAutomation(PortalDownloadAutomationRecord{
                .id = "p1", .name = "known", .portalSubdomain = "sub", .destination = "/d"}),
            nullptr);
  ASSERT_EQ(store_->SavePortalDownloadAutomation(PortalDownloadAutomationRecord{
                .id = "p2", .name = "unknown", .portalSubdomain = "nowhere", .destination = "/d"}),
            nullptr);
  // The same id as the first portal record but of another kind, so the store keeps both rows. Load
  // then meets the id twice: the portal download gives way to this one, with a warning, and three
  // automations remain.
  ASSERT_EQ(store_->SaveAllPortalsDownloadAutomation(AllPortalsDownloadAutomationRecord{
                .id = "same", .name = "new", .teamID = "t", .destination = "/d"}),
            nullptr);
  svc_.portalID = [](const std::string& s) -> Answer<std::string> {
    if (s == "nowhere") return Refusal{404, errors::New("not found", 0x50404)};
    return "pid-" + s;
  };

  ASSERT_EQ(manager_->Load(), nullptr);
  EXPECT_EQ(svc_.portalIDLookups, 0) << "the start waits for no backend";
  EXPECT_TRUE(db_.logger->Contains(Level::kWarning, "duplicate automations with id same"));
  auto [a, err] = manager_->GetAutomation("same");
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(a->TypeName(), AllPortalsDownloadAutomation::kTypeName);
  EXPECT_EQ(manager_->GetAutomations().size(), 3u);
  auto probe = Add("zz");  // polled last in each cycle
  StartLoop();
  AdvanceUntil(kInterval, [&] { return probe->polls == 1; });
  // One look-up each for p1 and p2. The portal record that lost its id to the other kind is not
  // asked about.
  EXPECT_EQ(svc_.portalIDLookups, 2);
  EXPECT_EQ(store_->LoadPortalDownloadAutomation("p1").value.portalID, "pid-sub") << "filled and saved";
  EXPECT_EQ(store_->LoadPortalDownloadAutomation("p2").value.portalID, "");
  AdvanceUntil(kInterval, [&] { return probe->polls == 2; });
  // The failed look-up of p2 is not tried again in the second cycle, and its stored portal id
  // stays empty.
  EXPECT_EQ(svc_.portalIDLookups, 2) << "once per load";
}

TEST_F(ManagerTest, StoredDownloadResultsKeepTriggersFromRunning) {
  auto [a, err] = manager_->Create<PortalDownloadKind>(PortalArgs("p", "sub"));
  ASSERT_EQ(err, nullptr);
  // The fake backend lists two packages; the first one has been downloaded before.
  auto trigger =
      std::make_shared<const PortalDownloadTrigger>(PortalDownloadTrigger::Fields{"done", "tok", ""});
  ASSERT_EQ(store_->SaveAutomationResult(
                "p", "done",
                std::make_shared<const PortalDownloadAutomationResult>(PortalDownloadAutomationResult::Fields{
                    .trigger = trigger, .start = base::Time::Unix(1), .output = "dl"})),
            nullptr);
  client::records::PagedPortalPackages page;
  // Records starts out empty and has to be given a list before anything can be added through it.
  page.Records.emplace();
  for (const char* id : {"done", "new"}) {
    client::records::PagedPortalPackage p;
    p.ID = id;
    p.AccessToken = "tok";
    p.CreatedAt = base::Time::Unix(1800000000);
    page.Records->push_back(p);
  }
  svc_.portalPackages = [&](int64_t) { return errors::Result<client::records::PagedPortalPackages>{page}; };
  StartLoop();
  clock_->Advance(kInterval);
  // Waits for the warning because the run of "new" is expected to fail here. What is tested is
  // which trigger gets as far as running: "new" does, while "done" has a stored result and leaves
  // no line in the log.
  ASSERT_TRUE(db_.logger->WaitFor(Level::kWarning, "run err for trigger new", 10s));
  EXPECT_FALSE(db_.logger->Contains(Level::kInfo, "for trigger done"));
  EXPECT_TRUE(db_.logger->Contains(Level::kInfo, "running automation Portal sub for trigger new"));
}

// Creation and poll times come from the manager's clock, not the machine's.
TEST_F(ManagerTest, CreatesAreDatedByTheManagersClock) {
  // Moves the fake time away from its starting value, so a time left at that value would be
  // noticed. The clock then stands still, which allows exact comparison.
  clock_->Advance(90min);
  const base::Time now = clock_->WallNow();
  auto [portal, err] = manager_->Create<PortalDownloadKind>(PortalArgs("p", "sub"));
  ASSERT_EQ(err, nullptr);
  auto [inbox, inboxErr] = manager_->Create<AllPortalsDownloadKind>(InboxArgs("in", "team"));
  ASSERT_EQ(inboxErr, nullptr);
  EXPECT_TRUE(store_->LoadPortalDownloadAutomation("p").value.creationTime.Equal(now));
  EXPECT_TRUE(store_->LoadAllPortalsDownloadAutomation("in").value.creationTime.Equal(now));
  // The loop is not started in this test, so the last poll time was set by the create itself and
  // equals the creation time.
  EXPECT_TRUE(portal->LastPoll().Equal(now));
  EXPECT_TRUE(inbox->LastPoll().Equal(now));
}

}  // namespace
}  // namespace vusk::automations
