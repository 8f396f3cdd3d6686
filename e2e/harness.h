#pragma once

// The scenario runner's parts: the loopback-only network namespace, child processes that are
// always stopped, the fake backend's process with its control calls, the storage emulators,
// and the agent run over a temporary configuration folder.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/fault_proxy.h"
#include "e2e/http_call.h"
#include "test/netns.h"
#include "test/storage_emulator.h"
#include "test/temp_dir.h"

namespace vusk::e2e {

using test::EnterLoopbackNamespace;
using test::InterfaceNames;

using nlohmann::json;

// Points every proxy variable of this process (inherited by its children) at a loopback port
// that refuses connections, with NO_PROXY naming only the loopback addresses: a request to any
// other host fails at once. Answers the refusing port; -1 (and nothing set) when no port could be held.
int GuardProxyEnvironment();

// A child process in a process group of its own, its standard output and error kept; stopped
// (SIGTERM, then SIGKILL) when the value goes.
class Child {
 public:
  struct Params {
    std::vector<std::string> argv{};
    std::string ready{};  // Start waits until the output holds this text ("" waits for nothing)
    std::chrono::milliseconds readyTimeout{std::chrono::seconds(120)};
  };
  static std::pair<std::unique_ptr<Child>, std::string> Start(Params p);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t Pid() const { return pid_; }
  std::string Output() const;
  bool Running();
  // Sends sig to the group and reaps the child; answers its exit code (128 + signal when killed).
  int Stop(int sig, std::chrono::milliseconds grace = std::chrono::seconds(10));
  // Waits for the child to end by itself; -1 when it still runs at the end.
  int Wait(std::chrono::milliseconds timeout);

 private:
  Child() = default;
  void Drain();

  pid_t pid_ = -1;
  int out_ = -1;
  int exit_ = -1;
  mutable std::mutex mu_;
  std::string output_;
  std::atomic<bool> drained_{false};
  std::thread drain_;
};

// A binary the build made: the one the variable names, else the one built with the suite.
std::string BuiltBinary(const char* variable);

// The fake backend as a process, with the calls of its control endpoint.
class Backend {
 public:
  struct Params {
    std::string s3URL{}, blobURL{}, blobSAS{};
    int64_t maxChunkSize = 256 * 1024;
    std::string storageURL{};  // an outside server for seeded objects and block PUTs (see FakeBackendConfig)
    std::string s3Front{}, blobFront{};  // where the agent's storage requests go instead of the pass-through
  };
  static std::pair<std::unique_ptr<Backend>, std::string> Start(const Params& p);

  std::string URL() const { return url_; }
  std::string Output() const { return child_->Output(); }

  // The requests the backend was sent, optionally only those of one kind ("addChunks",
  // "storage.put", ...).
  std::vector<json> Requests(const std::string& kind = "") const;
  size_t Count(const std::string& kind, const std::string& targetPart = "") const;
  // Arms a fault: {"kind", "match", "nth", "times", "status", "body", "drop", "dropAfterBody",
  // "delayMs", "corrupt", "garble", "endless"}.
  void Fault(const json& fault) const;
  // Faults at random from then on: {"seed", "kinds", "rate", "delayMs"}; ClearFaults ends them.
  void Chaos(const json& chaos) const;
  void ClearFaults() const;
  json State() const;
  // The bytes stored for a backend file id (read straight from the emulator).
  std::pair<int, std::string> Object(const std::string& fileID) const;
  // A finalised package put straight into storage, with a link.
  json Seed(const json& package) const;

 private:
  std::unique_ptr<Child> child_;
  std::string url_;
};

// Both emulators and the backend in front of them.
struct Stack {
  std::unique_ptr<test::StorageEmulator> s3, blob;
  // With StartProxied: the agent reaches each emulator through one of these, not the backend.
  std::unique_ptr<FaultProxy> s3Proxy, blobProxy;
  std::unique_ptr<Backend> backend;
  static std::pair<std::unique_ptr<Stack>, std::string> Start(int64_t maxChunkSize = 256 * 1024);
  // The proxies start with no faults; the blob one's seed follows the S3 one's.
  static std::pair<std::unique_ptr<Stack>, std::string> StartProxied(uint64_t seed,
                                                                     int64_t maxChunkSize = 256 * 1024);
};

// The agent over a configuration folder of its own, listening on a loopback port, its backend
// the fake.
class Agent {
 public:
  struct Params {
    std::string backendURL{};
    std::string configDir{};  // kept across restarts
    std::vector<std::string> extraArgs{};
  };
  static std::pair<std::unique_ptr<Agent>, std::string> Start(Params p);

  // Waits until GET /api/v1/health answers; false (with the output in why) when it does not.
  bool WaitReady(std::string& why, std::chrono::milliseconds timeout = std::chrono::seconds(120));
  // A local API call with the key header; body sent as JSON when not empty.
  HttpAnswer Call(const std::string& method, const std::string& path, const std::string& body = "",
                  HeaderList headers = {}) const;
  json CallJSON(const std::string& method, const std::string& path, const std::string& body = "") const;

  Child& Process() { return *child_; }
  std::string BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::string& SecretKey() const { return key_; }

 private:
  std::unique_ptr<Child> child_;
  int port_ = 0;
  std::string key_;
};

// A free TCP port on 127.0.0.1 (safe to reuse inside the suite's own namespace); 0 when none can be had.
int FreePort();

// A TCP relay on a loopback port of its own to a loopback target port. Black-holed, it keeps
// accepting and reading but passes nothing on either way, so every call through it waits for an
// answer that never comes (a network that drops everything).
class Relay {
 public:
  static std::pair<std::unique_ptr<Relay>, std::string> Start(int targetPort);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  int Port() const { return port_; }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void BlackHole(bool on) { held_ = on; }
  // How many reads the black hole has swallowed: calls that reached it and wait.
  int Swallowed() const { return swallowed_; }
  // Whether a swallowed read began with `head` ("GET /v1/portals/"): that call reached it;
  // with stillOpen, only on a connection the caller has not closed yet.
  bool SwallowedCall(std::string_view head, bool stillOpen = false) const;
  // The request lines swallowed so far, one a line (for a failure's message).
  std::string SwallowedHeads() const;
  // Connections the relay holds now: a caller's that closed its side are gone.
  int Open() const { return open_; }

 private:
  Relay() = default;
  void Accept();
  void Pump(int client);

  int port_ = 0, target_ = 0, listener_ = -1;
  std::atomic<bool> held_{false}, stop_{false};
  std::atomic<int> swallowed_{0}, open_{0};
  std::mutex mu_;
  mutable std::mutex headsMu_;
  // The request line of each swallowed read, with its connection (-1 once closed).
  std::vector<std::pair<std::string, int>> heads_;
  std::vector<std::thread> pumps_;
  std::thread acceptor_;
};

}  // namespace vusk::e2e
