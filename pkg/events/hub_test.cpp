#include "pkg/events/hub.h"

#include <gtest/gtest.h>

#include <atomic>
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

Read Parse(const std::string& text) {
  Read r;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\n\n", at);
    if (end == std::string::npos) break;
    std::string block = text.substr(at, end - at);
    at = end + 2;
    if (block.starts_with(":")) {
      ++r.keepalives;
      continue;
    }
    r.ids.push_back(std::stoull(block.substr(4, block.find('\n') - 4)));
    size_t ev = block.find("event: ") + 7;
    r.types.push_back(block.substr(ev, block.find('\n', ev) - ev));
  }
  return r;
}

std::string TakeAll(Subscription& s, bool& ended) {
  std::string out;
  for (std::string piece; !(piece = s.Take(ended)).empty();) out += piece;
  return out;
}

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
  uint64_t first = hub->LastID() + 1;
  for (int i = 0; i < 10; ++i) {
    hub->Publish("e", {});
    bool ended = false;
    EXPECT_EQ(Parse(TakeAll(*quick, ended)).ids.size(), 1u);
    EXPECT_FALSE(ended);
  }
  EXPECT_EQ(woken, 1);
  bool ended = false;
  EXPECT_EQ(slow->Take(ended), "");
  EXPECT_TRUE(ended);
  // Its reconnect reads on from the ring, nothing missed.
  slow.reset();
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
  s->Wait([&] { ++calls; });
  s->Close();
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(s->Take(ended), "");
  EXPECT_TRUE(ended);
}

TEST(Hub, CoalescesProgressPerTransferOnTheClock) {
  auto clock = std::make_shared<base::FakeTimeSource>();
  auto hub = Small(100, 100, clock);
  auto s = hub->Subscribe(std::nullopt);
  struct Step {
    base::Duration advance;
    const char* id;
    bool published;
  };
  const Step steps[] = {
      {0ms, "a", true},   {0ms, "a", false},  {100ms, "a", false}, {0ms, "b", true},
      {150ms, "a", true}, {50ms, "b", false}, {199ms, "a", false}, {1ms, "a", true},
  };
  int n = 0;
  for (const Step& st : steps) {
    clock->Advance(st.advance);
    hub->Progress(st.id, {{"id", std::string_view(st.id)}});
    bool ended = false;
    Read r = Parse(TakeAll(*s, ended));
    EXPECT_EQ(r.ids.size(), st.published ? 1u : 0u) << "step " << n;
    if (st.published) {
      EXPECT_EQ(r.types, std::vector<std::string>{"progress"});
    }
    ++n;
  }
  // A transfer that ended starts afresh.
  hub->Forget("a");
  hub->Progress("a", {});
  bool ended = false;
  EXPECT_EQ(Parse(TakeAll(*s, ended)).ids.size(), 1u);
}

TEST(Hub, KeepsAliveEveryPeriodOnTheClock) {
  auto clock = std::make_shared<base::FakeTimeSource>();
  auto hub = Small(8, 8, clock);
  auto s = hub->Subscribe(std::nullopt);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::thread loop([&, ctx = ctx] { hub->RunKeepalive(ctx, std::chrono::seconds(15)); });
  ASSERT_TRUE(clock->WaitForSleepers(1, 10s));
  bool ended = false;
  EXPECT_EQ(s->Take(ended), "");
  std::atomic<int> woken{0};
  s->Wait([&] { ++woken; });
  clock->Advance(15s);
  ASSERT_TRUE(test::WaitFor([&] { return woken == 1; }));
  EXPECT_EQ(s->Take(ended), ": keepalive\n\n");
  EXPECT_EQ(s->Take(ended), "");
  cancel();
  loop.join();
}

TEST(Hub, ParsesOnlyDecimalLastEventIDs) {
  EXPECT_EQ(ParseLastEventID("42"), 42u);
  for (const char* bad : {"", "-1", "4 2", "x", "18446744073709551616", "0x10"}) {
    EXPECT_EQ(ParseLastEventID(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace vusk::events
