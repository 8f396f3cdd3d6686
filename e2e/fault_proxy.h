#pragma once

// A storage emulator behind a loopback HTTP proxy of the suite's own that, seeded, answers some
// requests with 500 or 503, resets some in mid-body, holds some back for seconds and shortens
// some, and keeps every request it passed with its chunk (part, block or byte range), its answer
// and its time, so that a scenario can tell which chunks were sent again after a kill.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "test/http_server.h"

namespace vusk::e2e {

class FaultProxy {
 public:
  // Shares of the requests (0 to 1) that meet each fault; the rest pass unchanged.
  struct Rates {
    double status = 0;    // answered 500 or 503 without reaching storage
    double reset = 0;     // a request with a body: dropped unanswered; else its answer cut in mid-body
    double delay = 0;     // passed on, answered after 1 to 3 s
    double truncate = 0;  // an answer's body shortened (with a length to match); see shortenUploads
  };
  struct Params {
    std::string upstream{};  // the emulator's base URL
    uint64_t seed = 1;
    Rates rates{};
    // A truncated upload stores its first half in storage, which answers for that half. Only for
    // a kind whose answer lets the client see it (an S3 part's ETag is its MD5).
    bool shortenUploads = false;
  };
  static std::pair<std::unique_ptr<FaultProxy>, std::string> Start(Params p);

  std::string URL() const { return server_.BaseURL(); }
  void SetRates(const Rates& r);

  // One request as the proxy passed it. A chunk upload is "part N" (S3) or "block ID" (blob); a
  // ranged read is its range; anything else "".
  struct Sent {
    std::string method{}, object{}, chunk{},
        fault{};                    // fault: "", "500", "503", "reset", "delay", "truncate"
    int64_t first = -1, last = -1;  // a ranged read's bytes
    int status = 0;                 // what the client was answered; 0 when dropped
    std::chrono::steady_clock::time_point at{};
    // The client got storage's own whole answer, and storage had the whole request.
    bool Delivered() const { return status / 100 == 2 && (fault.empty() || fault == "delay"); }
  };
  std::vector<Sent> Log() const;
  // Faults injected so far.
  int64_t Injected() const;

 private:
  FaultProxy() = default;
  test::Response Handle(const test::Request& r);

  Params params_;
  mutable std::mutex mu_;
  std::mt19937_64 rng_;
  std::vector<Sent> log_;
  int64_t injected_ = 0;
  test::Server server_;
};

}  // namespace vusk::e2e
