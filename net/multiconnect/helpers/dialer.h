#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <utility>
#include <vector>

#include "net/transport/conn.h"
#include "pkg/base/context.h"
#include "pkg/base/failure.h"
#include "pkg/base/result.h"

namespace vusk::multiconnect::helpers {

// A socket address parsed from "ip:port" or "[ip]:port".
struct SockAddr {
  sockaddr_storage storage{};
  socklen_t len = 0;
  int family() const { return storage.ss_family; }
};
base::Result<SockAddr> ParseHostPort(const std::string& address);

// Opens TCP sockets bound to a local IPv4 address (port left to the system) and, when a device
// is named, to that device, so the traffic really leaves through that interface. A dialer
// without an address opens plain sockets.
class Dialer {
 public:
  Dialer() = default;
  Dialer(std::string local_addr, std::string device);

  const std::string& LocalAddr() const { return local_addr_; }
  const std::string& Device() const { return device_; }

  // A socket of that kind, bound as the dialer says; the caller owns the descriptor.
  base::Result<int> OpenSocket(int family, int socktype, int protocol) const;
  // The socket as a connection for curl to connect.
  transport::DialResult Dial(const transport::DialRequest& req) const;

 private:
  std::string local_addr_;
  std::string device_;
  in_addr local_{};
  bool bad_addr_ = false;
};

// A dialer bound to local_addr (IPv4 text) on the interface iface_name; an empty address gives
// an unbound dialer.
Dialer CreateDialer(const std::string& local_addr, const std::string& iface_name);

// The error a bound IPv4 dialer gives for a peer of another family.
const base::FailurePtr& ErrNoSuitableAddress();

// A connection that is only its socket (which the transport closes).
class SocketConn : public transport::Conn {
 public:
  explicit SocketConn(int fd) : fd_(fd) {}
  int Fd() const override { return fd_; }
  void Close(bool /*connected*/) override {}

 private:
  int fd_;
};

// One connect of a race: through dialer, to endpoint ("ip:port").
struct RaceEntry {
  const Dialer* dialer = nullptr;
  std::string endpoint;
};

// Starts every connect at once and closes each socket as soon as it is done. Answers the index
// of the first entry that connected, or -1 when none did before the time-out or the end of ctx;
// errs holds one failure per entry that failed (null for the winner and entries cut off).
struct RaceResult {
  int winner = -1;
  std::vector<base::FailurePtr> errs;
};
RaceResult RaceConnect(const base::Context& ctx, const std::vector<RaceEntry>& entries,
                       base::Duration timeout);

}  // namespace vusk::multiconnect::helpers
