#include "pkg/events/hub.h"

#include <charconv>

#include "pkg/jsonmodel/writer.h"

namespace vusk::events {

namespace {

std::string DataText(std::initializer_list<Field> data) {
  std::string out;
  jsonmodel::Writer w(out);
  w.BeginObject();
  for (const Field& f : data) {
    w.Key(f.key);
    if (const auto* s = std::get_if<std::string_view>(&f.value)) {
      w.String(*s);
    } else if (const auto* i = std::get_if<int64_t>(&f.value)) {
      w.Int(*i);
    } else if (const auto* b = std::get_if<bool>(&f.value)) {
      w.Bool(*b);
    } else if (!w.Double(std::get<double>(f.value))) {
      w.Null();
    }
  }
  w.EndObject();
  return out;
}

constexpr std::string_view kKeepalive = ": keepalive\n\n";

}  // namespace

std::string FormatEvent(uint64_t id, std::string_view type, std::string_view data) {
  std::string out;
  out.reserve(data.size() + type.size() + 40);
  out += "id: ";
  out += std::to_string(id);
  out += "\nevent: ";
  out += type;
  out += "\ndata: ";
  out += data;
  out += "\n\n";
  return out;
}

std::optional<uint64_t> ParseLastEventID(std::string_view value) {
  uint64_t id = 0;
  const char* end = value.data() + value.size();
  auto [p, ec] = std::from_chars(value.data(), end, id);
  if (value.empty() || ec != std::errc() || p != end) return std::nullopt;
  return id;
}

Hub::Hub(HubOptions options) : options_(std::move(options)) {
  if (!options_.clock) options_.clock = base::SystemTimeSource();
  next_id_ = (static_cast<uint64_t>(std::max<int64_t>(0, options_.clock->WallNow().UnixSeconds())) << 20) + 1;
}

std::shared_ptr<Hub> Hub::New(HubOptions options) { return std::make_shared<Hub>(std::move(options)); }

Hub& Hub::Process() {
  // Never destroyed: publishers may still run while statics go.
  static auto* hub = new std::shared_ptr<Hub>(New());
  return **hub;
}

Hub::~Hub() {
  std::vector<WakeUp> timers;
  {
    std::lock_guard lock(mu_);
    timers = std::move(wake_ups_);
  }
  for (WakeUp& t : timers) {
    t.reg.Release();
    t.cancel();
  }
}

void Hub::SetClock(base::TimeSourcePtr clock) {
  std::lock_guard lock(mu_);
  options_.clock = clock ? std::move(clock) : base::SystemTimeSource();
  // A wake-up on the old clock still fires, but says nothing of the new one's times.
  armed_at_.reset();
}

void Hub::wakeLocked(Subscription& s, Wakes& wake) {
  if (s.ready_) wake.push_back(std::exchange(s.ready_, nullptr));
}

void Hub::wakeWhenDueLocked(Subscription& s, base::Clock::time_point now, After& after) {
  if (!s.ready_) return;
  if (s.ended_ || s.keepalive_ || !s.pending_.empty()) return wakeLocked(s, after.wake);
  if (s.next_ >= next_id_) return;
  // Half-way to being dropped, a burst is not held back: the reader takes its pieces at once.
  if (now - s.taken_at_ >= options_.wake_interval || next_id_ - s.next_ >= options_.max_unread / 2) {
    return wakeLocked(s, after.wake);
  }
  needWakeLocked(s.taken_at_ + options_.wake_interval, after);
}

void Hub::needWakeLocked(base::Clock::time_point at, After& after) {
  if (armed_at_ && *armed_at_ <= at) return;
  // Set before the wake-up exists, so that its firing always finds it.
  armed_at_ = at;
  after.arm = at;
}

void Hub::After::Run(Hub& hub) {
  for (auto& f : wake) f();
  if (arm) hub.arm(*arm);
}

void Hub::arm(base::Clock::time_point at) {
  base::TimeSourcePtr clock;
  {
    std::lock_guard lock(mu_);
    clock = options_.clock;
  }
  auto [ctx, cancel] = clock->WithDeadline(base::Background(), at);
  // Runs at once, here, when the time has already come.
  auto reg = ctx.OnCancel([weak = weak_from_this(), at] {
    if (auto hub = weak.lock()) hub->onWakeUp(at);
  });
  std::vector<WakeUp> fired;
  {
    std::lock_guard lock(mu_);
    std::erase_if(wake_ups_, [&](WakeUp& t) {
      if (!t.ctx.Done()) return false;
      fired.push_back(std::move(t));
      return true;
    });
    wake_ups_.push_back({ctx, std::move(cancel), std::move(reg)});
  }
  // Let go outside the lock: a release waits for a callback under way, which takes it.
}

void Hub::onWakeUp(base::Clock::time_point at) {
  After after;
  {
    std::lock_guard lock(mu_);
    if (armed_at_ && *armed_at_ <= at) armed_at_.reset();
    // Readers due within half an interval go now too: readers that took one after another a
    // moment apart are woken together, not by a wake-up each.
    const auto now = options_.clock->Now() + options_.wake_interval / 2;
    for (auto& [raw, weak] : subs_) wakeWhenDueLocked(*raw, now, after);
  }
  after.Run(*this);
}

void Hub::publishLocked(std::string_view type, std::string_view data, base::Clock::time_point now,
                        After& after) {
  const uint64_t id = next_id_++;
  ring_.push_back({id, FormatEvent(id, type, data)});
  if (ring_.size() > options_.ring) ring_.pop_front();
  for (auto& [raw, weak] : subs_) {
    Subscription& s = *raw;
    if (s.ended_) continue;
    // Too far behind: its stream ends here, and its reconnect replays what the ring still has.
    if (next_id_ - s.next_ > options_.max_unread || s.next_ < ring_.front().id) s.ended_ = true;
    wakeWhenDueLocked(s, now, after);
  }
}

void Hub::Publish(std::string_view type, std::initializer_list<Field> data) {
  std::string text = DataText(data);
  After after;
  {
    std::lock_guard lock(mu_);
    publishLocked(type, text, options_.clock->Now(), after);
  }
  after.Run(*this);
}

void Hub::Progress(std::string_view id, int64_t bytes, const std::function<bool()>& live,
                   std::initializer_list<Field> data) {
  After after;
  {
    std::lock_guard lock(mu_);
    const auto now = options_.clock->Now();
    auto it = progress_at_.find(std::string(id));
    if (it != progress_at_.end() &&
        (now - it->second.at < options_.progress_interval || it->second.bytes == bytes))
      return;
    if (live && !live()) return;
    // Bounded: transfers that never said they ended are forgotten once their interval passed.
    if (it == progress_at_.end() && progress_at_.size() >= 4096) {
      std::erase_if(progress_at_,
                    [&](const auto& kv) { return now - kv.second.at >= options_.progress_interval; });
    }
    progress_at_[std::string(id)] = {now, bytes};
    publishLocked("progress", DataText(data), now, after);
  }
  after.Run(*this);
}

void Hub::LastProgress(std::string_view id, int64_t bytes, std::initializer_list<Field> data) {
  After after;
  {
    std::lock_guard lock(mu_);
    const auto now = options_.clock->Now();
    auto it = progress_at_.find(std::string(id));
    if (it != progress_at_.end() && it->second.bytes == bytes) return;
    progress_at_[std::string(id)] = {now, bytes};
    publishLocked("progress", DataText(data), now, after);
  }
  after.Run(*this);
}

void Hub::Forget(std::string_view id) {
  std::lock_guard lock(mu_);
  progress_at_.erase(std::string(id));
}

std::shared_ptr<Subscription> Hub::Subscribe(std::optional<uint64_t> last_id) {
  std::shared_ptr<Subscription> s(new Subscription(shared_from_this()));
  std::lock_guard lock(mu_);
  if (subs_.size() >= options_.max_subscribers) return nullptr;
  s->next_ = next_id_;
  if (last_id) {
    const uint64_t oldest = ring_.empty() ? next_id_ : ring_.front().id;
    if (*last_id + 1 >= oldest && *last_id < next_id_) {
      s->next_ = *last_id + 1;
    } else {
      // The reset carries the newest id, so a reconnect after it goes on from here.
      s->pending_ = FormatEvent(next_id_ - 1, "reset", "{}");
    }
  }
  subs_[s.get()] = s;
  return s;
}

void Hub::Keepalive() {
  Wakes wake;
  {
    std::lock_guard lock(mu_);
    for (auto& [raw, weak] : subs_) {
      raw->keepalive_ = true;
      wakeLocked(*raw, wake);
    }
  }
  for (auto& f : wake) f();
}

void Hub::RunKeepalive(const base::Context& ctx, std::chrono::seconds period) {
  base::TimeSourcePtr clock;
  {
    std::lock_guard lock(mu_);
    clock = options_.clock;
  }
  while (clock->SleepFor(ctx, period)) Keepalive();
}

size_t Hub::Subscribers() {
  std::lock_guard lock(mu_);
  return subs_.size();
}

uint64_t Hub::LastID() {
  std::lock_guard lock(mu_);
  return next_id_ - 1;
}

void Hub::remove(Subscription* s) {
  std::lock_guard lock(mu_);
  subs_.erase(s);
}

Subscription::~Subscription() { hub_->remove(this); }

void Subscription::Wait(std::function<void()> ready) {
  Hub::After after;
  {
    std::lock_guard lock(hub_->mu_);
    ready_ = std::move(ready);
    hub_->wakeWhenDueLocked(*this, hub_->options_.clock->Now(), after);
  }
  after.Run(*hub_);
}

std::string Subscription::Take(bool& ended) {
  std::lock_guard lock(hub_->mu_);
  std::string out = std::exchange(pending_, {});
  auto& ring = hub_->ring_;
  if (!ended_ && !ring.empty() && next_ >= ring.front().id && next_ < hub_->next_id_) {
    size_t i = next_ - ring.front().id;
    for (; i < ring.size() && out.size() < hub_->options_.max_take_bytes; ++i) {
      out += ring[i].text;
      next_ = ring[i].id + 1;
    }
    // Cut short: the rest is ready at once, so that a burst is never held to a piece per interval.
    taken_at_ = i < ring.size() ? base::Clock::time_point{} : hub_->options_.clock->Now();
  }
  if (std::exchange(keepalive_, false) && out.empty()) out = kKeepalive;
  ended = ended_;
  return out;
}

void Subscription::Close() {
  std::function<void()> ready;
  {
    std::lock_guard lock(hub_->mu_);
    ended_ = true;
    ready = std::exchange(ready_, nullptr);
    // Its place is free now, not when the last holder lets it go.
    hub_->subs_.erase(this);
  }
  if (ready) ready();
}

}  // namespace vusk::events
