#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/httpfactory/factory.h"
#include "net/multiconnect/helpers/dialer.h"
#include "net/multiconnect/mpiface/manager.h"
#include "net/transport/client.h"
#include "net/transport/conn.h"
#include "pkg/base/context.h"
#include "pkg/base/oneshot.h"
#include "pkg/base/result.h"
#include "pkg/base/time_source.h"
#include "pkg/logging/logger.h"

namespace vusk::multiconnect {

// Uploads go out, downloads come in; each has its own weights and history.
enum class direction { outgoing = 0, incoming = 1 };

// One usable interface.
struct MPInterface {
  mpiface::Interface Iface;
  std::string IP;
  helpers::Dialer Dialer;
  int64_t OutgoingWeight = 0;
  int64_t IncomingWeight = 0;
};

// What a connection factory tells of its connections.
class NetworkInterfaceStatus {
 public:
  virtual ~NetworkInterfaceStatus() = default;
  virtual std::map<std::string, int64_t> NetworkInterfaceFlowCount() = 0;
  virtual std::map<std::string, double> Rates() = 0;
};

// A factory seen as a status source.
std::shared_ptr<NetworkInterfaceStatus> StatusOf(std::shared_ptr<httpfactory::Factory> factory);

struct DialOutcome {
  std::unique_ptr<transport::Conn> conn;
  std::optional<MPInterface> iface;  // absent: the default route
  base::FailurePtr err;
};

// A calibration test: moves test data once through the client; (bytes moved, failure).
using CalibrationTest = std::function<base::Result<int64_t>(const transport::Client& client)>;

struct Options {
  std::shared_ptr<mpiface::Manager> ifaces;  // null: one made from `iface`
  mpiface::Options iface;                    // the system and probe endpoints of the scans
  base::TimeSourcePtr clock;                 // of the loop and the weights' age; null: the machine's
  base::Duration calibration_window = std::chrono::seconds(5);
  int calibration_flows = 8;
  int64_t calibration_bytes = 5 * 1024 * 1024;
};

// Spreads chunk connections over the usable interfaces by weight.
class Manager {
 public:
  Manager(bool multiconnectEnabled, std::map<std::string, bool> enabledDialers, logging::LoggerPtr logger,
          Options opts = {});

  void SetOutgoingStatusInterface(std::shared_ptr<NetworkInterfaceStatus> s);
  void SetIncomingStatusInterface(std::shared_ptr<NetworkInterfaceStatus> s);

  bool MulticonnectEnabled();
  void SetMulticonnectEnabled(bool enabled);
  std::map<std::string, MPInterface> Interfaces();
  std::map<std::string, bool> EnabledDialers();
  // Applies the switches; answers the entries that changed.
  std::map<std::string, bool> SetEnabledDialers(const std::map<std::string, bool>& enabled);

  DialOutcome DialOutgoing(const transport::DialRequest& req) { return dial(direction::outgoing, req); }
  DialOutcome DialIncoming(const transport::DialRequest& req) { return dial(direction::incoming, req); }
  // Whether a lane chosen for the factories' transports still names a usable interface.
  bool LaneAlive(const std::string& lane);
  // The two dials in the shape the connection factories take, with the choice of lanes: a
  // request is given its interface before its transport looks for a kept connection.
  httpfactory::DialContextFunc OutgoingDialContext();
  httpfactory::DialContextFunc IncomingDialContext();

  // Scans every monitorNetworkInterfaceInterval and updates the weights every
  // updateRatiosInterval until ctx ends.
  void Start(const base::Context& ctx, base::Duration monitorNetworkInterfaceInterval,
             base::Duration updateRatiosInterval);
  // Blocks until the first scan is done or ctx ends; false then.
  bool WaitForInitialScan(const base::Context& ctx);

  std::map<std::string, int64_t> GetOutgoingRatios();
  std::map<std::string, int64_t> GetIncomingRatios();
  void SetOutgoingRatios(const std::map<std::string, int64_t>& weights);
  void SetIncomingRatios(const std::map<std::string, int64_t>& weights);

  bool RequiresOutgoingCalibration();
  bool RequiresIncomingCalibration();
  base::Result<bool> CalibrateOutgoingInterfaceRatios(const base::Context& ctx, const std::string& method,
                                                      const std::string& url,
                                                      const std::map<std::string, std::string>& headers);
  base::Result<bool> CalibrateIncomingInterfaceRatios(const base::Context& ctx, const std::string& url);

  // One scan with the interface-event handlers.
  void scanNetworkInterfaces(const base::Context& ctx);
  // One weight update: the sources' rates folded into the smoothed maps, weights from those.
  void updateRatios(std::map<std::string, double>& incoming, std::map<std::string, double>& outgoing);
  std::pair<std::map<std::string, int64_t>, bool> shouldUpdateRatios(
      const std::map<std::string, double>& smoothed);

  struct Selection {
    const helpers::Dialer* dialer = nullptr;
    std::optional<MPInterface> iface;
    base::FailurePtr err;
  };
  // Under the manager's lock.
  Selection selectDialer(direction dir, int64_t chunkIndex, int64_t queuedChunks);
  base::Result<MPInterface> roundRobinDialerSelection(direction dir,
                                                      const std::vector<const MPInterface*>& candidates);
  void roundRobinClearHistory(direction dir);
  std::map<std::string, int64_t> roundRobinHistory(direction dir);

  base::Result<std::map<std::string, int64_t>> calibrate(const base::Context& window,
                                                         const CalibrationTest& test);

 private:
  DialOutcome dial(direction dir, const transport::DialRequest& req);
  std::string choose(direction dir, const transport::DialRequest& req);
  const MPInterface* laneLocked(const std::string& lane) const;
  void onConnect(const mpiface::IfaceInfo& info);
  void onUpdate(const mpiface::IfaceInfo& info);
  void onDisconnect(const mpiface::IfaceInfo& info);
  void setOutgoingRatios(const std::map<std::string, int64_t>& weights);
  void setIncomingRatios(const std::map<std::string, int64_t>& weights);
  void setRatiosLocked(direction dir, const std::map<std::string, int64_t>& weights);
  bool requiresCalibrationLocked(direction dir);
  // A test made for the calibration window, which it closes when it returns.
  using TestMaker = std::function<CalibrationTest(const base::Context& window, base::CancelFunc cancel)>;
  base::Result<bool> calibrateDirection(direction dir, const base::Context& ctx, const TestMaker& makeTest);
  struct InterfaceMeasure {
    int64_t bytes = 0;
    base::Duration duration{0};  // of the longest flow
    base::FailurePtr err;
  };
  InterfaceMeasure calibrateInterface(const base::Context& window, const MPInterface& iface,
                                      const CalibrationTest& test);
  base::Clock::time_point Now() const { return clock_->Now(); }

  Options opts_;
  base::TimeSourcePtr clock_;
  std::mutex Mutex_;
  bool multiconnectEnabled_;
  std::shared_ptr<NetworkInterfaceStatus> outgoingStatusInterface_;
  std::shared_ptr<NetworkInterfaceStatus> incomingStatusInterface_;
  std::shared_ptr<mpiface::Manager> ifaceManager_;
  helpers::Dialer defaultDialer_;
  std::map<std::string, bool> enabledDialers_;
  std::mutex outgoingRRLock_;
  std::mutex incomingRRLock_;
  std::map<std::string, int64_t> outgoingRRHistory_;
  std::map<std::string, int64_t> incomingRRHistory_;
  std::map<std::string, MPInterface> ifaces_;
  bool shouldCalibrateOutgoing_ = true;
  bool shouldCalibrateIncoming_ = true;
  base::Clock::time_point lastOutgoingCalibration_{};
  base::Clock::time_point lastIncomingCalibration_{};
  base::OneShot<bool> initialScan_;
  logging::LoggerPtr logger_;
};

std::shared_ptr<Manager> NewManager(bool multiconnectEnabled, std::map<std::string, bool> enabledDialers,
                                    logging::LoggerPtr logger, Options opts = {});

// Weights from rates: the slowest positive rate is 1, the others their multiple of it, scaled by
// the factor of 1..5 that rounds best.
std::map<std::string, int64_t> ConvertRatesToRatioMap(const std::map<std::string, double>& rates);

// Folds new rates into the smoothed ones (0.3 new, 0.7 old); ids missing from input go.
void updateRateAvgs(std::map<std::string, double>& smoothed, const std::map<std::string, double>& input);

// The chunk values a request carries, or -1, -1 and no callback.
struct ChunkCtxVars {
  int64_t chunkIndex = -1;
  int64_t queuedChunks = -1;
  std::function<void(const std::string&)> callback;
};
ChunkCtxVars parseChunkCtxVars(const transport::DialRequest& req);

}  // namespace vusk::multiconnect
