#pragma once

// The agent's live events: what changed (a transfer's or an item's state, progress, automation
// runs, sign-ins, schedule switches), numbered in the order published and kept in a bounded ring
// that every subscriber reads through its own cursor. Publishing is an append under one small
// lock: no I/O, no wait on a reader. A reader that falls too far behind is dropped, never waited
// for; one that comes back names the last id it saw and reads on from the ring, or is told to
// reload ("reset") when the ring no longer holds what it missed. While events keep coming, a
// reader is woken at most once per wake interval and takes all of them at once, so that 64
// readers cost a write each per interval, not one per event.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "pkg/base/context.h"
#include "pkg/base/time_source.h"

namespace vusk::events {

// One key of an event's data object.
struct Field {
  std::string_view key;
  std::variant<std::string_view, int64_t, double, bool> value;
};

struct HubOptions {
  size_t ring = 10000;          // events kept for replay
  size_t max_subscribers = 64;  // more are refused
  size_t max_unread = 4096;     // a subscriber further behind is dropped
  size_t max_take_bytes = 64 << 10;
  std::chrono::milliseconds progress_interval{250};  // per transfer
  // A reader that took events is woken again for more only this long after; an end, a reset, a
  // keep-alive and half of max_unread wake it at once, and so does the first event after a quiet
  // interval.
  std::chrono::milliseconds wake_interval{40};
  base::TimeSourcePtr clock = base::SystemTimeSource();
};

class Hub;

// One reader of the stream. Its text is the event-stream format: "id:", "event:", "data:"
// lines and a blank line per event; a comment line for a keep-alive.
class Subscription {
 public:
  ~Subscription();
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  // Calls `ready` once, on any thread, as soon as Take has something or the subscription has
  // ended (at once when that is so now); events that follow a Take within the wake interval make
  // it ready at the interval's end. A later Wait replaces a pending one.
  void Wait(std::function<void()> ready);
  // What is ready (at most about max_take_bytes); `ended` once nothing more will come.
  std::string Take(bool& ended);
  // Ends it; a pending Wait is called.
  void Close();

 private:
  friend class Hub;
  explicit Subscription(std::shared_ptr<Hub> hub) : hub_(std::move(hub)) {}

  std::shared_ptr<Hub> hub_;
  // Guarded by the hub's lock.
  uint64_t next_ = 0;  // the id read next
  std::string pending_;
  // When its last Take was; none (the distant past) when it left events unread.
  base::Clock::time_point taken_at_{};
  bool keepalive_ = false;
  bool ended_ = false;
  std::function<void()> ready_;
};

class Hub : public std::enable_shared_from_this<Hub> {
 public:
  static std::shared_ptr<Hub> New(HubOptions options = {});
  // The agent's one hub, which every part of it publishes into.
  static Hub& Process();

  // Publishes an event of `type` whose data is an object of the fields.
  void Publish(std::string_view type, std::initializer_list<Field> data);
  // A progress event of one transfer at `bytes`, published only when the last one of that
  // transfer is at least the interval old (on the hub's clock), told other bytes, and `live`
  // (asked under the hub's lock) still holds.
  void Progress(std::string_view id, int64_t bytes, const std::function<bool()>& live,
                std::initializer_list<Field> data);
  // A transfer's last progress, published at once unless its last one told the same bytes.
  void LastProgress(std::string_view id, int64_t bytes, std::initializer_list<Field> data);
  // Forgets a transfer's progress time (it ended or went).
  void Forget(std::string_view id);

  // A new reader after `last_id` (none: from now on). When the ring no longer holds the event
  // after it, the reader starts with one "reset" event. Null when the subscribers are at the cap.
  std::shared_ptr<Subscription> Subscribe(std::optional<uint64_t> last_id);
  // A comment line to every reader, so that idle proxies keep the stream.
  void Keepalive();
  // Sends a keep-alive every `period` until ctx ends.
  void RunKeepalive(const base::Context& ctx, std::chrono::seconds period = std::chrono::seconds(15));
  void SetClock(base::TimeSourcePtr clock);

  size_t Subscribers();
  uint64_t LastID();

  explicit Hub(HubOptions options);
  ~Hub();

 private:
  friend class Subscription;
  struct Entry {
    uint64_t id;
    std::string text;
  };
  // A wake-up set on the clock for readers whose interval has not passed yet.
  struct WakeUp {
    base::Context ctx;
    base::CancelFunc cancel;
    base::CancelRegistration reg;
  };
  using Wakes = std::vector<std::function<void()>>;
  // What a publish or a Wait leaves to do once the lock is let go.
  struct After {
    Wakes wake;
    std::optional<base::Clock::time_point> arm;
    void Run(Hub& hub);
  };
  void publishLocked(std::string_view type, std::string_view data, base::Clock::time_point now, After& after);
  void wakeLocked(Subscription& s, Wakes& wake);
  // Wakes s when it is due at `now`, or asks for a wake-up at the time it will be.
  void wakeWhenDueLocked(Subscription& s, base::Clock::time_point now, After& after);
  bool dueLocked(const Subscription& s, base::Clock::time_point now) const;
  void needWakeLocked(base::Clock::time_point at, After& after);
  void arm(base::Clock::time_point at);
  void onWakeUp(base::Clock::time_point at);
  void remove(Subscription* s);

  HubOptions options_;
  std::mutex mu_;
  std::deque<Entry> ring_;
  // Counted from the start's second times 2^20, so that ids of an earlier run of the agent are
  // older than the ring and a reader that kept one is reset, not replayed the wrong events.
  uint64_t next_id_ = 1;
  std::unordered_map<Subscription*, std::weak_ptr<Subscription>> subs_;
  struct Told {
    base::Clock::time_point at;
    int64_t bytes;
  };
  std::unordered_map<std::string, Told> progress_at_;
  // The earliest wake-up set and not yet fired, and the wake-ups alive.
  std::optional<base::Clock::time_point> armed_at_;
  std::vector<WakeUp> wake_ups_;
};

// "id: <id>\nevent: <type>\ndata: <data>\n\n".
std::string FormatEvent(uint64_t id, std::string_view type, std::string_view data);
// The id a Last-Event-ID header names; none for anything but a decimal number.
std::optional<uint64_t> ParseLastEventID(std::string_view value);

}  // namespace vusk::events
