#pragma once

// The listening socket of the local API, opened by the entry point before anything runs and
// served later by the API server.

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace vusk::restapi {

class Listener {
 public:
  enum class Kind { kTCP, kUnix };

  // Takes `fd`, a socket already listening; a unix one's file is the one now at `address`.
  // `host_name`: the host the listen address names, when it names one.
  Listener(int fd, Kind kind, std::string address, uint16_t port, bool loopback, std::string host_name = "");
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener() { Close(); }

  int fd() const { return fd_; }
  Kind kind() const { return kind_; }
  // "host:port" of a TCP listener, the socket path of a unix one.
  const std::string& Address() const { return address_; }
  uint16_t Port() const { return port_; }
  // Bound to a loopback address only: browsers on the machine are the callers to guard against.
  bool Loopback() const { return loopback_; }
  const std::string& HostName() const { return host_name_; }

  // Hands the descriptor over; the listener no longer closes it (a unix socket's file is still
  // removed by Close).
  int Release();
  // Closes the socket; a unix socket's file is removed while it is still the one this listener
  // made.
  void Close();

 private:
  int fd_;
  Kind kind_;
  std::string address_;
  uint16_t port_;
  bool loopback_;
  std::string host_name_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  bool closed_ = false;
};

}  // namespace vusk::restapi
