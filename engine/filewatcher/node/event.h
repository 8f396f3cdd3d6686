#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "pkg/base/channel.h"

namespace vusk::filewatcher::node {

// The kinds of change an event carries, as item flags.
inline constexpr uint32_t kItemCreated = 0x100;
inline constexpr uint32_t kItemRemoved = 0x200;
inline constexpr uint32_t kItemRenamed = 0x800;
inline constexpr uint32_t kItemModified = 0x1000;
// Changes were lost (the system's queue overflowed, or the consumer's queue was full): the
// consumer must look at its path again. Carried with the watched path.
inline constexpr uint32_t kEventsLost = 0x40000;
// Every watch asks for these four.
inline constexpr uint32_t kWatchedKinds = kItemCreated | kItemRemoved | kItemRenamed | kItemModified;

// One change: the absolute path that changed and its kinds.
struct Event {
  std::string Path;
  uint32_t Flags = 0;
};

// Where a watch delivers its events. Put may wait (a full queue), but never calls the registry:
// it runs while the watch's node lock is held.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void Put(const Event& event) = 0;
};

using EventSinkPtr = std::shared_ptr<EventSink>;

// The usual consumer: a queue of events that its owner reads on a task of its own. A put never
// waits, so one slow consumer holds up no other watch: an event that finds the queue full is
// dropped and the queue marked, and so is a loss reported by the system; the owner takes the
// mark (TakeLost) and looks again. A put on a closed queue is dropped.
class EventChannel final : public EventSink, public base::Channel<Event> {
 public:
  explicit EventChannel(size_t capacity) : base::Channel<Event>(capacity) {}
  void Put(const Event& event) override {
    if ((event.Flags & kEventsLost) || !TrySend(event)) lost_ = true;
  }
  // Whether events were lost since the last call.
  bool TakeLost() { return lost_.exchange(false); }

 private:
  std::atomic<bool> lost_{false};
};

using EventChannelPtr = std::shared_ptr<EventChannel>;

inline EventChannelPtr NewEventChannel(size_t capacity) { return std::make_shared<EventChannel>(capacity); }

}  // namespace vusk::filewatcher::node
