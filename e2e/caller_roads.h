#pragma once

// The local API calls a caller waits on while the agent asks the backend (a share link's reads,
// a download's and an upload's creation, a sign-in), against backends that fail in each way a
// network fails: the end-to-end suite checks their answers, the caller-wait benchmark times them.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/harness.h"

namespace vusk::e2e {

// How the backend the agent is given fails.
enum class FailingBackend {
  kRefused,     // nothing listens on its port
  kBlackHole,   // it takes every request and never answers
  kAnswers500,  // the fake backend answers 500 to every call
  kNotTLS,      // an https address whose server speaks no TLS
};
inline constexpr FailingBackend kFailingBackends[] = {FailingBackend::kRefused, FailingBackend::kBlackHole,
                                                      FailingBackend::kAnswers500, FailingBackend::kNotTLS};
// "refused", "black hole", "500", "not TLS".
std::string_view FailingBackendName(FailingBackend b);

// A TCP server on a loopback port that answers every connection with a plain HTTP refusal and
// closes it: bytes no TLS client takes for a server hello.
class NotTLSServer {
 public:
  static std::pair<std::unique_ptr<NotTLSServer>, std::string> Start();
  ~NotTLSServer();
  NotTLSServer(const NotTLSServer&) = delete;
  NotTLSServer& operator=(const NotTLSServer&) = delete;
  int Port() const { return port_; }

 private:
  NotTLSServer() = default;
  void Accept() const;

  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
};

// What stands in for the backend: the -api address to give the agent and what serves it. The
// fake backend is the target of the black hole and is the one that answers 500.
class FailingFront {
 public:
  static std::pair<std::unique_ptr<FailingFront>, std::string> Start(FailingBackend kind,
                                                                     const Backend& fake);
  const std::string& URL() const { return url_; }

 private:
  FailingFront() = default;
  std::string url_;
  std::unique_ptr<Relay> relay_;
  std::unique_ptr<NotTLSServer> plain_;
};

// The agent's arguments for these calls: an API-key session, so that the upload's creation asks
// the backend without a sign-in first.
std::vector<std::string> CallerRoadsAgentArgs();

// Each call of a caller's road can wait up to this long for its answer: far beyond the few
// seconds the agent takes, so the check holds on a loaded machine.
inline constexpr std::chrono::seconds kCallerRoadDeadline{60};

struct RoadAnswer {
  std::string road;  // "GET /api/v1/link", ...
  HttpAnswer answer;
  std::chrono::milliseconds took{0};
};

// The five calls, side by side, each with kCallerRoadDeadline; scratch is a folder for the
// upload's file and the download's destination.
std::vector<RoadAnswer> CallCallerRoads(const Agent& agent, const std::string& scratch);

}  // namespace vusk::e2e
