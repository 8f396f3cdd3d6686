#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "net/throttle/clock.h"
#include "net/throttle/rate_throttler.h"
#include "net/transport/conn.h"
#include "pkg/base/context.h"
#include "pkg/logging/logger.h"

namespace vusk::httpfactory {

// A dial through the multi-interface manager: the connection and the hardware-address id of the
// interface it took, empty for the default route.
struct MulticonnectDial {
  std::unique_ptr<transport::Conn> conn;
  std::string iface_id;
  base::FailurePtr err;
};

class MulticonnectInterface {
 public:
  virtual ~MulticonnectInterface() = default;
  virtual MulticonnectDial DialContext(const transport::DialRequest& req) = 0;
  // The interface a request is to run on ("" for the default route); DialContext then dials on
  // it when the request carries it as its lane. Null: no choice before the dial.
  virtual transport::DialFunc::Choose Chooser() { return nullptr; }
  // Whether the connections of a lane may still be reused. Null: always.
  virtual transport::DialFunc::Alive Liveness() { return nullptr; }
};

// A manager's dial with, when it chooses interfaces before dialling, its choice and liveness.
struct DialContextFunc {
  using Dial = std::function<MulticonnectDial(const transport::DialRequest&)>;

  DialContextFunc() = default;
  template <typename F, typename = std::enable_if_t<
                            std::is_invocable_r_v<MulticonnectDial, F&, const transport::DialRequest&> &&
                            !std::is_same_v<std::decay_t<F>, DialContextFunc>>>
  DialContextFunc(F f) : dial(std::move(f)) {}  // NOLINT(google-explicit-constructor)

  MulticonnectDial operator()(const transport::DialRequest& req) const { return dial(req); }

  Dial dial;
  transport::DialFunc::Choose choose;
  transport::DialFunc::Alive alive;
};
std::shared_ptr<MulticonnectInterface> NewMulticonnectInterface(DialContextFunc dialContext);

class Factory;

// Bytes one interface has carried since the factory was made (never reset), and its connections
// open now.
struct ByteTotals {
  std::atomic<int64_t> received = 0;
  std::atomic<int64_t> sent = 0;
  std::atomic<int64_t> open = 0;
};

// One open connection of a factory: its body bytes pass the interface's throttler and are
// counted.
class WrappedConn : public transport::Conn {
 public:
  WrappedConn(std::unique_ptr<transport::Conn> conn, base::Context ctx, std::string ifaceID, std::string key,
              std::shared_ptr<throttle::RateThrottler> throttler, std::weak_ptr<Factory> factory);

  int Fd() const override { return Conn_->Fd(); }
  void BeforeRead(size_t n) override { throttler_->RequestRead(ctx_, n); }
  void AfterRead(size_t n) override;
  void BeforeWrite(size_t n) override { throttler_->RequestWrite(ctx_, n); }
  void AfterWrite(size_t n) override;
  // A kept connection is filed as a flow only while it carries an exchange.
  void Attach(const base::Context& ctx) override;
  void Detach() override;
  void Close(bool connected) override;

  // The larger of the two counts since the last call; both start again from 0.
  int64_t GetAndResetByteCount();
  const std::string& IfaceID() const { return ifaceID_; }
  const std::string& Key() const { return key_; }
  // Where the connection's bytes are also added for good and where it counts as open until its
  // close; none: only the measurement counts.
  void SetTotals(std::shared_ptr<ByteTotals> totals);

 private:
  std::unique_ptr<transport::Conn> Conn_;
  base::Context ctx_;
  std::string ifaceID_;
  std::string key_;
  std::shared_ptr<throttle::RateThrottler> throttler_;
  std::weak_ptr<Factory> factory_;
  // Counted on every 16 KiB piece of a transfer, read once a measurement: no lock.
  std::atomic<int64_t> readCounter_ = 0;
  std::atomic<int64_t> writeCounter_ = 0;
  std::shared_ptr<ByteTotals> totals_;
};

// Dials the connections of one direction through the multi-interface manager, limits each
// interface's rate and measures it. Rates and limits are in bits per second; a limit of 0 is
// none. The empty interface id is the default route.
class Factory : public std::enable_shared_from_this<Factory> {
 public:
  Factory(std::shared_ptr<MulticonnectInterface> mpi, logging::LoggerPtr logger,
          std::shared_ptr<throttle::Clock> clock);

  transport::DialResult DialContext(const transport::DialRequest& req);
  // DialContext as the transports take it, with the manager's choice of lanes.
  transport::DialFunc Dialer();

  std::map<std::string, int64_t> NetworkInterfaceFlowCount();
  std::map<std::string, double> Rates();
  // Received and sent bytes per interface id, every interface ever dialled, and the connections
  // open on it now (kept idle ones included).
  struct Carried {
    int64_t received = 0;
    int64_t sent = 0;
    int64_t open = 0;
  };
  std::map<std::string, Carried> BytesCarried();

  // Measures the rates every interval until ctx ends.
  void PeriodicallyCalculateRates(const base::Context& ctx, base::Duration interval);
  // One measurement over the time since the previous one.
  void calculateRates(base::Duration elapsed);

  void SetMaxDownloadRate(const std::string& ifaceID, double bitsPerSecond);
  void SetMaxUploadRate(const std::string& ifaceID, double bitsPerSecond);
  void SetMaxDownloadRates(const std::map<std::string, double>& rates);
  void SetMaxUploadRates(const std::map<std::string, double>& rates);
  double MaxDownloadRate(const std::string& ifaceID);
  double MaxUploadRate(const std::string& ifaceID);

 private:
  friend class WrappedConn;
  void registerConn(WrappedConn* conn);
  void unregisterConn(WrappedConn* conn, const std::string& ifaceID, const std::string& key);
  std::shared_ptr<throttle::RateThrottler> ThrottlerLocked(const std::string& ifaceID);

  std::mutex Mutex_;
  std::shared_ptr<MulticonnectInterface> mpi_;
  std::map<std::string, std::shared_ptr<throttle::RateThrottler>> throttlers_;
  std::map<std::string, std::map<std::string, WrappedConn*>> ifaceFlows_;
  std::map<std::string, int64_t> ifaceByteCounts_;
  std::map<std::string, std::shared_ptr<ByteTotals>> ifaceTotals_;
  std::map<std::string, double> ratesCache_;
  logging::LoggerPtr logger_;
  std::shared_ptr<throttle::Clock> clock_;
};

std::shared_ptr<Factory> New(std::shared_ptr<MulticonnectInterface> mpi, logging::LoggerPtr logger,
                             std::shared_ptr<throttle::Clock> clock = throttle::SystemClock());

}  // namespace vusk::httpfactory
