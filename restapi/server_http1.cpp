#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "restapi/server_conn.h"

namespace vusk::restapi {
namespace {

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

  void Start() override { ReadHeader(); }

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

}  // namespace

std::shared_ptr<Impl::Conn> NewHttp1Conn(Impl& server, TcpStream stream) {
  return std::make_shared<Http1Conn<TcpStream>>(server, std::move(stream));
}

std::shared_ptr<Impl::Conn> NewHttp1Conn(Impl& server, UnixStream stream) {
  return std::make_shared<Http1Conn<UnixStream>>(server, std::move(stream));
}

std::shared_ptr<Impl::Conn> NewHttp1Conn(Impl& server, TlsStream stream) {
  return std::make_shared<Http1Conn<TlsStream>>(server, std::move(stream));
}

}  // namespace vusk::restapi
