#include "net/httpfactory/factory.h"

#include <algorithm>

#include "net/work/queue.h"
#include "pkg/base/ticker.h"
#include "pkg/base/uuid.h"

namespace vusk::httpfactory {

namespace {

class multiconnectInterface : public MulticonnectInterface {
 public:
  explicit multiconnectInterface(DialContextFunc f) : dialContext_(std::move(f)) {}
  MulticonnectDial DialContext(const transport::DialRequest& req) override { return dialContext_(req); }
  transport::DialFunc::Choose Chooser() override { return dialContext_.choose; }
  transport::DialFunc::Alive Liveness() override { return dialContext_.alive; }

 private:
  DialContextFunc dialContext_;
};

}  // namespace

std::shared_ptr<MulticonnectInterface> NewMulticonnectInterface(DialContextFunc dialContext) {
  return std::make_shared<multiconnectInterface>(std::move(dialContext));
}

WrappedConn::WrappedConn(std::unique_ptr<transport::Conn> conn, base::Context ctx, std::string ifaceID,
                         std::string key, std::shared_ptr<throttle::RateThrottler> throttler,
                         std::weak_ptr<Factory> factory)
    : Conn_(std::move(conn)),
      ctx_(std::move(ctx)),
      ifaceID_(std::move(ifaceID)),
      key_(std::move(key)),
      throttler_(std::move(throttler)),
      factory_(std::move(factory)) {}

void WrappedConn::AfterRead(size_t n) {
  readCounter_.fetch_add(static_cast<int64_t>(n), std::memory_order_relaxed);
  if (totals_) totals_->received.fetch_add(static_cast<int64_t>(n), std::memory_order_relaxed);
}

void WrappedConn::AfterWrite(size_t n) {
  writeCounter_.fetch_add(static_cast<int64_t>(n), std::memory_order_relaxed);
  if (totals_) totals_->sent.fetch_add(static_cast<int64_t>(n), std::memory_order_relaxed);
}

int64_t WrappedConn::GetAndResetByteCount() {
  return std::max(readCounter_.exchange(0, std::memory_order_relaxed),
                  writeCounter_.exchange(0, std::memory_order_relaxed));
}

void WrappedConn::Attach(const base::Context& ctx) {
  ctx_ = ctx;
  if (auto f = factory_.lock()) f->registerConn(this);
}

void WrappedConn::Detach() {
  if (auto f = factory_.lock()) f->unregisterConn(this, ifaceID_, key_);
}

void WrappedConn::SetTotals(std::shared_ptr<ByteTotals> totals) {
  if (totals_) totals_->open.fetch_sub(1, std::memory_order_relaxed);
  totals_ = std::move(totals);
  if (totals_) totals_->open.fetch_add(1, std::memory_order_relaxed);
}

void WrappedConn::Close(bool connected) {
  if (auto f = factory_.lock()) f->unregisterConn(this, ifaceID_, key_);
  // The transport closes each connection once.
  if (totals_) totals_->open.fetch_sub(1, std::memory_order_relaxed);
  Conn_->Close(connected);
}

Factory::Factory(std::shared_ptr<MulticonnectInterface> mpi, logging::LoggerPtr logger,
                 std::shared_ptr<throttle::Clock> clock)
    : mpi_(std::move(mpi)), logger_(std::move(logger)), clock_(std::move(clock)) {
  throttlers_[""] = throttle::NewRateThrottler(0, 0, logger_, clock_);
}

std::shared_ptr<Factory> New(std::shared_ptr<MulticonnectInterface> mpi, logging::LoggerPtr logger,
                             std::shared_ptr<throttle::Clock> clock) {
  return std::make_shared<Factory>(std::move(mpi), std::move(logger), std::move(clock));
}

std::shared_ptr<throttle::RateThrottler> Factory::ThrottlerLocked(const std::string& ifaceID) {
  auto& t = throttlers_[ifaceID];
  if (!t) t = throttle::NewRateThrottler(0, 0, logger_, clock_);
  return t;
}

transport::DialResult Factory::DialContext(const transport::DialRequest& req) {
  // The manager's lock comes before ours: dial first.
  auto dialled = mpi_->DialContext(req);
  if (dialled.err || !dialled.conn) return {nullptr, dialled.err};
  std::string key = base::NewUUID();
  std::lock_guard lk(Mutex_);
  auto conn = std::make_unique<WrappedConn>(std::move(dialled.conn), req.ctx, dialled.iface_id, key,
                                            ThrottlerLocked(dialled.iface_id), weak_from_this());
  auto& totals = ifaceTotals_[dialled.iface_id];
  if (!totals) totals = std::make_shared<ByteTotals>();
  conn->SetTotals(totals);
  ifaceFlows_[dialled.iface_id][key] = conn.get();
  return {std::move(conn), nullptr};
}

transport::DialFunc Factory::Dialer() {
  std::weak_ptr<Factory> weak = weak_from_this();
  transport::DialFunc out = [weak](const transport::DialRequest& req) -> transport::DialResult {
    auto f = weak.lock();
    if (!f) return {nullptr, base::NewFailure("connection factory is gone")};
    return f->DialContext(req);
  };
  out.choose = mpi_->Chooser();
  out.alive = mpi_->Liveness();
  return out;
}

void Factory::registerConn(WrappedConn* conn) {
  std::lock_guard lk(Mutex_);
  ifaceFlows_[conn->IfaceID()][conn->Key()] = conn;
}

void Factory::unregisterConn(WrappedConn* conn, const std::string& ifaceID, const std::string& key) {
  std::lock_guard lk(Mutex_);
  auto it = ifaceFlows_.find(ifaceID);
  if (it == ifaceFlows_.end() || it->second.erase(key) == 0) return;
  if (it->second.empty()) ifaceFlows_.erase(it);
  ifaceByteCounts_[ifaceID] += conn->GetAndResetByteCount();
}

std::map<std::string, int64_t> Factory::NetworkInterfaceFlowCount() {
  std::lock_guard lk(Mutex_);
  std::map<std::string, int64_t> out;
  for (const auto& [id, flows] : ifaceFlows_) out[id] = static_cast<int64_t>(flows.size());
  return out;
}

std::map<std::string, Factory::Carried> Factory::BytesCarried() {
  std::lock_guard lk(Mutex_);
  std::map<std::string, Carried> out;
  for (const auto& [id, t] : ifaceTotals_) {
    out[id] = {t->received.load(std::memory_order_relaxed), t->sent.load(std::memory_order_relaxed),
               t->open.load(std::memory_order_relaxed)};
  }
  return out;
}

std::map<std::string, double> Factory::Rates() {
  std::lock_guard lk(Mutex_);
  return ratesCache_;
}

void Factory::PeriodicallyCalculateRates(const base::Context& ctx, base::Duration interval) {
  base::Ticker ticker(interval, clock_);
  auto prev = clock_->Now();
  while (ticker.Wait(ctx)) {
    auto now = clock_->Now();
    auto elapsed = now - prev;
    prev = now;
    if (elapsed <= base::Duration(0)) continue;
    calculateRates(elapsed);
  }
  ticker.Stop();
}

void Factory::calculateRates(base::Duration elapsed) {
  std::lock_guard lk(Mutex_);
  if (ifaceFlows_.empty()) {
    ratesCache_.clear();
    return;
  }
  double seconds = std::chrono::duration<double>(elapsed).count();
  std::map<std::string, bool> active;
  for (const auto& [id, flows] : ifaceFlows_) {
    int64_t total = 0;
    if (auto it = ifaceByteCounts_.find(id); it != ifaceByteCounts_.end()) {
      total = it->second;
      ifaceByteCounts_.erase(it);
    }
    for (const auto& [key, conn] : flows) total += conn->GetAndResetByteCount();
    if (total > 0) active[id] = true;
    double rate = static_cast<double>(total) * 8 / seconds;
    auto cached = ratesCache_.find(id);
    ratesCache_[id] = cached != ratesCache_.end() ? 0.2 * rate + 0.8 * cached->second : rate;
  }
  for (auto& [id, rate] : ratesCache_) {
    if (!active.count(id)) rate = 0;
  }
}

void Factory::SetMaxDownloadRate(const std::string& ifaceID, double bitsPerSecond) {
  SetMaxDownloadRates({{ifaceID, bitsPerSecond}});
}

void Factory::SetMaxUploadRate(const std::string& ifaceID, double bitsPerSecond) {
  SetMaxUploadRates({{ifaceID, bitsPerSecond}});
}

void Factory::SetMaxDownloadRates(const std::map<std::string, double>& rates) {
  std::lock_guard lk(Mutex_);
  for (const auto& [id, bps] : rates) {
    auto it = throttlers_.find(id);
    if (it == throttlers_.end()) {
      throttlers_[id] = throttle::NewRateThrottler(bps, 0, logger_, clock_);
    } else {
      it->second->SetMaxReadRate(bps);
    }
  }
}

void Factory::SetMaxUploadRates(const std::map<std::string, double>& rates) {
  std::lock_guard lk(Mutex_);
  for (const auto& [id, bps] : rates) {
    auto it = throttlers_.find(id);
    if (it == throttlers_.end()) {
      throttlers_[id] = throttle::NewRateThrottler(0, bps, logger_, clock_);
    } else {
      it->second->SetMaxWriteRate(bps);
    }
  }
}

double Factory::MaxDownloadRate(const std::string& ifaceID) {
  std::lock_guard lk(Mutex_);
  auto it = throttlers_.find(ifaceID);
  return it == throttlers_.end() ? 0 : it->second->MaxReadRate();
}

double Factory::MaxUploadRate(const std::string& ifaceID) {
  std::lock_guard lk(Mutex_);
  auto it = throttlers_.find(ifaceID);
  return it == throttlers_.end() ? 0 : it->second->MaxWriteRate();
}

}  // namespace vusk::httpfactory
