/*
 * Serves scripted HTTP/1.1 answers on a loopback port for tests, using Asio and Beast. The
 * constructor binds, queues the first accept and starts threads that all run one event loop. Each
 * accepted socket becomes a session that reads a request, records it, looks up a handler, turns
 * the answer into bytes and writes them, then reads again or closes. A session lives only through
 * its pending callback and points at the shared state without owning it, so the loop has to be
 * destroyed before that state. Routes, recorded requests and counters share one mutex, which is
 * released before a handler runs.
 */
#include "test/http_server.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vusk::test {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values, which a plain char above 127 can have,
           // hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The first match wins when a header repeats. The pointer refers into `headers` and holds only
// while that vector is unchanged.
const std::string* FindHeader(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return &v;
  }
  return nullptr;
}

constexpr int kThreads = 4;

}  // namespace

std::string Request::Header(std::string_view name) const {
  const std::string* v = FindHeader(headers, name);
  return v ? *v : std::string();
}

bool Request::HasHeader(std::string_view name) const { return FindHeader(headers, name) != nullptr; }

Handler Sequence(std::vector<Response> answers) {
  struct State {
    std::mutex mu;
    std::vector<Response> answers;
    size_t next = 0;
  };
  // A Handler is copied on each lookup; the shared pointer makes all copies advance the same
  // position.
  auto state = std::make_shared<State>();
  state->answers = std::move(answers);
  // Keeps size() - 1 below from wrapping round; an empty script answers 404.
  if (state->answers.empty()) state->answers.push_back(Response(404));
  return [state](const Request&) {
    std::lock_guard lock(state->mu);
    // With three answers, calls take i = 0, 1, 2, and the fourth has next = 3 but is held at 2.
    size_t i = std::min(state->next, state->answers.size() - 1);
    ++state->next;
    return state->answers[i];
  };
}

namespace {

// The server's state; Server::Impl is this, so that sessions here can reach it.
struct Core {
  struct RouteEntry {
    std::string method;
    std::string path;
    bool prefix = false;
    Handler handler;
  };

  std::unique_ptr<asio::io_context> ioc;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::vector<std::thread> threads;
  uint16_t port = 0;
  std::mutex stop_mu;  // serialises Stop
  bool stopped = false;

  mutable std::mutex mu;  // guards everything below
  mutable std::condition_variable cv;
  std::vector<RouteEntry> routes;
  Handler fallback;
  std::vector<Request> requests;
  size_t connections = 0;
  // Set once Stop has finished, so that waiters give up before their time-out.
  bool done = false;

  void Accept();
  Handler Find(const std::string& method, const std::string& path) const;
  void Record(const Request& r) {
    {
      std::lock_guard lock(mu);
      requests.push_back(r);
    }
    cv.notify_all();
  }
};

// At most one read, write or wait is pending per session, so its fields need no lock although
// several threads run the loop. Each callback holds a shared_ptr to the session; when Close starts
// nothing new, the last reference goes and the session is destroyed.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket sock, Core* srv, size_t id)
      : sock_(std::move(sock)), timer_(sock_.get_executor()), srv_(srv), id_(id) {}

  void ReadNext() {
    // A Beast parser handles a single message, so each request gets a new one. buf_ is kept,
    // because it may already hold the first bytes of the next request.
    parser_.emplace();
    // Lifts the body limit that Beast sets for requests by default.
    parser_->body_limit(boost::none);
    http::async_read_header(sock_, buf_, *parser_,
                            [self = shared_from_this()](boost::system::error_code ec, size_t) {
                              // A peer that closes an idle connection also ends up here, as an
                              // end-of-stream error.
                              if (ec) return self->Close();
                              self->OnHeader();
                            });
  }

 private:
  void OnHeader() {
    auto& req = parser_->get();
    // The header is read apart from the body for this case: the client may hold the body back
    // until it sees the interim answer. The bytes go in out_ because the buffer must outlive the
    // asynchronous write.
    if (EqualFold(req[http::field::expect], "100-continue")) {
      out_ = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(sock_, asio::buffer(out_),
                        [self = shared_from_this()](boost::system::error_code ec, size_t) {
                          if (ec) return self->Close();
                          self->ReadBody();
                        });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    http::async_read(sock_, buf_, *parser_,
                     [self = shared_from_this()](boost::system::error_code ec, size_t) {
                       if (ec) return self->Close();
                       self->OnRequest();
                     });
  }

  void OnRequest() {
    auto msg = parser_->release();
    Request r;
    r.method = std::string(msg.method_string());
    r.target = std::string(msg.target());
    // Without a '?', find gives npos and substr keeps the whole target; "/files/exact?q" becomes
    // "/files/exact".
    r.path = r.target.substr(0, r.target.find('?'));
    for (const auto& f : msg) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    r.body = std::move(msg.body());
    r.connection = id_;
    bool keep_alive = msg.keep_alive();
    // Recorded before the handler and the delay, so WaitForRequests can see a request whose answer
    // is still held back.
    srv_->Record(r);

    Response answer;
    try {
      // Find returns its own copy of the handler, called here without the lock. An exception must
      // not leave this callback, or it would pass through run() and end the process.
      answer = srv_->Find(r.method, r.path)(r);
    } catch (const std::exception& e) {
      answer = Response(500, e.what());
    } catch (...) {
      answer = Response(500);
    }
    // Serialised before the delay, since `answer` is gone by the time the timer fires.
    Build(answer, r.method == "HEAD", keep_alive);
    if (answer.delay > std::chrono::nanoseconds::zero()) {
      timer_.expires_after(answer.delay);
      timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        if (ec) return self->Close();
        self->Write();
      });
      return;
    }
    Write();
  }

  void Build(const Response& a, bool head_only, bool keep_alive) {
    std::string reason(http::obsolete_reason(static_cast<http::status>(a.status)));
    out_ = "HTTP/1.1 " + std::to_string(a.status) + " " + reason + "\r\n";
    for (const auto& [k, v] : a.headers) out_.append(k).append(": ").append(v).append("\r\n");
    bool no_body =
        !a.force_body && ((a.status >= 100 && a.status < 200) || a.status == 204 || a.status == 304);
    // An empty body is excluded because its chunk would be "0\r\n\r\n", which ends a chunked
    // message.
    endless_ = a.endless && !a.body.empty() && !head_only;
    if (endless_) {
      out_ += "Transfer-Encoding: chunked\r\n\r\n";
      char size[32];
      // Chunk sizes are hexadecimal: a 26-byte body is preceded by "1a".
      std::snprintf(size, sizeof size, "%zx\r\n", a.body.size());
      chunk_ = size + a.body + "\r\n";
      // The drop settings and close_after_ play no part in an endless answer; it goes on until a
      // write fails or the loop stops.
      return;
    }
    // HEAD still gets the length here, though its body is left out below.
    if (!no_body && !FindHeader(a.headers, "Content-Length") && !FindHeader(a.headers, "Transfer-Encoding")) {
      out_ += "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
    }
    out_ += "\r\n";
    size_t head_size = out_.size();
    if (!head_only && !no_body) out_ += a.body;

    const std::string* conn = FindHeader(a.headers, "Connection");
    close_after_ = !keep_alive || (conn && EqualFold(*conn, "close"));
    if (a.drop_after) {
      // The cut comes after Content-Length was computed, so the head may promise 1000 bytes while
      // 100 arrive. min keeps resize from padding a short answer with zero bytes.
      out_.resize(std::min(out_.size(), *a.drop_after));
      close_after_ = true;
    }
    if (a.drop_after_body) {
      out_.resize(std::min(out_.size(), head_size + *a.drop_after_body));
      close_after_ = true;
    }
  }

  // With drop_after at 0 there are no bytes to send; the write completes at once and the callback
  // closes the connection.
  void Write() {
    asio::async_write(sock_, asio::buffer(out_),
                      [self = shared_from_this()](boost::system::error_code ec, size_t) {
                        if (!ec && self->endless_) return self->WriteChunk();
                        if (ec || self->close_after_) return self->Close();
                        self->ReadNext();
                      });
  }

  // The next chunk starts only when the last is written, so a slow peer holds the loop back and
  // nothing piles up in memory.
  void WriteChunk() {
    asio::async_write(sock_, asio::buffer(chunk_),
                      [self = shared_from_this()](boost::system::error_code ec, size_t) {
                        if (ec) return self->Close();
                        self->WriteChunk();
                      });
  }

  void Close() {
    boost::system::error_code ec;
    // Errors go into ec and are ignored, as the peer may have gone already.
    sock_.shutdown(tcp::socket::shutdown_send, ec);
    sock_.close(ec);
  }

  tcp::socket sock_;
  // Must stay after sock_: members are initialised in declaration order and the timer takes the
  // socket's executor.
  asio::steady_timer timer_;
  Core* srv_;
  size_t id_;
  boost::beast::flat_buffer buf_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string out_;
  std::string chunk_;  // an endless answer's chunk, written again and again
  bool close_after_ = false;
  bool endless_ = false;
};

}  // namespace

struct Server::Impl : Core {};

void Core::Accept() {
  acceptor->async_accept([this](boost::system::error_code ec, tcp::socket sock) {
    if (ec) {
      if (ec == asio::error::operation_aborted || !acceptor->is_open()) return;
      return Accept();  // a failed accept (say, too many files) must not end the server
    }
    size_t id;
    {
      std::lock_guard lock(mu);
      id = ++connections;
    }
    // ReadNext calls shared_from_this, so the session must already be owned by a shared_ptr;
    // afterwards the pending read keeps it alive.
    std::make_shared<Session>(std::move(sock), this, id)->ReadNext();
    Accept();
  });
}

Handler Core::Find(const std::string& method, const std::string& path) const {
  std::lock_guard lock(mu);
  const RouteEntry* best = nullptr;
  for (const auto& r : routes) {
    if (r.method != "*" && r.method != method) continue;
    if (!r.prefix) {
      if (r.path == path) return r.handler;
      continue;
    }
    // The strict comparison leaves the earlier route in place on a tie. "/files/deep/x" matches
    // "/files/" (7 characters) and "/files/deep/" (12), and the second wins.
    if (path.compare(0, r.path.size(), r.path) == 0 && (!best || r.path.size() > best->path.size()))
      best = &r;
  }
  if (best) return best->handler;
  if (fallback) return fallback;
  return [](const Request&) { return Response(404); };
}

Server::Server() : impl_(std::make_unique<Impl>()) {
  try {
    impl_->ioc = std::make_unique<asio::io_context>(kThreads);
    // Port 0 lets the system choose; the real number is read back from the bound socket.
    tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), 0);
    impl_->acceptor = std::make_unique<tcp::acceptor>(*impl_->ioc, ep);
    impl_->port = impl_->acceptor->local_endpoint().port();
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("test server: cannot listen on 127.0.0.1: ") + e.what());
  }
  // Must come before the threads start, because run() returns at once when the loop has no work.
  impl_->Accept();
  for (int i = 0; i < kThreads; ++i) {
    impl_->threads.emplace_back([ioc = impl_->ioc.get()] { ioc->run(); });
  }
}

Server::~Server() { Stop(); }

void Server::Stop() {
  // A second caller waits here until the first has finished, then sees `stopped` and returns.
  std::lock_guard stop_lock(impl_->stop_mu);
  if (impl_->stopped) return;
  impl_->stopped = true;
  // Stopping the loop abandons every pending read, write and delay; the sessions they hold
  // are destroyed with the loop, which closes their sockets.
  impl_->ioc->stop();
  for (auto& t : impl_->threads) t.join();
  impl_->threads.clear();
  // The threads must be joined first, as they use both objects, and the acceptor goes before the
  // loop it is registered with.
  impl_->acceptor.reset();
  impl_->ioc.reset();
  {
    std::lock_guard lock(impl_->mu);
    impl_->done = true;
  }
  impl_->cv.notify_all();
}

void Server::Route(std::string method, std::string path, Handler handler) {
  bool prefix = !path.empty() && path.back() == '*';
  if (prefix) path.pop_back();
  std::lock_guard lock(impl_->mu);
  for (auto& r : impl_->routes) {
    if (r.method == method && r.path == path && r.prefix == prefix) {
      r.handler = std::move(handler);
      return;
    }
  }
  impl_->routes.push_back({std::move(method), std::move(path), prefix, std::move(handler)});
}

void Server::Route(std::string method, std::string path, Response answer) {
  Route(std::move(method), std::move(path), [answer = std::move(answer)](const Request&) { return answer; });
}

void Server::Fallback(Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->fallback = std::move(handler);
}

// Set before the threads start and not changed after, so no lock is needed; it stays readable
// after Stop.
uint16_t Server::Port() const { return impl_->port; }

std::string Server::BaseURL() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::string Server::URL(std::string_view path) const { return BaseURL() + std::string(path); }

std::vector<Request> Server::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

size_t Server::RequestCount() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests.size();
}

size_t Server::ConnectionCount() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connections;
}

bool Server::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  // The wait also ends when the server stops, so the count is checked again: enough requests give
  // true even then.
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->requests.size() >= n || impl_->done; }) &&
         impl_->requests.size() >= n;
}

}  // namespace vusk::test
