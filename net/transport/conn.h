#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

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
  base::Context ctx;                   // the context of the request that needs the connection
  const ChunkValues* chunk = nullptr;  // null when the request carries none
  int family = 0;
  int socktype = 0;
  int protocol = 0;
  std::string network;  // "tcp4" or "tcp6"
  std::string address;  // the peer, "ip:port" ("[ip]:port" for IPv6)
  // The interface chosen for the request before its connection was looked for (see
  // DialFunc::choose); the dial opens the socket on it. Unset when nothing was chosen.
  std::optional<std::string> lane;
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
  // A kept connection carries another exchange: its hooks wait on that exchange's context now.
  virtual void Attach(const base::Context& /*ctx*/) {}
  // The exchange it carried is over; the connection stays open, kept for the next one.
  virtual void Detach() {}
  // The connection has ended and its socket is closed. `connected` is false when it never
  // reached its peer, that is, when the dial failed.
  virtual void Close(bool connected) = 0;
};

struct DialResult {
  std::unique_ptr<Conn> conn;
  base::FailurePtr err;
};

// Opens the sockets of a transport. A dial that spreads connections over interfaces also
// chooses: `choose` names the interface (its lane) a request is to run on before the transport
// looks for a kept connection, so a kept one is only ever reused on the lane it was dialled on;
// `alive` tells whether a lane's connections may still be reused (its interface is still there).
struct DialFunc {
  using Dial = std::function<DialResult(const DialRequest&)>;
  using Choose = std::function<std::string(const DialRequest&)>;
  using Alive = std::function<bool(const std::string& lane)>;

  DialFunc() = default;
  DialFunc(std::nullptr_t) {}  // NOLINT(google-explicit-constructor)
  template <typename F,
            typename = std::enable_if_t<std::is_invocable_r_v<DialResult, F&, const DialRequest&> &&
                                        !std::is_same_v<std::decay_t<F>, DialFunc>>>
  DialFunc(F f) : dial(std::move(f)) {}  // NOLINT(google-explicit-constructor)

  explicit operator bool() const { return static_cast<bool>(dial); }
  DialResult operator()(const DialRequest& req) const { return dial(req); }

  Dial dial;
  Choose choose;  // null: one lane for every request
  Alive alive;    // null: every lane lives
};

}  // namespace vusk::transport
