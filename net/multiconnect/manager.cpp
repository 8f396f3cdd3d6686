/*
 * Keeps the table of usable interfaces, weighs them by measured transfer rate for each direction,
 * and opens connections through the one picked for a request. Start runs the upkeep: scans edit
 * the table through onConnect, onUpdate and onDisconnect, and weight updates smooth the status
 * sources' rates and turn them into small integers. Requests arrive through the dial contexts,
 * where choose names a lane and dial later resolves it, or selects an interface itself when the
 * request has no lane. Mutex_ guards the table, weights, switches and calibration flags; sockets
 * are opened and chunk callbacks run after it is released.
 */
#include "net/multiconnect/manager.h"

#include <sys/socket.h>

#include <algorithm>
#include <cmath>

namespace vusk::multiconnect {

namespace {

// Forwards to a factory and shares its ownership, so the factory lives at least as long as this
// status source.
class FactoryStatus : public NetworkInterfaceStatus {
 public:
  explicit FactoryStatus(std::shared_ptr<httpfactory::Factory> f) : f_(std::move(f)) {}
  std::map<std::string, int64_t> NetworkInterfaceFlowCount() override {
    return f_->NetworkInterfaceFlowCount();
  }
  std::map<std::string, double> Rates() override { return f_->Rates(); }

 private:
  std::shared_ptr<httpfactory::Factory> f_;
};

// A connection through a chosen interface: one that never reaches its peer makes the next scan
// prove the interface's address again.
class IfaceConn : public transport::Conn {
 public:
  IfaceConn(std::unique_ptr<transport::Conn> conn, std::shared_ptr<mpiface::Manager> ifaces, std::string id)
      : conn_(std::move(conn)), ifaces_(std::move(ifaces)), id_(std::move(id)) {}
  int Fd() const override { return conn_->Fd(); }
  void Close(bool connected) override {
    // Reported before the inner connection closes. A connection that did reach its peer leaves the
    // interface's proven address alone.
    if (!connected) ifaces_->InvalidateIfaceIP(id_);
    conn_->Close(connected);
  }

 private:
  std::unique_ptr<transport::Conn> conn_;
  std::shared_ptr<mpiface::Manager> ifaces_;
  std::string id_;
};

}  // namespace

std::shared_ptr<NetworkInterfaceStatus> StatusOf(std::shared_ptr<httpfactory::Factory> factory) {
  return std::make_shared<FactoryStatus>(std::move(factory));
}

// The class declares opts_ ahead of clock_ and ifaceManager_, so it is initialized before they
// read it. Moving it below them would make them read an unbuilt object.
Manager::Manager(bool multiconnectEnabled, std::map<std::string, bool> enabledDialers,
                 logging::LoggerPtr logger, Options opts)
    : opts_(std::move(opts)),
      clock_(opts_.clock ? opts_.clock : base::SystemTimeSource()),
      multiconnectEnabled_(multiconnectEnabled),
      ifaceManager_(opts_.ifaces ? opts_.ifaces : std::make_shared<mpiface::Manager>(opts_.iface)),
      enabledDialers_(std::move(enabledDialers)),
      logger_(std::move(logger)) {}

std::shared_ptr<Manager> NewManager(bool multiconnectEnabled, std::map<std::string, bool> enabledDialers,
                                    logging::LoggerPtr logger, Options opts) {
  return std::make_shared<Manager>(multiconnectEnabled, std::move(enabledDialers), std::move(logger),
                                   std::move(opts));
}

void Manager::SetOutgoingStatusInterface(std::shared_ptr<NetworkInterfaceStatus> s) {
  std::lock_guard lk(Mutex_);
  outgoingStatusInterface_ = std::move(s);
}

void Manager::SetIncomingStatusInterface(std::shared_ptr<NetworkInterfaceStatus> s) {
  std::lock_guard lk(Mutex_);
  incomingStatusInterface_ = std::move(s);
}

bool Manager::MulticonnectEnabled() {
  std::lock_guard lk(Mutex_);
  return multiconnectEnabled_;
}

void Manager::SetMulticonnectEnabled(bool enabled) {
  std::lock_guard lk(Mutex_);
  multiconnectEnabled_ = enabled;
}

// Answers a copy, so the caller can walk it without the lock while scans change the table.
std::map<std::string, MPInterface> Manager::Interfaces() {
  std::lock_guard lk(Mutex_);
  return ifaces_;
}

std::map<std::string, bool> Manager::EnabledDialers() {
  std::lock_guard lk(Mutex_);
  return enabledDialers_;
}

// An id without an entry counts as off: switching it off changes nothing, and switching it on is
// recorded as a change.
std::map<std::string, bool> Manager::SetEnabledDialers(const std::map<std::string, bool>& enabled) {
  std::lock_guard lk(Mutex_);
  std::map<std::string, bool> changed;
  for (const auto& [id, on] : enabled) {
    auto it = enabledDialers_.find(id);
    bool current = it != enabledDialers_.end() && it->second;
    if (current == on) continue;
    enabledDialers_[id] = on;
    changed[id] = on;
    // A switched-off interface loses its weights at once instead of keeping them until the next
    // update. One switched on keeps the weights it has, and the calibration flags below ask for
    // new ones.
    if (!on) {
      if (auto iface = ifaces_.find(id); iface != ifaces_.end()) {
        iface->second.OutgoingWeight = 0;
        iface->second.IncomingWeight = 0;
      }
    }
  }
  if (!changed.empty()) {
    shouldCalibrateOutgoing_ = true;
    shouldCalibrateIncoming_ = true;
  }
  return changed;
}

// A new interface starts with weight 0 in both directions, and both calibration flags are raised
// so that it can be measured.
void Manager::onConnect(const mpiface::IfaceInfo& info) {
  std::lock_guard lk(Mutex_);
  std::string id = mpiface::InterfaceID(info.Iface);
  ifaces_[id] = MPInterface{info.Iface, info.Addr, helpers::CreateDialer(info.Addr, info.Iface.name), 0, 0};
  shouldCalibrateOutgoing_ = true;
  shouldCalibrateIncoming_ = true;
}

void Manager::onUpdate(const mpiface::IfaceInfo& info) {
  std::lock_guard lk(Mutex_);
  std::string id = mpiface::InterfaceID(info.Iface);
  auto it = ifaces_.find(id);
  if (it == ifaces_.end()) {
    logger_->Warningf("onUpdate called for nonexistent iface {}", id);
    return;
  }
  // The dialer is bound to the old address and has to be rebuilt with the new one. The weights
  // stay as they were until new ones are set.
  it->second.Iface = info.Iface;
  it->second.IP = info.Addr;
  it->second.Dialer = helpers::CreateDialer(info.Addr, info.Iface.name);
  shouldCalibrateOutgoing_ = true;
  shouldCalibrateIncoming_ = true;
}

// Erasing the entry also ends its lanes, since laneLocked no longer finds the id.
void Manager::onDisconnect(const mpiface::IfaceInfo& info) {
  std::lock_guard lk(Mutex_);
  ifaces_.erase(mpiface::InterfaceID(info.Iface));
  shouldCalibrateOutgoing_ = true;
  shouldCalibrateIncoming_ = true;
}

// The handlers lock Mutex_, which is not recursive, so the caller must not hold it. A failed scan
// is logged and the table keeps whatever the handlers have done so far.
void Manager::scanNetworkInterfaces(const base::Context& ctx) {
  auto err = ifaceManager_->UpdateNetworkInterfaces(
      ctx, [this](const mpiface::IfaceInfo& i) { onConnect(i); },
      [this](const mpiface::IfaceInfo& i) { onUpdate(i); },
      [this](const mpiface::IfaceInfo& i) { onDisconnect(i); });
  if (err) logger_->Warningf("failed to monitor network ifaces: {}", err);
}

bool Manager::WaitForInitialScan(const base::Context& ctx) { return initialScan_.Wait(ctx).has_value(); }

// Runs on the calling thread until ctx ends. Both intervals must be positive, because the catch-up
// loops add them until the next due time lies past now. The smoothed rates are local to this call,
// so they start empty with each Start.
void Manager::Start(const base::Context& ctx, base::Duration monitorNetworkInterfaceInterval,
                    base::Duration updateRatiosInterval) {
  std::map<std::string, double> incoming;
  std::map<std::string, double> outgoing;
  auto now = Now();
  auto next_scan = now + monitorNetworkInterfaceInterval;
  auto next_ratios = now + updateRatiosInterval;
  scanNetworkInterfaces(ctx);
  // Set even when the first scan failed, so waiters learn that the scan is over, not that
  // interfaces were found.
  initialScan_.Set(true);
  // One task for both: a scan and a weight update never overlap, and ticks missed while one
  // runs are dropped.
  for (;;) {
    auto next = std::min(next_scan, next_ratios);
    if (!clock_->SleepUntil(ctx, next) || ctx.Done()) return;
    now = Now();
    // With a 10 s interval, a scan due at 10 and a wake-up at 35, one scan runs and the due time
    // steps through 20 and 30 to 40.
    if (now >= next_scan) {
      scanNetworkInterfaces(ctx);
      while (next_scan <= now) next_scan += monitorNetworkInterfaceInterval;
    }
    // The time is read again because the scan may have taken long enough for the weight update to
    // fall due.
    now = Now();
    if (now >= next_ratios) {
      updateRatios(incoming, outgoing);
      while (next_ratios <= now) next_ratios += updateRatiosInterval;
    }
  }
}

// An id seen for the first time takes its rate unchanged; after that, an old average of 10 and a
// new rate of 20 give 0.3 * 20 + 0.7 * 10 = 13.
void updateRateAvgs(std::map<std::string, double>& smoothed, const std::map<std::string, double>& input) {
  for (const auto& [id, rate] : input) {
    auto it = smoothed.find(id);
    smoothed[id] = it != smoothed.end() ? 0.3 * rate + 0.7 * it->second : rate;
  }
  // Without this, an id that is no longer reported would keep its last average and go on shaping
  // the weights.
  std::erase_if(smoothed, [&](const auto& e) { return input.count(e.first) == 0; });
}

void Manager::updateRatios(std::map<std::string, double>& incoming, std::map<std::string, double>& outgoing) {
  // The sources are read without our lock: a factory's lock comes after ours.
  std::shared_ptr<NetworkInterfaceStatus> in, out;
  {
    std::lock_guard lk(Mutex_);
    in = incomingStatusInterface_;
    out = outgoingStatusInterface_;
  }
  // A source that is not set leaves its averages untouched.
  if (in) updateRateAvgs(incoming, in->Rates());
  if (out) updateRateAvgs(outgoing, out->Rates());
  // The table may have changed while the rates were read, so the weights are worked out against
  // the interfaces present now, under the same lock that stores them.
  std::lock_guard lk(Mutex_);
  if (auto [weights, yes] = shouldUpdateRatios(incoming); yes) setIncomingRatios(weights);
  if (auto [weights, yes] = shouldUpdateRatios(outgoing); yes) setOutgoingRatios(weights);
}

// Needs Mutex_ held. Weights are relative to one another, so a single interface without a smoothed
// rate cancels the whole update; rates of ids not in the table are left out.
std::pair<std::map<std::string, int64_t>, bool> Manager::shouldUpdateRatios(
    const std::map<std::string, double>& smoothed) {
  std::map<std::string, double> usable;
  for (const auto& [id, iface] : ifaces_) {
    auto it = smoothed.find(id);
    if (it == smoothed.end()) return {{}, false};
    usable[id] = it->second;
  }
  return {ConvertRatesToRatioMap(usable), true};
}

// Needs Mutex_ held. An interface missing from weights keeps its old value, and ids not in the
// table are ignored. The time recorded is that of this direction alone.
void Manager::setRatiosLocked(direction dir, const std::map<std::string, int64_t>& weights) {
  for (auto& [id, iface] : ifaces_) {
    auto it = weights.find(id);
    if (it == weights.end()) continue;
    (dir == direction::outgoing ? iface.OutgoingWeight : iface.IncomingWeight) = it->second;
  }
  (dir == direction::outgoing ? lastOutgoingCalibration_ : lastIncomingCalibration_) = Now();
}

void Manager::setOutgoingRatios(const std::map<std::string, int64_t>& weights) {
  setRatiosLocked(direction::outgoing, weights);
}

void Manager::setIncomingRatios(const std::map<std::string, int64_t>& weights) {
  setRatiosLocked(direction::incoming, weights);
}

// Takes the lock for outside callers; updateRatios already holds it and calls the lower-case form,
// since locking twice would deadlock.
void Manager::SetOutgoingRatios(const std::map<std::string, int64_t>& weights) {
  std::lock_guard lk(Mutex_);
  setOutgoingRatios(weights);
}

void Manager::SetIncomingRatios(const std::map<std::string, int64_t>& weights) {
  std::lock_guard lk(Mutex_);
  setIncomingRatios(weights);
}

std::map<std::string, int64_t> Manager::GetOutgoingRatios() {
  std::lock_guard lk(Mutex_);
  std::map<std::string, int64_t> out;
  for (const auto& [id, iface] : ifaces_) out[id] = iface.OutgoingWeight;
  return out;
}

std::map<std::string, int64_t> Manager::GetIncomingRatios() {
  std::lock_guard lk(Mutex_);
  std::map<std::string, int64_t> out;
  for (const auto& [id, iface] : ifaces_) out[id] = iface.IncomingWeight;
  return out;
}

std::map<std::string, int64_t> ConvertRatesToRatioMap(const std::map<std::string, double>& rates) {
  std::map<std::string, int64_t> out;
  if (rates.empty()) return out;
  const std::string* slowest = nullptr;
  double slowestRate = 0;
  for (const auto& [id, rate] : rates) {
    if (rate <= 0) continue;
    if (slowest == nullptr || slowest->empty() || rate < slowestRate) {
      slowest = &id;
      slowestRate = rate;
    }
  }
  // With no positive rate there is nothing to divide by, so every id gets 0.
  if (slowest == nullptr) {
    for (const auto& [id, rate] : rates) out[id] = 0;
    return out;
  }
  std::map<std::string, double> normal;
  for (const auto& [id, rate] : rates) {
    if (rate <= 0) {
      normal[id] = 0;
    } else if (id == *slowest) {
      normal[id] = 1;
    } else {
      normal[id] = rate / slowestRate;
    }
  }
  double bestErr = 99999999;
  int best = 1;
  for (int n = 1; n <= 5; ++n) {
    double err = 0;
    // Truncating after adding 0.5 rounds to the nearest whole number, since the values here are
    // never negative. The sum is the total distance from whole weights at this factor.
    for (const auto& [id, r] : normal) err += std::fabs(r * n - std::trunc(r * n + 0.5));
    // The strict comparison keeps the smallest factor on a tie, and so the smallest weights.
    if (err < bestErr) {
      bestErr = err;
      best = n;
    }
  }
  // A positive rate has a multiple of at least 1, so rounding never turns it into 0.
  for (const auto& [id, r] : normal) out[id] = r == 0 ? 0 : static_cast<int64_t>(std::trunc(r * best + 0.5));
  return out;
}

namespace {

// A lane names the interface and the address it had when chosen: connections bound to an address
// the interface no longer has are never reused.
std::string LaneOf(const MPInterface& i) { return mpiface::InterfaceID(i.Iface) + "@" + i.IP; }

}  // namespace

// The interface is settled under the lock and copied into sel, so the dial afterwards works on a
// snapshot that a scan cannot change. A lane that names an interface is binding: if it is gone the
// dial fails instead of taking another route, whereas a selection error falls back to the default
// dialer.
DialOutcome Manager::dial(direction dir, const transport::DialRequest& req) {
  auto vars = parseChunkCtxVars(req);
  Selection sel;
  {
    std::lock_guard lk(Mutex_);
    // The proven addresses are IPv4: a bound interface cannot take an IPv6 peer, and curl moves
    // on to the host's IPv4 addresses when this one is refused. No interface is chosen for it.
    if (req.family != AF_INET && multiconnectEnabled_ && !ifaces_.empty()) {
      return {nullptr, std::nullopt, helpers::ErrNoSuitableAddress()};
    }
    if (req.lane) {
      // Chosen already (see choose): the callback was told then.
      vars.callback = nullptr;
      // An empty lane means that choose settled on the default route; sel stays empty and the
      // default dialer is used below.
      if (!req.lane->empty()) {
        const MPInterface* on = laneLocked(*req.lane);
        if (on == nullptr) {
          return {nullptr, std::nullopt,
                  base::NewFailure("dial " + req.network + " " + req.address + ": network interface " +
                                   *req.lane + " is gone")};
        }
        sel.iface = *on;
      }
    } else {
      sel = selectDialer(dir, vars.chunkIndex, vars.queuedChunks);
    }
  }
  if (sel.err) {
    if (dir == direction::outgoing) {
      logger_->Warningf("error selecting outgoing dialer, using default: {}", sel.err);
    } else {
      logger_->Warningf("error selecting incoming dialer, using default: {}", sel.err);
    }
  }
  // The outcome carries no interface here, which tells the caller that the default route was used.
  if (sel.err || !sel.iface) {
    auto res = defaultDialer_.Dial(req);
    return {std::move(res.conn), std::nullopt, res.err};
  }
  std::string id = mpiface::InterfaceID(sel.iface->Iface);
  auto res = sel.iface->Dialer.Dial(req);
  DialOutcome out;
  if (res.err) {
    // No connection exists yet to report this failure, so it is done here; once a socket is open,
    // IfaceConn reports a failed connect when it is closed.
    ifaceManager_->InvalidateIfaceIP(id);
    out.err = res.err;
  } else {
    out.conn = std::make_unique<IfaceConn>(std::move(res.conn), ifaceManager_, id);
  }
  if (vars.callback) vars.callback(id);
  // Set after a failed dial too, so the caller can tell which interface refused.
  out.iface = std::move(sel.iface);
  return out;
}

// Picks the interface before any socket exists and answers its lane, or an empty string for the
// default route. The callback is told here because dial clears it for a request that already has a
// lane.
std::string Manager::choose(direction dir, const transport::DialRequest& req) {
  auto vars = parseChunkCtxVars(req);
  Selection sel;
  {
    std::lock_guard lk(Mutex_);
    sel = selectDialer(dir, vars.chunkIndex, vars.queuedChunks);
  }
  if (sel.err) {
    logger_->Warningf("error selecting {} dialer, using default: {}",
                      dir == direction::outgoing ? "outgoing" : "incoming", sel.err);
    return "";
  }
  if (!sel.iface) return "";
  if (vars.callback) vars.callback(mpiface::InterfaceID(sel.iface->Iface));
  return LaneOf(*sel.iface);
}

// Needs Mutex_ held, and the pointer is good only while it stays held. The last '@' splits the
// lane, so an id may contain one itself. Comparing the rebuilt lane also checks the address: after
// onUpdate stores a new one, the old lane no longer matches.
const MPInterface* Manager::laneLocked(const std::string& lane) const {
  auto it = ifaces_.find(lane.substr(0, lane.rfind('@')));
  return it != ifaces_.end() && LaneOf(it->second) == lane ? &it->second : nullptr;
}

bool Manager::LaneAlive(const std::string& lane) {
  // The default route does not depend on the table, so its lane is always alive.
  if (lane.empty()) return true;
  std::lock_guard lk(Mutex_);
  return laneLocked(lane) != nullptr;
}

// The function and its two hooks capture a plain this pointer, so the manager must outlive every
// copy of the result. An empty interface id in the answer stands for the default route.
httpfactory::DialContextFunc Manager::OutgoingDialContext() {
  httpfactory::DialContextFunc f =
      [this](const transport::DialRequest& req) -> httpfactory::MulticonnectDial {
    auto d = DialOutgoing(req);
    return {std::move(d.conn), d.iface ? mpiface::InterfaceID(d.iface->Iface) : "", d.err};
  };
  f.choose = [this](const transport::DialRequest& req) { return choose(direction::outgoing, req); };
  f.alive = [this](const std::string& lane) { return LaneAlive(lane); };
  return f;
}

// Same shape and lifetime rule as the outgoing one, but selection uses the incoming direction; the
// lane check is shared because a lane carries no direction.
httpfactory::DialContextFunc Manager::IncomingDialContext() {
  httpfactory::DialContextFunc f =
      [this](const transport::DialRequest& req) -> httpfactory::MulticonnectDial {
    auto d = DialIncoming(req);
    return {std::move(d.conn), d.iface ? mpiface::InterfaceID(d.iface->Iface) : "", d.err};
  };
  f.choose = [this](const transport::DialRequest& req) { return choose(direction::incoming, req); };
  f.alive = [this](const std::string& lane) { return LaneAlive(lane); };
  return f;
}

}  // namespace vusk::multiconnect
