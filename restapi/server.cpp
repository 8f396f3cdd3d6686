/*
 * Runs the HTTP server: an accept loop on a TCP or unix socket, a set of threads driving one io
 * context, and an orderly stop. Serve takes over the listener's descriptor, starts accepting and
 * blocks in Run; accepted sockets become connections that Open registers and starts. Shutdown,
 * called from another thread, stops accepting, closes idle connections until none are left and
 * then lets the loop run dry, which makes Serve return. The flags, the connection set and the
 * serving failure are guarded by the mutex `mu`.
 */
#include "restapi/server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "pkg/jsonmodel/writer.h"
#include "restapi/server_conn.h"

namespace vusk::restapi {
namespace {

std::string ErrorBody(int code, std::string_view message) {
  std::string out;
  jsonmodel::Writer w(out, true);
  w.BeginObject();
  w.Key("code");
  w.Int(code);
  w.Key("message");
  w.String(message);
  w.EndObject();
  return out;
}

}  // namespace

Response ErrorAnswer(int status, std::string_view message) {
  Response res;
  res.status = status;
  res.SetHeader("Content-Type", "application/json");
  res.body = ErrorBody(status, message);
  return res;
}

// One failure object serves the whole process, so callers can recognise a normal stop by it.
const base::FailurePtr& ErrServerClosed() {
  static const base::FailurePtr kErr = base::NewFailure("http: Server closed");
  return kErr;
}

namespace {

// Shortages of descriptors or memory, and a peer that left before it was accepted, pass with time,
// so accepting is retried instead of ending the server. ENFILE, the system-wide file limit, is
// compared by its raw value.
bool Temporary(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted || ec.value() == ENFILE;
}

// Starts a connection unless the server is full of busy ones.
void Open(Impl& server, const std::shared_ptr<Impl::Conn>& conn) {
  if (!server.Add(conn)) {
    server.LogInfo("http: too many connections; one turned away");
    return;
  }
  conn->Start();
}

}  // namespace

template <class Socket>
void Impl::OnAccepted(Socket socket) {
  if constexpr (std::is_same_v<Socket, tcp::socket>) {
    beast::error_code ec;
    // Turns off the delay TCP puts on small writes. A failure costs only speed, so `ec` is not
    // looked at.
    socket.set_option(tcp::no_delay(true), ec);
    if (tls) {
      // Read before the socket is moved away. The call fails when the peer has already gone, and
      // the address then becomes "?".
      auto ep = socket.remote_endpoint(ec);
      Open(*this, NewTlsHandshake(
                      *this, std::move(socket),
                      ec ? std::string("?") : ep.address().to_string() + ":" + std::to_string(ep.port())));
      return;
    }
    Open(*this, NewHttp1Conn(*this, TcpStream(std::move(socket))));
  } else {
    Open(*this, NewHttp1Conn(*this, UnixStream(std::move(socket))));
  }
}

// One accept is pending at a time, and its completion starts the next. Each socket gets a strand
// of its own, so the completions of one connection do not run at once on several loop threads.
void Impl::Accept() {
  auto on_error = [this](beast::error_code ec) {
    if (ec == asio::error::operation_aborted || ShuttingDown()) return;
    if (Temporary(ec)) {
      LogInfo("http: Accept error: " + ec.message() + "; retrying");
      retry_timer.expires_after(std::chrono::milliseconds(50));
      retry_timer.async_wait([this](beast::error_code wait_ec) {
        // Cancelling the timer in StopAccepting arrives here as an error, which ends the retries.
        if (!wait_ec) Accept();
      });
      return;
    }
    {
      std::lock_guard lock(mu);
      serve_failure = base::NewFailure("accept: " + ec.message());
    }
    StopAccepting();
    // Without the work guard the loop ends once the open connections are done, and Serve then
    // returns the failure stored above.
    work.reset();
  };
  if (tcp_acceptor) {
    tcp_acceptor->async_accept(asio::make_strand(io),
                               [this, on_error](beast::error_code ec, tcp::socket socket) {
                                 if (ec) return on_error(ec);
                                 OnAccepted(std::move(socket));
                                 Accept();
                               });
  } else if (unix_acceptor) {
    unix_acceptor->async_accept(asio::make_strand(io),
                                [this, on_error](beast::error_code ec, local::socket socket) {
                                  if (ec) return on_error(ec);
                                  OnAccepted(std::move(socket));
                                  Accept();
                                });
  }
}

// Closing an acceptor completes its pending accept with operation_aborted, which Accept's error
// handler ignores.
void Impl::StopAccepting() {
  beast::error_code ec;
  if (tcp_acceptor) tcp_acceptor->close(ec);
  if (unix_acceptor) unix_acceptor->close(ec);
  retry_timer.cancel();
  if (listener) listener->Close();
}

namespace {

// Threads of the loop: as many as the pool has, but no more than the cores. More loop threads
// than cores only wait for a core and for the loop's lock, and a request that lands on one
// waits with it: the tail of the answer times grows with them.
int LoopThreads(int handler_threads) {
  // hardware_concurrency may answer 0 when it cannot tell, hence the floor of 1. With 16 handler
  // threads on 8 cores the result is 8; with a single handler thread it is still 2.
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return std::max(2, std::min(handler_threads, cores));
}

}  // namespace

// Runs the loop until it is out of work. A handler that throws loses its own connection (its
// state goes with the unwound handler), and the loop goes on for the others.
void Impl::Run() {
  // After an exception io.run can be entered again without a restart; a normal return means there
  // is no work left.
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      LogInfo(std::string("http: serving a connection: ") + e.what());
    } catch (...) {
      LogInfo("http: serving a connection: unknown exception");
    }
  }
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {  // NOLINT(bugprone-exception-escape): as the declaration says
  Shutdown();
  // Jobs in the pools may still use the state in impl_, so they are waited for before it is
  // destroyed.
  impl_->pool.Wait();
  impl_->waiting_pool.Wait();
  impl_->io.stop();
}

base::Result<std::unique_ptr<Server>> Server::New(ServerOptions options) {
  auto impl = std::make_unique<Impl>(std::move(options));
  if (impl->options.tls) {
    auto [tls, err] = NewTlsContext(*impl->options.tls);
    if (err) return {nullptr, err};
    impl->tls = std::move(tls);
  }
  return {std::unique_ptr<Server>(new Server(std::move(impl))), nullptr};
}

base::FailurePtr Server::Serve(std::unique_ptr<Listener> listener) {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.mu);
    // A server serves once, since `serving` is not reset. A Shutdown that came first is honoured
    // here: the listener is closed and nothing is accepted.
    if (s.shutting_down || s.serving) {
      listener->Close();
      return ErrServerClosed();
    }
    s.serving = true;
    s.listener = std::move(listener);
  }
  boost::system::error_code ec;
  const int fd = s.listener->Release();
  if (s.listener->kind() == Listener::Kind::kUnix) {
    s.unix_acceptor.emplace(s.io);
    s.unix_acceptor->assign(local(), fd, ec);
  } else {
    // The acceptor must be told the address family, which is read from the socket itself.
    sockaddr_storage addr{};
    socklen_t len = sizeof(addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    s.tcp_acceptor.emplace(s.io);
    s.tcp_acceptor->assign(addr.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
  }
  // On failure the acceptor has not taken the descriptor, so it is closed by hand.
  if (ec) {
    ::close(fd);
    s.listener->Close();
    return base::NewFailure("serve: " + ec.message());
  }
  // Keeps the loops running while nothing is pending, until Shutdown or a failed accept resets it.
  s.work.emplace(s.io.get_executor());
  s.Accept();
  std::vector<std::thread> others;
  const int loops = LoopThreads(s.options.handler_threads);
  // Counting starts at 1 because the calling thread is a loop too: for 4 loops, 3 threads are
  // started.
  for (int i = 1; i < loops; ++i) others.emplace_back([&s] { s.Run(); });
  s.Run();
  for (auto& t : others) t.join();
  std::lock_guard lock(s.mu);
  return s.serve_failure ? s.serve_failure : ErrServerClosed();
}

void Server::Shutdown() {
  Impl& s = *impl_;
  std::vector<std::shared_ptr<Impl::Conn>> conns;
  {
    std::lock_guard lock(s.mu);
    // Set before the check of `serving`, under the same mutex as in Serve, so either Serve sees
    // the flag or this call sees a serving server.
    s.shutting_down = true;
  }
  s.cancel_requests();
  {
    std::lock_guard lock(s.mu);
    if (!s.serving) return;
  }
  asio::post(s.io, [&s] { s.StopAccepting(); });
  for (;;) {
    {
      std::unique_lock lock(s.mu);
      // Strong references are collected under the lock and used outside it, so a connection cannot
      // vanish during CloseIfIdle and `mu` is not held through the call.
      conns.clear();
      for (auto& [seq, weak] : s.conns) {
        if (auto c = weak.lock()) conns.push_back(std::move(c));
      }
    }
    for (auto& c : conns) c->CloseIfIdle();
    // References kept through the wait would hold finished connections alive.
    conns.clear();
    std::unique_lock lock(s.mu);
    if (s.conns.empty()) break;
    // The wait is cut to 50 ms so that connections which have become idle since the last pass are
    // closed on the next. There is no overall deadline.
    s.cv.wait_for(lock, std::chrono::milliseconds(50));
    if (s.conns.empty()) break;
  }
  // Comes last, because the remaining connections need the loop to finish their requests.
  asio::post(s.io, [&s] { s.work.reset(); });
}

base::Result<std::unique_ptr<Server>> CreateHTTPServer(bool secure, operations::HTTPHandler handler,
                                                       logging::LoggerPtr logger,
                                                       operations::HeadCheck head_check) {
  // Unless `secure` is set, `tls` stays empty, and Server::New then makes no TLS context and the
  // server speaks plain HTTP.
  ServerOptions options;
  options.handler = std::move(handler);
  options.head_check = std::move(head_check);
  options.logger = std::move(logger);
  if (secure) {
    // The certificate is checked by its clients against their calendar, so it is dated by the machine's.
    auto expiry = ThirtyYearsAfter(std::chrono::system_clock::now());
    auto [pair, err] = GenSelfSigned(kServerName, 2048, expiry);
    if (err) return {nullptr, base::NewFailure("failed to generate self signed cert: " + err->Message())};
    options.tls = std::move(pair);
  }
  auto [server, err] = Server::New(std::move(options));
  // Loading the pair back is the last step of making it.
  if (err) return {nullptr, base::NewFailure("failed to generate self signed cert: " + err->Message())};
  return {std::move(server), nullptr};
}

}  // namespace vusk::restapi
