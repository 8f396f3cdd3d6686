/*
 * Checks an event hub from a subscriber's side: tests publish, take the text a subscription has
 * ready and compare the ids, types and keep-alives in it. Most go through Parse and TakeAll, while
 * Small builds a hub tight enough to reach its limits in a few events. A reader arms Wait with a
 * callback, takes once it is called, and arms again, since one Wait gives one call. Timing tests
 * share a fake clock with the hub, so intervals pass only when the test advances it. The racing
 * test uses real threads and the default clock instead.
 */
#include "pkg/events/hub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "test/wait.h"

namespace vusk::events {
namespace {

using namespace std::chrono_literals;

// The ids of the events in a stream's text, in order; a reset as its own entry.
struct Read {
  std::vector<uint64_t> ids;
  std::vector<std::string> types;
  int keepalives = 0;
};

// Cuts the text at blank lines, each ending one block. Text after the last blank line is ignored,
// so an event cut in two would show up as missing. Every block that is not a comment must start
// with its id line, or stoull throws and the test fails.
Read Parse(const std::string& text) {
  Read r;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\n\n", at);
    if (end == std::string::npos) break;
    std::string block = text.substr(at, end - at);
    at = end + 2;
    // A line starting with a colon is a comment in the event stream format. It carries no id, so
    // it is counted apart from the events.
    if (block.starts_with(":")) {
      ++r.keepalives;
      continue;
    }
    // The offset 4 skips "id: ". For "id: 17\nevent: e" the newline is at 6, so two characters
    // from 4 on give 17.
    r.ids.push_back(std::stoull(block.substr(4, block.find('\n') - 4)));
    size_t ev = block.find("event: ") + 7;
    r.types.push_back(block.substr(ev, block.find('\n', ev) - ev));
  }
  return r;
}

// Repeats Take until it returns nothing, because one call may hand out only part of the backlog.
// What ended holds afterwards comes from the calls to Take; callers set it to false first.
std::string TakeAll(Subscription& s, bool& ended) {
  std::string out;
  for (std::string piece; !(piece = s.Take(ended)).empty();) out += piece;
  return out;
}

// Two subscribers are the cap whatever the arguments. Without a clock the one HubOptions brings
// stays in place.
std::shared_ptr<Hub> Small(size_t ring = 8, size_t unread = 8,
                           const std::shared_ptr<base::FakeTimeSource>& clock = nullptr) {
  HubOptions o{.ring = ring, .max_subscribers = 2, .max_unread = unread};
  if (clock) o.clock = clock;
  return Hub::New(o);
}

TEST(Hub, FormatsEventsAsTheStreamFormat) {
  auto hub = Small();
  auto s = hub->Subscribe(std::nullopt);
  hub->Publish("transfer", {{"id", std::string_view("u1")}, {"bytes", int64_t{5}}, {"rate", 1.5}});
  bool ended = false;
  // Read from the hub rather than written as a number, since a hub's ids need not start at 1.
  const uint64_t id = hub->LastID();
  EXPECT_EQ(s->Take(ended), "id: " + std::to_string(id) +
                                "\nevent: transfer\ndata: {\"id\":\"u1\",\"bytes\":5,\"rate\":1.5}\n\n");
  EXPECT_FALSE(ended);
}

TEST(Hub, LastEventIDReplaysOrResets) {
  // Each case on a hub of its own: a ring of 4 after 6 events, then the reader reads, one more
  // event comes and it reads again.
  struct Case {
    const char* name;
    std::optional<int64_t> back;  // the Last-Event-ID, as the hub's last id less this
    std::vector<std::string> types;
    std::vector<int64_t> ids;  // likewise
  };
  // With 6 events and a ring of 4, the ids last-3 to last are kept. Coming back with last-4 misses
  // nothing, as last-3 is the next one. Coming back with last-5 has lost last-4, so a reset
  // carrying the id last comes first, and the later event follows as last+1, written -1 here.
  const Case cases[] = {
      {"none reads from now on", std::nullopt, {"e"}, {-1}},
      {"the newest replays nothing", 0, {"e"}, {-1}},
      {"one in the ring replays after it", 2, {"e", "e", "e"}, {1, 0, -1}},
      {"the oldest kept one's predecessor replays the whole ring",
       4,
       {"e", "e", "e", "e", "e"},
       {3, 2, 1, 0, -1}},
      {"one older than the ring resets", 5, {"reset", "e"}, {0, -1}},
      {"one ahead of the hub resets", -10, {"reset", "e"}, {0, -1}},
  };
  for (const Case& c : cases) {
    auto hub = Small(/*ring=*/4, /*unread=*/100);
    for (int i = 0; i < 6; ++i) hub->Publish("e", {});
    const uint64_t last = hub->LastID();
    // The subtraction is unsigned and wraps, so a back of -10 gives last+10, an id the hub has not
    // reached.
    auto s = hub->Subscribe(c.back ? std::optional<uint64_t>(last - *c.back) : std::nullopt);
    ASSERT_NE(s, nullptr) << c.name;
    bool ended = false;
    std::string text = TakeAll(*s, ended);
    hub->Publish("e", {});
    text += TakeAll(*s, ended);
    Read r = Parse(text);
    std::vector<uint64_t> want;
    for (int64_t back : c.ids) want.push_back(last - back);
    EXPECT_EQ(r.ids, want) << c.name;
    EXPECT_EQ(r.types, c.types) << c.name;
    EXPECT_FALSE(ended) << c.name;
  }
  // Ids of an earlier run of the agent are older than any of this one.
  auto clock = std::make_shared<base::FakeTimeSource>();
  auto before = Small(4, 100, clock);
  before->Publish("e", {});
  // The two hubs are built alike on one clock, so this second is what puts the later hub's ids
  // above the earlier one's.
  clock->Advance(1s);
  auto after = Small(4, 100, clock);
  EXPECT_GT(after->LastID(), before->LastID());
  auto s = after->Subscribe(before->LastID());
  bool ended = false;
  EXPECT_EQ(Parse(TakeAll(*s, ended)).types, std::vector<std::string>{"reset"});
}

TEST(Hub, RefusesSubscribersBeyondTheCapAndTakesThemOnceOneLeaves) {
  auto hub = Small();
  auto a = hub->Subscribe(std::nullopt);
  auto b = hub->Subscribe(std::nullopt);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(hub->Subscribe(std::nullopt), nullptr);
  // Letting go of the pointer is enough to free the place; Close is not called.
  a.reset();
  EXPECT_EQ(hub->Subscribers(), 1u);
  EXPECT_NE(hub->Subscribe(std::nullopt), nullptr);
}

TEST(Hub, DropsAReaderThatFallsBehindWithoutHoldingUpTheOthers) {
  auto hub = Small(/*ring=*/100, /*unread=*/3);
  auto slow = hub->Subscribe(std::nullopt);
  auto quick = hub->Subscribe(std::nullopt);
  std::atomic<int> woken{0};
  slow->Wait([&] { ++woken; });
  // Ids are consecutive, so the next event gets this one. It is noted before publishing, to check
  // the replay below.
  uint64_t first = hub->LastID() + 1;
  for (int i = 0; i < 10; ++i) {
    hub->Publish("e", {});
    bool ended = false;
    EXPECT_EQ(Parse(TakeAll(*quick, ended)).ids.size(), 1u);
    EXPECT_FALSE(ended);
  }
  // Ten events and the drop itself still make one call, because the reader armed Wait once.
  EXPECT_EQ(woken, 1);
  bool ended = false;
  // A dropped reader does not get the events it had unread, only the end.
  EXPECT_EQ(slow->Take(ended), "");
  EXPECT_TRUE(ended);
  // Its reconnect reads on from the ring, nothing missed.
  slow.reset();
  // The id given is the last one already seen, so first - 1 asks for all ten events, which the
  // ring of 100 still holds.
  auto again = hub->Subscribe(first - 1);
  Read r = Parse(TakeAll(*again, ended));
  ASSERT_EQ(r.ids.size(), 10u);
  EXPECT_EQ(r.ids.front(), first);
  EXPECT_EQ(r.ids.back(), hub->LastID());
}

TEST(Hub, PublishingNeverWaitsOnAReader) {
  auto hub = Hub::New({.max_unread = 64});
  auto s = hub->Subscribe(std::nullopt);
  // A reader that never reads: the events still go through, held by the ring alone.
  for (int i = 0; i < 100000; ++i) hub->Publish("e", {{"n", int64_t{i}}});
  bool ended = false;
  EXPECT_EQ(s->Take(ended), "");
  EXPECT_TRUE(ended);
}

TEST(Hub, WaitIsCalledOnceWhenSomethingIsReady) {
  auto hub = Small();
  auto s = hub->Subscribe(std::nullopt);
  std::atomic<int> calls{0};
  s->Wait([&] { ++calls; });
  EXPECT_EQ(calls, 0);
  hub->Publish("e", {});
  hub->Publish("e", {});
  EXPECT_EQ(calls, 1);
  // Something unread: called at once.
  s->Wait([&] { ++calls; });
  EXPECT_EQ(calls, 2);
  bool ended = false;
  EXPECT_EQ(Parse(TakeAll(*s, ended)).ids.size(), 2u);
  // Everything was taken just before, so this callback stays pending until Close, which counts as
  // something ready.
  s->Wait([&] { ++calls; });
  s->Close();
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(s->Take(ended), "");
  EXPECT_TRUE(ended);
}

TEST(Hub, WakesAReaderAtMostOncePerIntervalWhileEventsKeepComing) {
  auto clock = std::make_shared<base::FakeTimeSource>();
  auto hub = Hub::New({.ring = 100, .max_unread = 100, .wake_interval = 25ms, .clock = clock});
  auto s = hub->Subscribe(std::nullopt);
  std::atomic<int> woken{0};
  s->Wait([&] { ++woken; });
  // Each step moves the clock, publishes, and sees whether the waiting reader was woken; a woken
  // reader takes everything and waits again.
  struct Step {
    const char* what;
    base::Duration advance;
    int publish;
    int took;  // events taken at once; 0: not woken
  };
  // Counting from the start, the first take is at 0ms, so the three later events wake the reader
  // at 25ms. Nothing comes by 50ms, and the event at 51ms is 26ms after that take, so it wakes at
  // once. The burst at 52ms waits until 76ms, 25ms after the take at 51ms.
  const Step steps[] = {
      {"the first event wakes at once", 0ms, 1, 1},
      {"events right after a take wait", 0ms, 2, 0},
      {"and so they do within the interval", 24ms, 1, 0},
      {"the interval's end wakes for all of them", 1ms, 0, 3},
      {"nothing to take wakes nothing", 25ms, 0, 0},
      {"an event after a quiet interval wakes at once", 1ms, 1, 1},
      {"a burst waits", 1ms, 5, 0},
      {"for the interval after the last take", 24ms, 0, 5},
  };
  for (const Step& st : steps) {
    clock->Advance(st.advance);
    for (int i = 0; i < st.publish; ++i) hub->Publish("e", {});
    // The exchange also sets the count back to 0, so each step sees its own wake-ups alone.
    ASSERT_EQ(woken.exchange(0), st.took > 0 ? 1 : 0) << st.what;
    // The callback was not used up, so it stays armed for a later step; only a woken reader arms a
    // new one.
    if (st.took == 0) continue;
    bool ended = false;
    // A single Take, not TakeAll: all the events held back have to come in one piece.
    EXPECT_EQ(Parse(s->Take(ended)).ids.size(), static_cast<size_t>(st.took)) << st.what;
    s->Wait([&] { ++woken; });
  }
  // A keep-alive and an end are not held back.
  hub->Publish("e", {});
  EXPECT_EQ(woken.exchange(0), 0);
  hub->Keepalive();
  EXPECT_EQ(woken.exchange(0), 1);
  bool ended = false;
  // The held event comes along with the keep-alive, which Parse does not list among the ids.
  EXPECT_EQ(Parse(s->Take(ended)).ids.size(), 1u);
  s->Wait([&] { ++woken; });
  hub->Publish("e", {});
  s->Close();
  EXPECT_EQ(woken.exchange(0), 1);
  EXPECT_EQ(s->Take(ended), "");
  EXPECT_TRUE(ended);
}

TEST(Hub, ReadersThatTookAMomentApartShareOneWakeUp) {
  auto clock = std::make_shared<base::FakeTimeSource>();
  auto hub = Hub::New({.ring = 100, .max_unread = 100, .wake_interval = 25ms, .clock = clock});
  auto a = hub->Subscribe(std::nullopt);
  auto b = hub->Subscribe(std::nullopt);
  bool ended = false;
  hub->Publish("e", {});
  EXPECT_EQ(Parse(a->Take(ended)).ids.size(), 1u);
  clock->Advance(2ms);
  EXPECT_EQ(Parse(b->Take(ended)).ids.size(), 1u);
  std::atomic<int> woken{0};
  a->Wait([&] { ++woken; });
  b->Wait([&] { ++woken; });
  // Counted after both readers wait, so that the difference below is what the one publish adds.
  const int made = clock->DeadlinesMade();
  hub->Publish("e", {});
  EXPECT_EQ(woken, 0);
  // The clock now stands at 25ms. That is the full interval for a, which took at 0ms, but 23ms for
  // b, which took at 2ms; b is woken early to share the deadline.
  clock->Advance(23ms);
  EXPECT_EQ(woken, 2);
  EXPECT_EQ(clock->DeadlinesMade(), made + 1);
}

TEST(Hub, ABacklogIsTakenAtOnce) {
  auto clock = std::make_shared<base::FakeTimeSource>();
  auto hub = Hub::New({.ring = 100, .max_unread = 100, .max_take_bytes = 100, .clock = clock});
  auto s = hub->Subscribe(std::nullopt);
  for (int i = 0; i < 20; ++i) hub->Publish("e", {{"n", int64_t{i}}});
  std::vector<uint64_t> ids;
  bool ended = false;
  for (int pieces = 0; ids.size() < 20; ++pieces) {
    // Each piece must bring at least one event on average, so a Take that returns nothing fails
    // here instead of looping for ever.
    ASSERT_LT(pieces, 20);
    std::atomic<int> woken{0};
    s->Wait([&] { ++woken; });
    // The clock is not advanced in this test, so a wake-up put off to a deadline would not come at
    // all.
    ASSERT_EQ(woken, 1) << "a backlog waited for the interval";
    for (uint64_t id : Parse(s->Take(ended)).ids) ids.push_back(id);
  }
  EXPECT_EQ(ids.back(), hub->LastID());
  // A burst half-way to the drop is not held back by the interval either.
  std::atomic<int> woken{0};
  s->Wait([&] { ++woken; });
  // With max_unread at 100, half is 50: 49 unread events still wait, and the fiftieth wakes the
  // reader.
  for (int i = 0; i < 49; ++i) hub->Publish("e", {});
  EXPECT_EQ(woken, 0);
  hub->Publish("e", {});
  EXPECT_EQ(woken, 1);
}

// Readers pumped by their own threads on the machine's clock while publishers race: each sees
// every event once, in order; a lost wake-up leaves one waiting.
TEST(Hub, EveryReaderGetsEveryEventInOrderWhilePublishersRace) {
  constexpr int kPublishers = 4, kEach = 3000, kReaders = 16;
  // The publishers make 4 * 3000 = 12000 events, below both limits of 20000, so even a reader that
  // has taken nothing is not dropped.
  auto hub = Hub::New({.ring = 20000, .max_subscribers = kReaders, .max_unread = 20000});
  std::vector<std::shared_ptr<Subscription>> subs;
  subs.reserve(kReaders);
  for (int i = 0; i < kReaders; ++i) subs.push_back(hub->Subscribe(std::nullopt));
  const uint64_t first = hub->LastID() + 1;
  std::vector<std::vector<uint64_t>> got(kReaders);
  std::atomic<int> done{0};
  std::vector<std::thread> readers;
  readers.reserve(kReaders);
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      std::mutex mu;
      std::condition_variable cv;
      while (got[r].size() < size_t{kPublishers * kEach}) {
        bool ready = false;
        // Called without holding mu, because the callback locks it and may run inside Wait itself
        // when events are already unread.
        subs[r]->Wait([&] {
          std::lock_guard lock(mu);
          ready = true;
          // Notified with mu held, so the reader cannot go on and destroy mu and cv before the
          // notification is made.
          cv.notify_one();
        });
        std::unique_lock lock(mu);
        if (!cv.wait_for(lock, 60s, [&] { return ready; })) {
          // Close runs the callback, which locks mu, so holding it here would deadlock.
          lock.unlock();
          // Its pending callback runs now, while what it uses is still here.
          subs[r]->Close();
          break;
        }
        lock.unlock();
        bool ended = false;
        // Each thread writes only its own element of got, and the test reads them after the joins,
        // so no lock is needed.
        for (uint64_t id : Parse(subs[r]->Take(ended)).ids) got[r].push_back(id);
        if (ended) break;
      }
      ++done;
    });
  }
  std::vector<std::thread> publishers;
  publishers.reserve(kPublishers);
  for (int p = 0; p < kPublishers; ++p) {
    publishers.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) hub->Publish("e", {{"n", int64_t{i}}});
    });
  }
  for (auto& t : publishers) t.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(done, kReaders);
  std::vector<uint64_t> want(kPublishers * kEach);
  // The order among publishers is open, but the ids must run from first without a gap, and each
  // reader must see exactly that run.
  std::iota(want.begin(), want.end(), first);
  for (int r = 0; r < kReaders; ++r) EXPECT_EQ(got[r], want) << "reader " << r;
}

TEST(Hub, CoalescesProgressPerTransferOnTheClockAndTellsNewBytesOnly) {
  auto clock = std::make_shared<base::FakeTimeSource>();
  auto hub = Small(100, 100, clock);
  auto s = hub->Subscribe(std::nullopt);
  bool live = true;
  struct Step {
    base::Duration advance;
    const char* id;
    int64_t bytes;
    bool published;
    bool last = false;  // a transfer's last progress, told at once unless its bytes were told
  };
  // The steps show a spacing of 250ms for each id. With a told at 0ms, it is told again at 250ms,
  // held at 499ms and told at 500ms. b is told at 100ms, so at 300ms its 2 bytes are held, which
  // is why its last progress with 2 is still news later.
  const Step steps[] = {
      {0ms, "a", 1, true},
      {0ms, "a", 2, false},
      {100ms, "a", 3, false},
      {0ms, "b", 1, true},
      {150ms, "a", 4, true},
      {50ms, "b", 2, false},
      {199ms, "a", 5, false},
      {1ms, "a", 5, true},
      // A retry that moves nothing is not told again, however long it takes.
      {250ms, "a", 5, false},
      {10s, "a", 5, false},
      {0ms, "a", 9, true, true},
      {0ms, "b", 2, true, true},
      {0ms, "b", 2, false, true},
      {0ms, "b", 7, true, true},
  };
  int n = 0;
  for (const Step& st : steps) {
    clock->Advance(st.advance);
    if (st.last) {
      hub->LastProgress(st.id, st.bytes, {{"id", std::string_view(st.id)}});
    } else {
      hub->Progress(st.id, st.bytes, [&] { return live; }, {{"id", std::string_view(st.id)}});
    }
    bool ended = false;
    // Taken without Wait: the wake interval delays callbacks, not what Take returns.
    Read r = Parse(TakeAll(*s, ended));
    EXPECT_EQ(r.ids.size(), st.published ? 1u : 0u) << "step " << n;
    if (st.published) {
      EXPECT_EQ(r.types, std::vector<std::string>{"progress"});
    }
    ++n;
  }
  // A transfer that ended starts afresh; one gone tells nothing more.
  hub->Forget("a");
  // 9 bytes were already told for a, so this is published only because Forget dropped that record.
  // A null callback counts as still going.
  hub->Progress("a", 9, nullptr, {});
  bool ended = false;
  EXPECT_EQ(Parse(TakeAll(*s, ended)).ids.size(), 1u);
  live = false;
  // Forgotten again and with a new byte count, a would be told at once; only the callback
  // returning false keeps it quiet.
  hub->Forget("a");
  hub->Progress("a", 10, [&] { return live; }, {});
  EXPECT_EQ(Parse(TakeAll(*s, ended)).ids.size(), 0u);
}

TEST(Hub, KeepsAliveEveryPeriodOnTheClock) {
  auto clock = std::make_shared<base::FakeTimeSource>();
  auto hub = Small(8, 8, clock);
  auto s = hub->Subscribe(std::nullopt);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::thread loop([&, ctx = ctx] { hub->RunKeepalive(ctx, std::chrono::seconds(15)); });
  // Advancing before the loop sleeps on the clock could pass its deadline before it is set, and no
  // keep-alive would follow.
  ASSERT_TRUE(clock->WaitForSleepers(1, 10s));
  bool ended = false;
  EXPECT_EQ(s->Take(ended), "");
  std::atomic<int> woken{0};
  s->Wait([&] { ++woken; });
  clock->Advance(15s);
  // The keep-alive is sent from the loop's own thread, so the wake-up may come a little after
  // Advance returns.
  ASSERT_TRUE(test::WaitFor([&] { return woken == 1; }));
  EXPECT_EQ(s->Take(ended), ": keepalive\n\n");
  EXPECT_EQ(s->Take(ended), "");
  // Cancelling the context ends the loop; join would otherwise wait for ever.
  cancel();
  loop.join();
}

TEST(Hub, ParsesOnlyDecimalLastEventIDs) {
  EXPECT_EQ(ParseLastEventID("42"), 42u);
  // 18446744073709551616 is 2^64, one more than a uint64_t holds, so it must be refused rather
  // than wrap to 0.
  for (const char* bad : {"", "-1", "4 2", "x", "18446744073709551616", "0x10"}) {
    EXPECT_EQ(ParseLastEventID(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace vusk::events
