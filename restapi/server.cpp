#include "restapi/server.h"

#include <fmt/format.h>
#include <malloc.h>
#include <nghttp2/nghttp2.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "pkg/base/context.h"
#include "pkg/base/task_pool.h"
#include "pkg/jsonmodel/writer.h"
#include "restapi/h2_fields.h"

namespace vusk::restapi {
namespace {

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

Response ErrorAnswer(int status, std::string_view message) {
  Response res;
  res.status = status;
  res.SetHeader("Content-Type", "application/json");
  res.body = ErrorBody(status, message);
  return res;
}

// What a field of a head may hold (as Beast's fields can); longer names and values are refused as
// too large, on both protocols.
constexpr size_t kMaxFieldName = 0xFFFF - 2;
constexpr size_t kMaxFieldValue = 0xFFFF - 2;

constexpr std::string_view kHeadTooLarge = "request header fields too large";
constexpr std::string_view kBodyTooLarge = "request body too large";
constexpr std::string_view kBodiesFull = "the server holds too many request bodies; try again later";
constexpr std::string_view kStreamNeedsHTTP1 =
    "this answer is a stream, served over HTTP/1.1 only; ask again without HTTP/2";

}  // namespace

// The bytes of request bodies the server holds at once, across every connection (outside the
// anonymous namespace: the server's state holds one).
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

namespace {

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

}  // namespace

// What the connections share with the server.
struct Server::Impl {
  struct Conn {
    virtual ~Conn() = default;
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

const base::FailurePtr& ErrServerClosed() {
  static const base::FailurePtr kErr = base::NewFailure("http: Server closed");
  return kErr;
}

namespace {

using Impl = Server::Impl;

template <class Stream>
auto& Lowest(Stream& s) {
  return beast::get_lowest_layer(s);
}

// Reads an HTTP/1 request straight into a Request: the head as it comes, the body within the
// limit the head check gave and the bytes the server's budget grants, charged as they arrive (a
// declared length is only a promise).
class RequestReader : public http::basic_parser<true> {
 public:
  enum class Fault { kNone, kFieldTooLarge, kBodiesFull };

  Request req;
  std::shared_ptr<BodyLease> lease;
  Fault fault = Fault::kNone;

 private:
  void on_request_impl(http::verb, beast::string_view method, beast::string_view target, int,
                       beast::error_code&) override {
    req.method.assign(method.data(), method.size());
    req.target.assign(target.data(), target.size());
  }
  void on_response_impl(int, beast::string_view, int, beast::error_code& ec) override {
    ec = http::error::bad_version;
  }
  void on_field_impl(http::field, beast::string_view name, beast::string_view value,
                     beast::error_code& ec) override {
    if (name.size() > kMaxFieldName || value.size() > kMaxFieldValue) {
      fault = Fault::kFieldTooLarge;
      ec = http::error::header_limit;
      return;
    }
    req.headers.emplace_back(std::string(name.data(), name.size()), std::string(value.data(), value.size()));
  }
  void on_header_impl(beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, beast::error_code&) override {}
  size_t on_body_impl(beast::string_view body, beast::error_code& ec) override { return Take(body, ec); }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
  size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, beast::error_code& ec) override {
    return Take(body, ec);
  }
  size_t Take(beast::string_view body, beast::error_code& ec) {
    if (!lease || !lease->Take(body.size())) {
      fault = Fault::kBodiesFull;
      ec = http::error::body_limit;
      return 0;
    }
    req.body.append(body.data(), body.size());
    return body.size();
  }
  void on_finish_impl(beast::error_code&) override {}
};

// One HTTP/1.1 connection: requests are read, answered and read again while the client keeps
// the connection; a head must arrive within the read-header time-out.
template <class Stream>
class Http1Conn : public Impl::Conn, public std::enable_shared_from_this<Http1Conn<Stream>> {
 public:
  Http1Conn(Impl& server, Stream stream)
      : server_(server), stream_(std::move(stream)), head_timer_(stream_.get_executor()) {}
  ~Http1Conn() override { server_.Remove(this); }

  void Start() { ReadHeader(); }

  void CloseIfIdle() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      self->stopping_ = true;
      if (!self->active_) return self->Close();
      // A stream ends with its last chunk.
      if (self->source_) self->source_->Close();
    });
  }

 private:
  void ReadHeader() {
    if (stopping_ || server_.ShuttingDown()) return Close();
    head_timer_.cancel();
    reader_.emplace();
    reader_->header_limit(
        static_cast<uint32_t>(std::min<size_t>(server_.options.max_header_bytes, UINT32_MAX)));
    // The operation's own limit is set once the head is checked.
    reader_->body_limit(server_.options.max_body_bytes);
    Lowest(stream_).expires_at(head_deadline_.value_or(Deadline()));
    head_deadline_.reset();
    http::async_read_header(stream_, buffer_, *reader_,
                            [self = this->shared_from_this()](beast::error_code ec, size_t) {
                              self->Guarded([&] { self->OnHeader(ec); });
                            });
  }

  // An exception on the I/O thread ends this connection, never the process.
  template <class F>
  void Guarded(F&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      server_.LogInfo(std::string("http: serving a connection: ") + e.what());
      Close();
    }
  }

  void OnHeader(beast::error_code ec) {
    if (ec == http::error::header_limit) return Refuse(ErrorAnswer(431, kHeadTooLarge));
    if (ec == http::error::body_limit) return Refuse(ErrorAnswer(413, kBodyTooLarge));
    if (ec) {
      if (ec != http::error::end_of_stream && ec != asio::error::operation_aborted &&
          ec != beast::error::timeout && ec != asio::error::eof && ec != asio::error::connection_reset &&
          ec != ssl::error::stream_truncated) {
        server_.LogInfo("http: reading a request: " + ec.message());
      }
      return Close();
    }
    active_ = true;
    busy = true;
    Lowest(stream_).expires_never();
    Request& head = reader_->req;
    if (auto n = reader_->content_length(); n && !reader_->chunked())
      head.content_length = static_cast<int64_t>(*n);
    if (!reader_->content_length() && !reader_->chunked()) head.content_length = 0;

    Response refusal;
    admission_ = server_.Admit(head, refusal);
    if (admission_.refused) return Refuse(std::move(refusal));
    const uint64_t declared = reader_->content_length().value_or(0);
    if (declared > admission_.max_body) return Refuse(ErrorAnswer(413, kBodyTooLarge));
    reader_->body_limit(admission_.max_body);
    // A body that cannot fit now is refused before it is sent; one that can is charged as it comes.
    if (declared > server_.bodies.Free()) return Refuse(ErrorAnswer(503, kBodiesFull));
    reader_->lease = std::make_shared<BodyLease>(server_.bodies);

    if (const std::string* expect = head.Header("Expect");
        expect && beast::iequals(*expect, "100-continue")) {
      continue_ = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
      asio::async_write(stream_, asio::buffer(*continue_),
                        [self = this->shared_from_this()](beast::error_code ec, size_t) {
                          if (ec) return self->Close();
                          self->ReadBody();
                        });
      return;
    }
    ReadBody();
  }

  // A body must keep coming: a read that brings no byte within the time-out ends the connection,
  // so a stalled client holds neither the connection nor its part of the budget.
  void ReadBody() {
    if (reader_->is_done()) return OnBody({});
    Lowest(stream_).expires_after(server_.options.body_progress_timeout);
    http::async_read_some(stream_, buffer_, *reader_,
                          [self = this->shared_from_this()](beast::error_code ec, size_t) {
                            self->Guarded([&] {
                              if (ec) return self->OnBody(ec);
                              self->ReadBody();
                            });
                          });
  }

  void OnBody(beast::error_code ec) {
    Lowest(stream_).expires_never();
    if (reader_->fault == RequestReader::Fault::kBodiesFull) return Refuse(ErrorAnswer(503, kBodiesFull));
    if (ec == http::error::body_limit) return Refuse(ErrorAnswer(413, kBodyTooLarge));
    if (ec) return Close();
    keep_alive_ = reader_->keep_alive();
    auto req = std::make_shared<Request>(std::move(reader_->req));
    auto lease = std::move(reader_->lease);
    reader_.reset();
    std::tie(req->ctx, cancel_) = base::WithCancel(server_.requests);
    handling_ = true;
    Watch();
    server_.Dispatch(
        req, admission_, std::move(lease),
        [self = this->shared_from_this(), req](const std::shared_ptr<Response>& res) {
          asio::post(self->stream_.get_executor(), [self, req, res] { self->Write(*req, res); });
        },
        true);
  }

  // While a request is handled, reads go on so that a caller who goes away ends its request's
  // context; what arrives meanwhile (the next request) waits in the buffer, up to a head's size.
  void Watch() {
    if (watching_ || closed_ || buffer_.size() >= server_.options.max_header_bytes) return;
    watching_ = true;
    stream_.async_read_some(
        buffer_.prepare(4096),
        [self = this->shared_from_this()](beast::error_code ec, size_t n) { self->OnWatch(ec, n); });
  }

  void OnWatch(beast::error_code ec, size_t n) {
    watching_ = false;
    const bool resumed = std::exchange(resuming_, false);
    if (resumed && ec == asio::error::operation_aborted) return ReadHeader();
    if (ec && source_) return Close();
    if (ec) {
      // The caller is done sending; a reset means it is gone, an orderly end of its sending
      // side may still take the answer, after which the connection ends.
      EndRequest();
      if (ec == asio::error::eof || ec == http::error::end_of_stream) {
        // What it sent before its end is still answered.
        peer_done_ = true;
      } else {
        peer_gone_ = true;
      }
      if (handling_ || active_) return;
      if (peer_done_ && buffer_.size() > 0) return ReadHeader();
      Close();
      return;
    }
    buffer_.commit(n);
    if (handling_ || source_) return Watch();
    // Still writing the answer: its end reads the next head.
    if (active_ || closed_) return;
    ReadHeader();
  }

  // Ends the context of the request in hand: its caller has gone or it has been answered.
  void EndRequest() {
    if (cancel_) cancel_();
    cancel_ = nullptr;
  }

  // The socket's and the head timer's expiries run on the machine's steady clock: read from it.
  std::chrono::steady_clock::time_point Deadline() const {
    return std::chrono::steady_clock::now() + server_.options.read_header_timeout;
  }

  void Write(const Request& req, const std::shared_ptr<Response>& res) {
    handling_ = false;
    busy = false;
    EndRequest();
    if (res->stream && !req.IsHead() && !res->abandoned) return StartStream(res);
    if (res->stream) res->stream->Close();
    if (closed_ || peer_gone_) return Close();
    const bool keep = keep_alive_ && !res->abandoned && !stopping_ && !server_.ShuttingDown() &&
                      !(peer_done_ && buffer_.size() == 0);
    auto msg =
        std::make_shared<http::response<http::string_body>>(static_cast<http::status>(res->status), 11);
    for (auto& [name, value] : res->headers) msg->insert(name, value);
    msg->keep_alive(keep);
    if (res->abandoned) {
      msg->content_length(0);
    } else if (req.IsHead()) {
      msg->content_length(res->body.size());
    } else {
      msg->body() = std::move(res->body);
      msg->prepare_payload();
    }
    auto sr = std::make_shared<http::response_serializer<http::string_body>>(*msg);
    if (req.IsHead()) sr->split(true);
    auto done = [self = this->shared_from_this(), msg, sr, keep](beast::error_code ec, size_t) {
      self->active_ = false;
      if (ec || !keep) return self->Close();
      if (!self->watching_) return self->ReadHeader();
      // Pipelined requests already wait in the buffer: the watching read ends so that they are
      // read from there, not left until the client sends more.
      if (self->buffer_.size() > 0) {
        self->resuming_ = true;
        beast::error_code ignored;
        Lowest(self->stream_).socket().cancel(ignored);
        return;
      }
      // The watching read goes on as the next head's first read, within the head's time.
      self->head_deadline_ = self->Deadline();
      self->head_timer_.expires_at(*self->head_deadline_);
      self->head_timer_.async_wait([self](beast::error_code wait_ec) {
        if (!wait_ec && self->watching_) self->Close();
      });
    };
    if (req.IsHead()) {
      http::async_write_header(stream_, *sr, std::move(done));
    } else {
      http::async_write(stream_, *sr, std::move(done));
    }
  }

  // A streamed answer: its head, then each piece as a chunk as it comes, each write within the
  // stream's write time-out; the connection ends with the stream.
  void StartStream(const std::shared_ptr<Response>& res) {
    source_ = res->stream;
    busy = true;
    // A reader that ended its side before its stream began has left: it would hold its place
    // until a write to it failed.
    if (closed_ || peer_gone_ || peer_done_) return Close();
    auto msg = std::make_shared<http::response<http::empty_body>>(static_cast<http::status>(res->status), 11);
    for (auto& [name, value] : res->headers) msg->insert(name, value);
    msg->keep_alive(false);
    msg->chunked(true);
    auto sr = std::make_shared<http::response_serializer<http::empty_body>>(*msg);
    Lowest(stream_).expires_after(server_.options.stream_write_timeout);
    http::async_write_header(stream_, *sr,
                             [self = this->shared_from_this(), msg, sr](beast::error_code ec, size_t) {
                               Lowest(self->stream_).expires_never();
                               if (ec) return self->Close();
                               self->NextPiece();
                             });
  }

  void NextPiece() {
    if (closed_) return;
    source_->Wait([self = this->shared_from_this()] {
      asio::post(self->stream_.get_executor(), [self] { self->Guarded([&] { self->WritePiece(); }); });
    });
  }

  void WritePiece() {
    if (closed_) return;
    bool ended = false;
    std::string text = source_->Take(ended);
    piece_.clear();
    if (!text.empty()) piece_ = fmt::format("{:x}\r\n{}\r\n", text.size(), text);
    if (ended) piece_ += "0\r\n\r\n";
    if (piece_.empty()) return NextPiece();
    Lowest(stream_).expires_after(server_.options.stream_write_timeout);
    asio::async_write(stream_, asio::buffer(piece_),
                      [self = this->shared_from_this(), ended](beast::error_code ec, size_t) {
                        Lowest(self->stream_).expires_never();
                        if (ec || ended) return self->Close();
                        self->NextPiece();
                      });
  }

  // Answers a request the server will not take, without reading its body, and ends the
  // connection.
  void Refuse(Response res) {
    active_ = true;
    busy = false;
    reader_.reset();
    Lowest(stream_).expires_after(server_.options.read_header_timeout);
    auto msg = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(res.status), 11);
    for (auto& [name, value] : res.headers) msg->insert(name, value);
    msg->body() = std::move(res.body);
    msg->keep_alive(false);
    msg->prepare_payload();
    http::async_write(stream_, *msg, [self = this->shared_from_this(), msg](beast::error_code ec, size_t) {
      self->active_ = false;
      if (ec) return self->Close();
      self->Linger();
    });
  }

  // After a refusal the client may still be sending the body it was not asked for; closing with
  // those bytes unread would reset the connection and lose the answer. So the sending side is
  // shut and what arrives is dropped, for a short while and up to a bound, before closing.
  void Linger() {
    beast::error_code ec;
    Lowest(stream_).socket().shutdown(asio::socket_base::shutdown_send, ec);
    if (ec) return Close();
    head_timer_.expires_after(std::chrono::seconds(1));
    head_timer_.async_wait([self = this->shared_from_this()](beast::error_code wait_ec) {
      if (!wait_ec) self->Close();
    });
    Drain(0);
  }

  void Drain(size_t dropped) {
    constexpr size_t kMaxDropped = size_t{4} << 20;
    if (closed_ || dropped > kMaxDropped) return Close();
    if (!drain_) drain_ = std::make_unique<std::array<char, 16384>>();
    Lowest(stream_).socket().async_read_some(
        asio::buffer(*drain_), [self = this->shared_from_this(), dropped](beast::error_code ec, size_t n) {
          if (ec) return self->Close();
          self->Drain(dropped + n);
        });
  }

  void Close() {
    if (closed_) return;
    closed_ = true;
    head_timer_.cancel();
    EndRequest();
    if (source_) source_->Close();
    beast::error_code ec;
    Lowest(stream_).socket().shutdown(asio::socket_base::shutdown_both, ec);
    Lowest(stream_).close();
  }

  Impl& server_;
  Stream stream_;
  asio::steady_timer head_timer_;
  std::optional<std::chrono::steady_clock::time_point> head_deadline_;
  base::CancelFunc cancel_;
  bool handling_ = false;
  bool watching_ = false;
  bool resuming_ = false;
  bool peer_done_ = false;  // the caller has ended its sending side
  bool peer_gone_ = false;
  beast::flat_buffer buffer_;
  std::optional<RequestReader> reader_;
  Admission admission_;
  std::shared_ptr<std::string> continue_;
  std::unique_ptr<std::array<char, 16384>> drain_;
  std::shared_ptr<operations::BodyStream> source_;  // of a streamed answer
  std::string piece_;
  bool keep_alive_ = true;
  bool active_ = false;
  bool stopping_ = false;
  bool closed_ = false;
};

// One HTTP/2 connection over TLS, driven by nghttp2 on the connection's strand.
class Http2Conn : public Impl::Conn, public std::enable_shared_from_this<Http2Conn> {
 public:
  Http2Conn(Impl& server, TlsStream stream)
      : server_(server), stream_(std::move(stream)), idle_timer_(stream_.get_executor()) {}
  ~Http2Conn() override {
    if (session_) nghttp2_session_del(session_);
    server_.Remove(this);
  }

  void Start() {
    nghttp2_session_callbacks* cbs = nullptr;
    nghttp2_session_callbacks_new(&cbs);
    nghttp2_session_callbacks_set_on_begin_headers_callback(cbs, &OnBeginHeaders);
    nghttp2_session_callbacks_set_on_header_callback(cbs, &OnHeader);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, &OnData);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, &OnFrame);
    nghttp2_session_callbacks_set_on_stream_close_callback(cbs, &OnStreamClose);
    nghttp2_session_server_new(&session_, cbs, this);
    nghttp2_session_callbacks_del(cbs);
    const auto head_cap =
        static_cast<uint32_t>(std::min<size_t>(server_.options.max_header_bytes, UINT32_MAX));
    nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, server_.options.max_streams},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, head_cap}};
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, 2);
    Lowest(stream_).expires_never();
    Touch();
    Flush();
    Read();
  }

  void CloseIfIdle() override {
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      if (self->closed_ || self->stopping_) return;
      self->stopping_ = true;
      nghttp2_submit_goaway(self->session_, NGHTTP2_FLAG_NONE,
                            nghttp2_session_get_last_proc_stream_id(self->session_), NGHTTP2_NO_ERROR,
                            nullptr, 0);
      self->Flush();
    });
  }

 private:
  struct StreamState {
    Request req;
    size_t head_bytes = 0;
    bool head_too_large = false;
    bool admitted = false;
    bool answered = false;  // refused or dispatched
    Admission admission;
    std::shared_ptr<BodyLease> lease;
    std::shared_ptr<Response> res;
    size_t sent = 0;
    base::CancelFunc cancel;
  };

  static Http2Conn* Self(void* p) { return static_cast<Http2Conn*>(p); }

  static int OnBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      Self(user)->streams_[frame->hd.stream_id];
    }
    return 0;
  }

  static int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                      const uint8_t* value, size_t valuelen, uint8_t, void* user) {
    auto* self = Self(user);
    auto it = self->streams_.find(frame->hd.stream_id);
    if (it == self->streams_.end() || it->second.admitted) return 0;
    StreamState& s = it->second;
    // As HTTP/1 counts a head: the list's bytes, each field with its overhead.
    s.head_bytes += namelen + valuelen + 32;
    if (s.head_too_large || s.head_bytes > self->server_.options.max_header_bytes ||
        namelen > kMaxFieldName || valuelen > kMaxFieldValue) {
      s.head_too_large = true;
      s.req = Request{};
      return 0;
    }
    std::string n(reinterpret_cast<const char*>(name), namelen);
    std::string v(reinterpret_cast<const char*>(value), valuelen);
    Request& req = s.req;
    if (n == ":method") {
      req.method = std::move(v);
    } else if (n == ":path") {
      req.target = std::move(v);
    } else if (n == ":authority") {
      req.headers.insert(req.headers.begin(), {"Host", std::move(v)});
    } else if (n == "content-length") {
      char* end = nullptr;
      long long len = std::strtoll(v.c_str(), &end, 10);
      if (*end == '\0' && len >= 0) req.content_length = len;
      req.headers.emplace_back(std::move(n), std::move(v));
    } else if (!n.empty() && n[0] != ':') {
      req.headers.emplace_back(std::move(n), std::move(v));
    }
    return 0;
  }

  static int OnData(nghttp2_session*, uint8_t, int32_t stream_id, const uint8_t* data, size_t len,
                    void* user) {
    auto* self = Self(user);
    auto it = self->streams_.find(stream_id);
    if (it == self->streams_.end()) return 0;
    StreamState& s = it->second;
    if (s.answered || !s.admitted) return 0;
    if (s.req.body.size() + len > s.admission.max_body) {
      self->Refuse(stream_id, ErrorAnswer(413, kBodyTooLarge));
    } else if (!s.lease->Take(len)) {
      self->Refuse(stream_id, ErrorAnswer(503, kBodiesFull));
    } else {
      s.req.body.append(reinterpret_cast<const char*>(data), len);
    }
    return 0;
  }

  static int OnFrame(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto* self = Self(user);
    self->Touch();
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      self->Admit(frame->hd.stream_id);
    }
    if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
        (frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) {
      self->Dispatch(frame->hd.stream_id);
    }
    return 0;
  }

  static int OnStreamClose(nghttp2_session*, int32_t stream_id, uint32_t, void* user) {
    Self(user)->fields_.Take(stream_id);
    auto& streams = Self(user)->streams_;
    if (auto it = streams.find(stream_id); it != streams.end()) {
      if (it->second.cancel) it->second.cancel();
      streams.erase(it);
    }
    return 0;
  }

  static ssize_t ReadBody(nghttp2_session*, int32_t stream_id, uint8_t* buf, size_t length, uint32_t* flags,
                          nghttp2_data_source*, void* user) {
    auto it = Self(user)->streams_.find(stream_id);
    if (it == Self(user)->streams_.end() || !it->second.res) {
      *flags |= NGHTTP2_DATA_FLAG_EOF;
      return 0;
    }
    StreamState& s = it->second;
    const std::string& body = s.res->body;
    size_t n = std::min(length, body.size() - s.sent);
    std::memcpy(buf, body.data() + s.sent, n);  // NOLINT(bugprone-not-null-terminated-result): frame bytes
    s.sent += n;
    if (s.sent == body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  // The head is whole: the same checks as on HTTP/1 before a byte of the body is taken.
  void Admit(int32_t id) {
    auto it = streams_.find(id);
    if (it == streams_.end() || it->second.admitted) return;
    StreamState& s = it->second;
    s.admitted = true;
    if (fields_.Take(id) || s.head_too_large) return Refuse(id, ErrorAnswer(431, kHeadTooLarge));
    Response refusal;
    s.admission = server_.Admit(s.req, refusal);
    if (s.admission.refused) return Refuse(id, std::move(refusal));
    const auto declared = static_cast<size_t>(s.req.content_length.value_or(0));
    if (declared > s.admission.max_body) return Refuse(id, ErrorAnswer(413, kBodyTooLarge));
    if (declared > server_.bodies.Free()) return Refuse(id, ErrorAnswer(503, kBodiesFull));
    s.lease = std::make_shared<BodyLease>(server_.bodies);
  }

  // Answers a stream without running its handler; what it still sends is dropped.
  void Refuse(int32_t id, Response res) {
    auto it = streams_.find(id);
    if (it == streams_.end() || it->second.answered) return;
    if (it->second.req.IsHead()) res.body.clear();
    it->second.answered = true;
    it->second.req = Request{};
    it->second.lease.reset();
    ++active_;
    Respond(id, std::make_shared<Response>(std::move(res)));
  }

  void Dispatch(int32_t id) {
    auto it = streams_.find(id);
    if (it == streams_.end() || it->second.answered || !it->second.admitted) return;
    StreamState& s = it->second;
    s.answered = true;
    ++active_;
    busy = true;
    auto req = std::make_shared<Request>(std::move(s.req));
    std::tie(req->ctx, s.cancel) = base::WithCancel(server_.requests);
    server_.Dispatch(req, s.admission, std::move(s.lease),
                     [self = shared_from_this(), id, req](const std::shared_ptr<Response>& res) {
                       // Streamed answers go out over HTTP/1.1 only; the stream (a reader's
                       // place) is let go now.
                       if (res->stream) {
                         res->stream->Close();
                         *res = ErrorAnswer(505, kStreamNeedsHTTP1);
                       }
                       if (req->IsHead()) res->body.clear();
                       asio::post(self->stream_.get_executor(), [self, id, res] { self->Respond(id, res); });
                     });
  }

  void Respond(int32_t id, const std::shared_ptr<Response>& res) {
    --active_;
    busy = active_ > 0;
    Touch();
    auto it = streams_.find(id);
    if (it != streams_.end() && !closed_) {
      if (res->abandoned) {
        nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_INTERNAL_ERROR);
      } else {
        it->second.res = res;
        std::vector<std::pair<std::string, std::string>> fields;
        fields.emplace_back(":status", std::to_string(res->status));
        for (const auto& [name, value] : res->headers) {
          std::string lower = name;
          for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          if (lower == "connection" || lower == "keep-alive" || lower == "transfer-encoding") continue;
          fields.emplace_back(std::move(lower), value);
        }
        fields.emplace_back("content-length", std::to_string(res->body.size()));
        std::vector<nghttp2_nv> nva;
        nva.reserve(fields.size());
        for (auto& [n, v] : fields) {
          nva.push_back({reinterpret_cast<uint8_t*>(n.data()), reinterpret_cast<uint8_t*>(v.data()), n.size(),
                         v.size(), NGHTTP2_NV_FLAG_NONE});
        }
        nghttp2_data_provider provider{};
        provider.read_callback = &ReadBody;
        nghttp2_submit_response(session_, id, nva.data(), nva.size(), &provider);
      }
    }
    Flush();
  }

  void Read() {
    stream_.async_read_some(asio::buffer(rbuf_), [self = shared_from_this()](beast::error_code ec, size_t n) {
      if (ec) return self->Close();
      try {
        self->fed_.clear();
        self->fields_.Feed(reinterpret_cast<const uint8_t*>(self->rbuf_.data()), n, self->fed_);
        ssize_t rv = nghttp2_session_mem_recv(
            self->session_, reinterpret_cast<const uint8_t*>(self->fed_.data()), self->fed_.size());
        if (rv < 0) {
          self->server_.LogInfo(std::string("http2: ") + nghttp2_strerror(static_cast<int>(rv)));
          return self->Close();
        }
        self->Flush();
      } catch (const std::exception& e) {
        self->server_.LogInfo(std::string("http2: serving a connection: ") + e.what());
        return self->Close();
      }
      if (!self->closed_) self->Read();
    });
  }

  void Flush() {
    if (writing_ || closed_) return;
    const uint8_t* data = nullptr;
    for (ssize_t n; (n = nghttp2_session_mem_send(session_, &data)) > 0;) {
      wbuf_.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
    }
    if (wbuf_.empty()) {
      const bool done = stopping_ && active_ == 0;
      if (done || (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_))) Close();
      return;
    }
    writing_ = true;
    asio::async_write(stream_, asio::buffer(wbuf_),
                      [self = shared_from_this()](beast::error_code ec, size_t) {
                        self->writing_ = false;
                        self->wbuf_.clear();
                        if (ec) return self->Close();
                        self->Flush();
                      });
  }

  // The idle time-out: with nothing in flight and no whole frame for that long, the connection
  // goes; bytes that trickle in without making a frame do not keep it.
  void Touch() {
    idle_timer_.expires_after(server_.options.idle_timeout);
    idle_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->closed_) return;
      if (self->active_ == 0) return self->Close();
      self->Touch();
    });
  }

  void Close() {
    if (closed_) return;
    closed_ = true;
    idle_timer_.cancel();
    for (auto& [id, s] : streams_) {
      if (s.cancel) s.cancel();
    }
    beast::error_code ec;
    Lowest(stream_).socket().shutdown(asio::socket_base::shutdown_both, ec);
    Lowest(stream_).close();
  }

  Impl& server_;
  TlsStream stream_;
  nghttp2_session* session_ = nullptr;
  std::array<char, 16384> rbuf_{};
  // Fields the library could not decode are replaced on the way in.
  OversizedFields fields_;
  std::string fed_;
  std::string wbuf_;
  std::map<int32_t, StreamState> streams_;
  asio::steady_timer idle_timer_;
  int active_ = 0;
  bool writing_ = false;
  bool stopping_ = false;
  bool closed_ = false;
};

// A TLS connection until its handshake is done; then HTTP/2 or HTTP/1.1 as ALPN chose.
class TlsHandshake : public Impl::Conn, public std::enable_shared_from_this<TlsHandshake> {
 public:
  TlsHandshake(Impl& server, tcp::socket socket, std::string peer)
      : server_(server), stream_(TcpStream(std::move(socket)), *server.tls), peer_(std::move(peer)) {}
  ~TlsHandshake() override {
    server_.EndHandshake(seq);
    server_.Remove(this);
  }

  void Start() {
    server_.BeginHandshake(shared_from_this());
    Lowest(stream_).expires_after(server_.options.read_header_timeout);
    stream_.async_handshake(ssl::stream_base::server, [self = shared_from_this()](beast::error_code ec) {
      self->server_.EndHandshake(self->seq);
      if (ec) {
        self->server_.LogInfo("http: TLS handshake error from " + self->peer_ + ": " + ec.message());
        beast::error_code ignored;
        Lowest(self->stream_).socket().close(ignored);
        return;
      }
      const unsigned char* proto = nullptr;
      unsigned int len = 0;
      SSL_get0_alpn_selected(self->stream_.native_handle(), &proto, &len);
      if (len == 2 && std::memcmp(proto, "h2", 2) == 0) {
        auto conn = std::make_shared<Http2Conn>(self->server_, std::move(self->stream_));
        self->server_.Replace(self->seq, conn);
        conn->Start();
      } else {
        auto conn = std::make_shared<Http1Conn<TlsStream>>(self->server_, std::move(self->stream_));
        self->server_.Replace(self->seq, conn);
        conn->Start();
      }
    });
  }

  void CloseIfIdle() override {
    asio::post(Lowest(stream_).get_executor(), [self = shared_from_this()] {
      beast::error_code ec;
      Lowest(self->stream_).socket().close(ec);
    });
  }

 private:
  Impl& server_;
  TlsStream stream_;
  std::string peer_;
};

constexpr long kSessionCacheSize = 256;

int SelectALPN(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
               unsigned int inlen, void*) {
  static const unsigned char kProtocols[] = "\x02h2\x08http/1.1";
  unsigned char* selected = nullptr;
  if (SSL_select_next_proto(&selected, outlen, kProtocols, sizeof(kProtocols) - 1, in, inlen) !=
      OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_NOACK;
  }
  *out = selected;
  return SSL_TLSEXT_ERR_OK;
}

bool Temporary(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted || ec.value() == ENFILE;
}

// Starts a connection unless the server is full of busy ones.
template <class C, class... Args>
void Open(Impl& server, Args&&... args) {
  auto conn = std::make_shared<C>(server, std::forward<Args>(args)...);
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
    socket.set_option(tcp::no_delay(true), ec);
    if (tls) {
      auto ep = socket.remote_endpoint(ec);
      Open<TlsHandshake>(*this, std::move(socket),
                         ec ? std::string("?") : ep.address().to_string() + ":" + std::to_string(ep.port()));
      return;
    }
    Open<Http1Conn<TcpStream>>(*this, TcpStream(std::move(socket)));
  } else {
    Open<Http1Conn<UnixStream>>(*this, UnixStream(std::move(socket)));
  }
}

void Impl::Accept() {
  auto on_error = [this](beast::error_code ec) {
    if (ec == asio::error::operation_aborted || ShuttingDown()) return;
    if (Temporary(ec)) {
      LogInfo("http: Accept error: " + ec.message() + "; retrying");
      retry_timer.expires_after(std::chrono::milliseconds(50));
      retry_timer.async_wait([this](beast::error_code wait_ec) {
        if (!wait_ec) Accept();
      });
      return;
    }
    {
      std::lock_guard lock(mu);
      serve_failure = base::NewFailure("accept: " + ec.message());
    }
    StopAccepting();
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
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return std::max(2, std::min(handler_threads, cores));
}

}  // namespace

// Runs the loop until it is out of work. A handler that throws loses its own connection (its
// state goes with the unwound handler), and the loop goes on for the others.
void Impl::Run() {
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
  impl_->pool.Wait();
  impl_->waiting_pool.Wait();
  impl_->io.stop();
}

std::pair<std::unique_ptr<Server>, base::FailurePtr> Server::New(ServerOptions options) {
  auto impl = std::make_unique<Impl>(std::move(options));
  if (impl->options.tls) {
    impl->tls = std::make_unique<ssl::context>(ssl::context::tls_server);
    SSL_CTX* ctx = impl->tls->native_handle();
    boost::system::error_code ec;
    impl->tls->use_certificate_chain(asio::buffer(impl->options.tls->cert_pem), ec);
    if (!ec) impl->tls->use_private_key(asio::buffer(impl->options.tls->key_pem), ssl::context::pem, ec);
    if (ec) return {nullptr, base::NewFailure("tls: " + ec.message())};
    SSL_CTX_set_alpn_select_cb(ctx, &SelectALPN, nullptr);
    // Idle connections hold no record buffers, and the session cache stays small: a flood of
    // handshakes leaves neither behind.
    SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
    SSL_CTX_sess_set_cache_size(ctx, kSessionCacheSize);
  }
  return {std::unique_ptr<Server>(new Server(std::move(impl))), nullptr};
}

base::FailurePtr Server::Serve(std::unique_ptr<Listener> listener) {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.mu);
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
    sockaddr_storage addr{};
    socklen_t len = sizeof(addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    s.tcp_acceptor.emplace(s.io);
    s.tcp_acceptor->assign(addr.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
  }
  if (ec) {
    ::close(fd);
    s.listener->Close();
    return base::NewFailure("serve: " + ec.message());
  }
  s.work.emplace(s.io.get_executor());
  s.Accept();
  std::vector<std::thread> others;
  const int loops = LoopThreads(s.options.handler_threads);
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
      conns.clear();
      for (auto& [seq, weak] : s.conns) {
        if (auto c = weak.lock()) conns.push_back(std::move(c));
      }
    }
    for (auto& c : conns) c->CloseIfIdle();
    conns.clear();
    std::unique_lock lock(s.mu);
    if (s.conns.empty()) break;
    s.cv.wait_for(lock, std::chrono::milliseconds(50));
    if (s.conns.empty()) break;
  }
  asio::post(s.io, [&s] { s.work.reset(); });
}

std::pair<std::unique_ptr<Server>, base::FailurePtr> CreateHTTPServer(bool secure,
                                                                      operations::HTTPHandler handler,
                                                                      logging::LoggerPtr logger,
                                                                      operations::HeadCheck head_check) {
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
