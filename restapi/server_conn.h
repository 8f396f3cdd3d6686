#pragma once

// What the server's files share (server.cpp the loop, server_http1.cpp, server_http2.cpp,
// server_tls.cpp): the server's state and the makers of each protocol's connection. Only those
// files include it, so Beast and Asio stay out of server.h.

#include <fmt/format.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/base/context.h"
#include "pkg/base/result.h"
#include "pkg/base/task_pool.h"
#include "restapi/server.h"

namespace vusk::restapi {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using local = asio::local::stream_protocol;
using operations::Admission;
using operations::Request;
using operations::Response;

using TcpStream = beast::tcp_stream;
using UnixStream = beast::basic_stream<local>;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// A JSON answer of the status: {"code": status, "message": message}.
Response ErrorAnswer(int status, std::string_view message);

// What a field of a head may hold (as Beast's fields can); longer names and values are refused as
// too large, on both protocols.
inline constexpr size_t kMaxFieldName = 0xFFFF - 2;
inline constexpr size_t kMaxFieldValue = 0xFFFF - 2;

inline constexpr std::string_view kHeadTooLarge = "request header fields too large";
inline constexpr std::string_view kBodyTooLarge = "request body too large";
inline constexpr std::string_view kBodiesFull = "the server holds too many request bodies; try again later";
inline constexpr std::string_view kStreamNeedsHTTP1 =
    "this answer is a stream, served over HTTP/1.1 only; ask again without HTTP/2";

// The bytes of request bodies the server holds at once, across every connection.
class BodyBudget {
 public:
  explicit BodyBudget(size_t cap) : cap_(cap) {}
  bool Take(size_t n) {
    size_t held = held_.load();
    do {
      if (n > cap_ - held) return false;
    } while (!held_.compare_exchange_weak(held, held + n));
    return true;
  }
  void Give(size_t n) { held_ -= n; }
  size_t Free() const { return cap_ - held_.load(); }

 private:
  const size_t cap_;
  std::atomic<size_t> held_{0};
};

// What one request's body holds of the budget, given back when the request is done.
class BodyLease {
 public:
  explicit BodyLease(BodyBudget& budget) : budget_(budget) {}
  BodyLease(const BodyLease&) = delete;
  BodyLease& operator=(const BodyLease&) = delete;
  ~BodyLease() { budget_.Give(held_); }
  bool Take(size_t n) {
    if (!budget_.Take(n)) return false;
    held_ += n;
    return true;
  }

 private:
  BodyBudget& budget_;
  size_t held_ = 0;
};

// What the connections share with the server.
struct Server::Impl {
  struct Conn {
    virtual ~Conn() = default;
    virtual void Start() = 0;
    virtual void CloseIfIdle() = 0;
    // Answering a request: not to be closed to make room.
    std::atomic<bool> busy{false};
    uint64_t seq = 0;
  };

  // Declared first so that they outlive the loop and the pools, whose pending work may still
  // hold connections.
  std::mutex mu;
  std::condition_variable cv;
  bool shutting_down = false;
  bool serving = false;
  base::FailurePtr serve_failure;
  // By the order of acceptance, so the oldest idle one is found first.
  std::map<uint64_t, std::weak_ptr<Conn>> conns;
  uint64_t next_seq = 0;
  // TLS handshakes in progress, by the same order; and those ended since memory was last given
  // back.
  std::map<uint64_t, std::weak_ptr<Conn>> handshakes;
  size_t handshakes_ended = 0;
  // The parent of every request's context; cancelled when the server stops.
  base::Context requests;
  base::CancelFunc cancel_requests;

  ServerOptions options;
  BodyBudget bodies;
  std::unique_ptr<ssl::context> tls;
  asio::io_context io;
  // Their threads start as requests first need them: an idle agent holds none.
  base::TaskPool pool;
  base::TaskPool waiting_pool;
  std::unique_ptr<Listener> listener;
  std::optional<tcp::acceptor> tcp_acceptor;
  std::optional<local::acceptor> unix_acceptor;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  asio::steady_timer retry_timer{io};

  explicit Impl(ServerOptions o)
      : options(std::move(o)),
        bodies(options.max_held_body_bytes),
        pool(static_cast<size_t>(std::max(1, options.handler_threads))),
        waiting_pool(static_cast<size_t>(std::max(1, options.waiting_threads))) {
    std::tie(requests, cancel_requests) = base::WithCancel(base::Background());
  }

  bool ShuttingDown() {
    std::lock_guard lock(mu);
    return shutting_down;
  }
  // Registers a new connection; at the cap the oldest idle one is asked to go. False when every
  // connection is busy: the new one is turned away.
  bool Add(const std::shared_ptr<Conn>& c) {
    std::shared_ptr<Conn> evict;
    {
      std::lock_guard lock(mu);
      size_t open = conns.size();
      for (auto it = conns.begin(); open >= options.max_connections && it != conns.end(); ++it) {
        auto old = it->second.lock();
        if (!old || old->busy) continue;
        evict = std::move(old);
        // Counted out at once, so the next one makes room with another.
        conns.erase(it);
        break;
      }
      if (open >= options.max_connections && !evict) return false;
      c->seq = ++next_seq;
      conns[c->seq] = c;
    }
    if (evict) evict->CloseIfIdle();
    return true;
  }
  // Replaces a connection by the one it became (a TLS handshake by its protocol's connection).
  void Replace(uint64_t seq, const std::shared_ptr<Conn>& c) {
    std::lock_guard lock(mu);
    c->seq = seq;
    conns[seq] = c;
  }
  // Counts a TLS handshake in; at the cap the oldest one in progress is closed to make room, so a
  // flood of stalled hellos holds no more than the cap.
  void BeginHandshake(const std::shared_ptr<Conn>& c) {
    std::shared_ptr<Conn> evict;
    {
      std::lock_guard lock(mu);
      while (!handshakes.empty() && handshakes.size() >= options.max_handshakes) {
        auto it = handshakes.begin();
        evict = it->second.lock();
        handshakes.erase(it);
        if (evict) break;
      }
      handshakes[c->seq] = c;
    }
    if (evict) evict->CloseIfIdle();
  }
  // A handshake ended. After a burst, the heap's free pages go back to the system: a flood
  // would otherwise leave the process at its peak size.
  void EndHandshake(uint64_t seq) {
    bool trim = false;
    {
      std::lock_guard lock(mu);
      if (handshakes.erase(seq) == 0) return;
      trim = ++handshakes_ended >= kTrimAfterHandshakes && handshakes.empty();
      if (trim) handshakes_ended = 0;
    }
    if (trim) ::malloc_trim(0);
  }
  static constexpr size_t kTrimAfterHandshakes = 256;

  void Remove(Conn* c) {
    std::lock_guard lock(mu);
    auto it = conns.find(c->seq);
    if (it != conns.end()) {
      auto held = it->second.lock();
      if (!held || held.get() == c) conns.erase(it);
    }
    cv.notify_all();
  }
  void LogInfo(const std::string& text) {
    if (options.logger) options.logger->Info(text);
  }

  // The head check's verdict, with the server's own body cap.
  Admission Admit(const Request& head, Response& w) {
    Admission a{.max_body = options.max_body_bytes};
    if (options.head_check) {
      try {
        a = options.head_check(head, w);
      } catch (const std::exception& e) {
        w = Fail(head, e.what());
        return {.refused = true};
      }
      a.max_body = std::min(a.max_body, options.max_body_bytes);
    }
    return a;
  }

  // Runs the handler and hands the answer to `done` (on any thread). No exception leaves the
  // handler; a request whose caller has gone is not started. With `here`, a quick request (its
  // head check says it never waits) is served by the loop, off its connection's strand (whose
  // watch may still end the request's context): posted from a loop thread it runs on that thread
  // next, while a pool and back cost two thread wake-ups, more than such a handler takes. The
  // loop runs on a thread per core (LoopThreads), so a slow quick handler holds up no other.
  template <class Done>
  void Dispatch(const std::shared_ptr<Request>& req, const Admission& admission,
                std::shared_ptr<BodyLease> lease, Done done, bool here = false) {
    const bool waits = admission.waits;
    auto run = [this, req, lease = std::move(lease), done = std::move(done)]() mutable {
      auto res = std::make_shared<Response>();
      if (req->ctx.Done()) {
        *res = ErrorAnswer(503, "the request ended before it was served");
      } else {
        try {
          options.handler(*req, *res);
        } catch (const std::exception& e) {
          *res = Fail(*req, e.what());
        } catch (...) {
          *res = Fail(*req, "unknown exception");
        }
      }
      lease.reset();
      done(res);
    };
    if (here && !waits) return asio::post(io, std::move(run));
    // Waits on the backend have their own pool; quick and disk-bound rows share the other.
    (waits && !admission.disk ? waiting_pool : pool).Go(std::move(run));
  }

  // The answer to a request whose handler threw, logged once.
  Response Fail(const Request& req, std::string_view what) {
    const std::string_view op = req.operation.empty() ? std::string_view("(none)") : req.operation;
    if (options.logger)
      options.logger->Errorf("http: operation {} ({} {}) failed: {}", op, req.method, req.Path(), what);
    return ErrorAnswer(500, fmt::format("internal error in operation {}: {}", op, what));
  }

  void Accept();
  template <class Socket>
  void OnAccepted(Socket socket);
  void StopAccepting();
  void Run();
};

using Impl = Server::Impl;

// The socket beneath a stream's layers.
template <class Stream>
auto& Lowest(Stream& s) {
  return beast::get_lowest_layer(s);
}

// The connections, each registered by its maker's caller and started with Start(). HTTP/1.1 on a
// plain TCP or unix socket, or on TLS once its handshake chose it.
std::shared_ptr<Impl::Conn> NewHttp1Conn(Impl& server, TcpStream stream);
std::shared_ptr<Impl::Conn> NewHttp1Conn(Impl& server, UnixStream stream);
std::shared_ptr<Impl::Conn> NewHttp1Conn(Impl& server, TlsStream stream);
// HTTP/2 on TLS, once its handshake chose it through ALPN.
std::shared_ptr<Impl::Conn> NewHttp2Conn(Impl& server, TlsStream stream);
// A TLS connection until its handshake is done; then it replaces itself by the protocol's.
std::shared_ptr<Impl::Conn> NewTlsHandshake(Impl& server, tcp::socket socket, std::string peer);
// The server's TLS context for the key pair, offering HTTP/2 and HTTP/1.1 through ALPN.
base::Result<std::unique_ptr<ssl::context>> NewTlsContext(const KeyPair& pair);

}  // namespace vusk::restapi
