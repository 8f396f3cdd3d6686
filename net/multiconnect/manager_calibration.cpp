/*
 * Measures how fast each enabled interface moves data in one direction and turns the rates into
 * weights. The two public calibrations supply a test, an upload of zeros or a download;
 * calibrateDirection checks under Mutex_ that a measurement is due, opens a time window and hands
 * the test to calibrate. That starts a thread per enabled interface, and calibrateInterface runs
 * parallel flows on each. All flows share the window, and the first to return closes it for the
 * rest, so a cancelled flow is a normal result whose bytes still count.
 */
#include <cstring>
#include <thread>
#include <vector>

#include "net/multiconnect/manager.h"
#include "net/transport/transport.h"
#include "net/transport/url.h"
#include "pkg/base/channel.h"
#include "pkg/base/text.h"
#include "pkg/errors/error.h"
#include "pkg/errors/url_error.h"

namespace vusk::multiconnect {

namespace {

using namespace std::chrono_literals;

constexpr auto kCalibrationAge = 3600s;
constexpr auto kCalibrationTransportTimeout = 5s;

// Test data for an upload: zeros, up to a limit, counted. (Filler that only claims to fill the
// buffer would send whatever memory the buffer last held.)
class ZeroBody : public transport::Body {
 public:
  explicit ZeroBody(int64_t limit) : left_(limit) {}
  readers::IOResult Read(std::span<char> buf) override {
    size_t n = std::min(buf.size(), static_cast<size_t>(left_));
    std::memset(buf.data(), 0, n);
    left_ -= static_cast<int64_t>(n);
    total_ += static_cast<int64_t>(n);
    // The end comes together with the last bytes, not in a read of its own: with a limit of 100000
    // and a 65536-byte buffer, the second read gives 34464 bytes and Eof.
    return {n, left_ == 0 ? readers::Eof() : nullptr};
  }
  int64_t TotalRead() const { return total_; }

 private:
  int64_t left_;
  int64_t total_ = 0;
};

// Reads and drops at most limit bytes; (bytes read, failure of the reading).
base::Result<int64_t> Discard(transport::Body& body, int64_t limit) {
  // Not thread_local: every thread of the process would carry the buffer from its start.
  std::vector<char> buf(64 * 1024);
  int64_t got = 0;
  while (got < limit) {
    size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), limit - got));
    auto r = body.Read(std::span<char>(buf.data(), want));
    got += static_cast<int64_t>(r.n);
    if (r.err == readers::Eof()) break;
    if (r.err) return {got, r.err};
  }
  return {got, nullptr};
}

bool WindowEnded(const base::FailurePtr& err) {
  return base::Is(err, base::Canceled()) || base::Is(err, base::DeadlineExceeded());
}

struct calibrationResult {
  std::string ifaceID;
  int64_t bytes = 0;
  base::Duration duration{0};
  base::FailurePtr err;
};

// Closes the calibration window when a test returns, however it returns.
struct WindowCloser {
  base::CancelFunc cancel;
  ~WindowCloser() { cancel(); }
};

}  // namespace

// The caller holds Mutex_. A raised flag makes a calibration due at once; otherwise the age must
// exceed the limit, so at exactly 3600 seconds it is not due yet.
bool Manager::requiresCalibrationLocked(direction dir) {
  if (!multiconnectEnabled_) return false;
  bool flag = dir == direction::outgoing ? shouldCalibrateOutgoing_ : shouldCalibrateIncoming_;
  if (flag) return true;
  auto last = dir == direction::outgoing ? lastOutgoingCalibration_ : lastIncomingCalibration_;
  return Now() - last > kCalibrationAge;
}

bool Manager::RequiresOutgoingCalibration() {
  std::lock_guard lk(Mutex_);
  return requiresCalibrationLocked(direction::outgoing);
}

bool Manager::RequiresIncomingCalibration() {
  std::lock_guard lk(Mutex_);
  return requiresCalibrationLocked(direction::incoming);
}

base::Result<bool> Manager::CalibrateOutgoingInterfaceRatios(
    const base::Context& ctx, const std::string& method, const std::string& url,
    const std::map<std::string, std::string>& headers) {
  int64_t size = opts_.calibration_bytes;
  // The outer lambda waits for the window, which calibrateDirection opens only once a calibration
  // is due; the inner one runs once per flow.
  auto test = [method, url, headers, size](const base::Context& window,
                                           const base::CancelFunc& cancel) -> CalibrationTest {
    return [=](const transport::Client& client) -> base::Result<int64_t> {
      WindowCloser closer{cancel};
      // Shared with the request so that the count can still be read after Do returns.
      auto body = std::make_shared<ZeroBody>(size);
      if (!transport::ParseURL(url)) {
        return {0, base::NewFailure("failed to create outgoing calibration request: parse " +
                                    base::Quote(errors::RedactURL(url)) + ": invalid URL")};
      }
      transport::Request req;
      req.method = method;
      req.url = url;
      req.ctx = window;
      for (const auto& [name, value] : headers) req.header.Set(name, value);
      req.body = body;
      req.content_length = size;
      auto [resp, err] = client.Do(req);
      // When the window closes during the upload, the bytes already taken from the body are the
      // measurement, so this is not reported as a failure.
      if (err) return {body->TotalRead(), WindowEnded(err) ? nullptr : err};
      if (resp->status_code == 200) {
        auto [n, rerr] = Discard(*resp->body, size);
        errors::Ignore(resp->body->Close(), "the answer is already read");
        return {body->TotalRead(), rerr};
      }
      // The answer's body is not read (it may never end) and stays out of the failure: it is
      // logged, and storage error bodies can echo the signed request.
      errors::Ignore(resp->body->Close(), "the status is the failure answered");
      return {body->TotalRead(), base::NewFailure("non 200 (" + std::to_string(resp->status_code) +
                                                  ") status: " + resp->status)};
    };
  };
  return calibrateDirection(direction::outgoing, ctx, test);
}

base::Result<bool> Manager::CalibrateIncomingInterfaceRatios(const base::Context& ctx,
                                                             const std::string& url) {
  int64_t size = opts_.calibration_bytes;
  auto test = [url, size](const base::Context& window, const base::CancelFunc& cancel) -> CalibrationTest {
    return [=](const transport::Client& client) -> base::Result<int64_t> {
      WindowCloser closer{cancel};
      if (!transport::ParseURL(url)) {
        return {0, base::NewFailure("failed to create incoming calibration request: parse " +
                                    base::Quote(errors::RedactURL(url)) + ": invalid URL")};
      }
      auto req = transport::NewRequest("GET", url);
      req.ctx = window;
      auto [resp, err] = client.Do(req);
      if (err) return {0, err};
      auto [n, rerr] = Discard(*resp->body, size);
      errors::Ignore(resp->body->Close(), "the answer is already read");
      return {n, rerr};
    };
  };
  return calibrateDirection(direction::incoming, ctx, test);
}

base::Result<bool> Manager::calibrateDirection(direction dir, const base::Context& ctx,
                                               const TestMaker& makeTest) {
  if (!WaitForInitialScan(ctx)) return {false, ctx.Err()};
  // New dials wait while interfaces are measured.
  std::lock_guard lk(Mutex_);
  // Tested with the lock held, so a second caller that waited for a running calibration finds
  // nothing due and answers false without an error.
  if (!requiresCalibrationLocked(dir)) return {false, nullptr};
  auto [window, cancel] = base::WithTimeout(ctx, opts_.calibration_window);
  auto [weights, err] = calibrate(window, makeTest(window, cancel));
  cancel();
  // On failure the flag and the weights stay as they were, so the calibration remains due.
  if (err) return {false, err};
  setRatiosLocked(dir, weights);
  (dir == direction::outgoing ? shouldCalibrateOutgoing_ : shouldCalibrateIncoming_) = false;
  return {true, nullptr};
}

base::Result<std::map<std::string, int64_t>> Manager::calibrate(const base::Context& window,
                                                                const CalibrationTest& test) {
  base::Channel<calibrationResult> results;
  std::map<std::string, double> rates;
  // Declared after results, so the threads are joined before the channel they send to is
  // destroyed.
  std::vector<std::jthread> tasks;
  size_t count = 0;
  for (const auto& [id, iface] : ifaces_) {
    auto sw = enabledDialers_.find(id);
    if (sw == enabledDialers_.end() || !sw->second) {
      // A negative rate becomes weight 0 in ConvertRatesToRatioMap, whereas an enabled interface
      // that fails gets no entry at all.
      rates[id] = -1;
      continue;
    }
    ++count;
    tasks.emplace_back([this, &results, &test, window, iface = iface, id = id] {
      auto [bytes, duration, err] = calibrateInterface(window, iface, test);
      results.Send({id, bytes, duration, err});
    });
  }
  bool success = false;
  base::FailurePtr first;
  for (size_t i = 0; i < count; ++i) {
    auto r = results.Recv();
    if (!r) break;
    if (r->err && !base::Is(r->err, base::Canceled())) {
      logger_->Warningf("failed to calibrate iface {}: {}", r->ifaceID, r->err);
      if (!first) first = r->err;
      continue;
    }
    if (r->bytes > 0 && r->duration > base::Duration(0)) {
      rates[r->ifaceID] = static_cast<double>(r->bytes) / std::chrono::duration<double>(r->duration).count();
      success = true;
    }
  }
  results.Close();
  // One measured interface is enough to succeed, despite failures elsewhere. Rates of 10 and 35
  // become weights 2 and 7.
  if (success) return {ConvertRatesToRatioMap(rates), nullptr};
  // first is null if nothing failed, for instance with no interface enabled; calibrateDirection
  // then counts the calibration as done.
  return {{}, first};
}

// Adds up what parallel flows move through one interface. The client is built here so that its
// connections are dialled by this interface's dialer and are not shared with another interface.
Manager::InterfaceMeasure Manager::calibrateInterface(const base::Context& window, const MPInterface& iface,
                                                      const CalibrationTest& test) {
  transport::TransportOptions o;
  helpers::Dialer dialer = iface.Dialer;
  o.dial = [dialer](const transport::DialRequest& req) { return dialer.Dial(req); };
  o.use_environment_proxy = false;
  o.tls_handshake_timeout = kCalibrationTransportTimeout;
  o.response_header_timeout = kCalibrationTransportTimeout;
  o.idle_conn_timeout = kCalibrationTransportTimeout;
  o.expect_continue_timeout = kCalibrationTransportTimeout;
  transport::Client client(transport::NewHTTPTransport(o), true);

  base::Channel<calibrationResult> flows;
  std::vector<std::jthread> tasks;
  // A negative count cast to size_t would ask for a huge reservation; with zero or less no flow
  // starts and the measure stays empty.
  tasks.reserve(opts_.calibration_flows > 0 ? static_cast<size_t>(opts_.calibration_flows) : 0);
  for (int i = 0; i < opts_.calibration_flows; ++i) {
    tasks.emplace_back([&flows, &test, &client, window] {
      auto start = base::Clock::now();
      auto [bytes, err] = test(client);
      auto elapsed = base::Clock::now() - start;
      // Running out the window is a normal end. A deadline error while the window is still open
      // comes from elsewhere and stays a failure.
      if (err && base::Is(err, base::DeadlineExceeded()) && window.Err() == base::DeadlineExceeded())
        err = nullptr;
      flows.Send({"", bytes, elapsed, err});
    });
  }
  InterfaceMeasure out;
  for (int i = 0; i < opts_.calibration_flows; ++i) {
    auto r = flows.Recv();
    if (!r) break;
    // The flows overlap, so their bytes add up but their times do not: 4 flows of 5 MB, the
    // longest taking 2.5 s, give 20 MB in 2.5 s, or 8 MB/s.
    out.bytes += r->bytes;
    out.duration = std::max(out.duration, r->duration);
    // One flow's real failure marks the whole interface as failed, even if others moved bytes, and
    // calibrate then gives it no rate.
    if (r->err && !base::Is(r->err, base::Canceled())) {
      logger_->Warningf("calibration flow failure: {}", r->err);
      if (!out.err) out.err = r->err;
    }
  }
  flows.Close();
  return out;
}

}  // namespace vusk::multiconnect
