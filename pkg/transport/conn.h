#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pkg/base/context.h"
#include "pkg/base/failure.h"

namespace vusk::transport {

// Where a chunk stands in its file, and who wants to know the interface its connection took.
// The chunk jobs of the engines set it on their storage requests; the dial reads it.
struct ChunkValues {
  int64_t chunk_index = -1;
  int64_t queued_chunks = -1;
  std::function<void(const std::string& iface_id)> iface_id_callback;
};

// One socket that curl asks for. The dial opens (and binds) the socket; curl connects it.
struct DialRequest {
  base::Context ctx;                  // the context of the request that needs the connection
  const ChunkValues* chunk = nullptr;  // null when the request carries none
  int family = 0;
  int socktype = 0;
  int protocol = 0;
  std::string network;  // "tcp4" or "tcp6"
  std::string address;  // the peer, "ip:port" ("[ip]:port" for IPv6)
};

// A connection made by a dial. Body bytes pass its hooks in slices of at most kMaxSlice, so a
// throttle can wait before each slice and count it after. Once the dial has handed over the
// socket, the transport owns it and closes it.
class Conn {
 public:
  static constexpr size_t kMaxSlice = 64 * 1024;

  virtual ~Conn() = default;
  virtual int Fd() const = 0;
  virtual void BeforeRead(size_t /*n*/) {}
  virtual void AfterRead(size_t /*n*/) {}
  virtual void BeforeWrite(size_t /*n*/) {}
  virtual void AfterWrite(size_t /*n*/) {}
  // The connection has ended and its socket is closed. `connected` is false when it never
  // reached its peer, that is, when the dial failed.
  virtual void Close(bool connected) = 0;
};

struct DialResult {
  std::unique_ptr<Conn> conn;
  base::FailurePtr err;
};

using DialFunc = std::function<DialResult(const DialRequest&)>;

}  // namespace vusk::transport
