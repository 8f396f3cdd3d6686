/*
 * Serves HTTP/2 on one TLS connection: bytes read from the stream pass through fields_ into an
 * nghttp2 session, whose callbacks build one StreamState per request. A request is admitted when
 * its head is whole, gathers its body under a lease and is dispatched at END_STREAM, unless a
 * refusal answers it earlier. Answers are posted back to the stream's executor, submitted to
 * nghttp2 and drained by Flush, which keeps a single write in flight. The session, the stream map
 * and the counters have no lock, so code that touches them must run on that executor. Pending
 * asynchronous operations hold a shared_ptr that keeps the connection alive.
 */
#include <nghttp2/nghttp2.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "restapi/h2_fields.h"
#include "restapi/server_conn.h"

namespace vusk::restapi {
namespace {

// One HTTP/2 connection over TLS, driven by nghttp2 on the connection's strand.
class Http2Conn : public Impl::Conn, public std::enable_shared_from_this<Http2Conn> {
 public:
  // The timer takes its executor from stream_, not from the moved-from parameter, so stream_ must
  // stay declared before idle_timer_.
  Http2Conn(Impl& server, TlsStream stream)
      : server_(server), stream_(std::move(stream)), idle_timer_(stream_.get_executor()) {}
  ~Http2Conn() override {
    if (session_) nghttp2_session_del(session_);
    server_.Remove(this);
  }

  // A shared_ptr must own the object before this call, because Touch, Flush and Read use
  // shared_from_this; the constructor could not do this work.
  void Start() override {
    nghttp2_session_callbacks* cbs = nullptr;
    nghttp2_session_callbacks_new(&cbs);
    nghttp2_session_callbacks_set_on_begin_headers_callback(cbs, &OnBeginHeaders);
    nghttp2_session_callbacks_set_on_header_callback(cbs, &OnHeader);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, &OnData);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, &OnFrame);
    nghttp2_session_callbacks_set_on_stream_close_callback(cbs, &OnStreamClose);
    nghttp2_session_server_new(&session_, cbs, this);
    nghttp2_session_callbacks_del(cbs);
    // A setting's value has 32 bits while the limit is a size_t, so a larger limit is clamped
    // instead of being cut to its low bits.
    const auto head_cap =
        static_cast<uint32_t>(std::min<size_t>(server_.options.max_header_bytes, UINT32_MAX));
    nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, server_.options.max_streams},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, head_cap}};
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, 2);
    // Turns off the deadline of the lower stream, which would otherwise cut long-lived
    // connections; idle_timer_ takes over from here.
    Lowest(stream_).expires_never();
    Touch();
    Flush();
    Read();
  }

  // Posts to the executor, so the caller may be on another thread. It does not close at once: it
  // queues a GOAWAY, and Flush closes the connection when no request is active and nothing is left
  // to write. The first check keeps a second call from queueing another GOAWAY.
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
  // Lives from OnBeginHeaders to OnStreamClose. admitted means that the head has been judged, even
  // when the verdict was a refusal; answered means that the stream's one answer is settled, so
  // later data and a later Dispatch are ignored.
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
    // Fields that arrive after the head was judged, such as trailers, are dropped here.
    if (it == self->streams_.end() || it->second.admitted) return 0;
    StreamState& s = it->second;
    // As HTTP/1 counts a head: the list's bytes, each field with its overhead.
    s.head_bytes += namelen + valuelen + 32;
    if (s.head_too_large || s.head_bytes > self->server_.options.max_header_bytes ||
        namelen > kMaxFieldName || valuelen > kMaxFieldValue) {
      // The flag sticks for the rest of the head, and what was gathered is freed. Returning 0 lets
      // nghttp2 go on decoding the block, which the connection's shared header table needs; the
      // 431 is sent later, by Admit.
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
      // Stored when digits run to the end of the value: "12" gives 12, while "12x" leaves
      // content_length unset. The header itself is kept in both cases.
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
    // The limit is inclusive: with max_body 16 and 10 bytes held, a chunk of 6 fits and one of 7
    // is refused.
    if (s.req.body.size() + len > s.admission.max_body) {
      self->Refuse(stream_id, ErrorAnswer(413, kBodyTooLarge));
    } else if (!s.lease->Take(len)) {
      self->Refuse(stream_id, ErrorAnswer(503, kBodiesFull));
    } else {
      s.req.body.append(reinterpret_cast<const char*>(data), len);
    }
    return 0;
  }

  // Admit must come before Dispatch, because a HEADERS frame with END_STREAM needs both in this
  // one call and Dispatch ignores a stream that was not admitted. Trailers carrying END_STREAM
  // also lead to Dispatch, but not to a second Admit.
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
      // Tells a handler still at work that its caller is gone. active_ is not lowered here: the
      // answer still reaches Respond, which lowers it and finds no stream.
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
    // sent does not pass body.size(), so the subtraction cannot wrap. A body of 20,000 bytes read
    // with length 16,384 goes out as 16,384 and then 3,616 with EOF; an empty body gives EOF at
    // once.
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
    // Take stands first so that it runs even when the head is already known to be too large.
    if (fields_.Take(id) || s.head_too_large) return Refuse(id, ErrorAnswer(431, kHeadTooLarge));
    Response refusal;
    s.admission = server_.Admit(s.req, refusal);
    if (s.admission.refused) return Refuse(id, std::move(refusal));
    // A missing length counts as 0 and passes both checks; OnData then enforces the limits on the
    // bytes that really arrive. Free() reserves nothing, so the lease can still fail later.
    const auto declared = static_cast<size_t>(s.req.content_length.value_or(0));
    if (declared > s.admission.max_body) return Refuse(id, ErrorAnswer(413, kBodyTooLarge));
    if (declared > server_.bodies.Free()) return Refuse(id, ErrorAnswer(503, kBodiesFull));
    s.lease = std::make_shared<BodyLease>(server_.bodies);
  }

  // Answers a stream without running its handler; what it still sends is dropped.
  void Refuse(int32_t id, Response res) {
    auto it = streams_.find(id);
    if (it == streams_.end() || it->second.answered) return;
    // Must be asked before req is reset below.
    if (it->second.req.IsHead()) res.body.clear();
    it->second.answered = true;
    it->second.req = Request{};
    it->second.lease.reset();
    // Balances the decrement in Respond.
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
    // The context derives from the server's own, so it ends when the server cancels its requests
    // as well as when this stream closes.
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
                       // Respond works on the session and the stream map, so the answer goes to
                       // the connection's executor whatever thread the handler used.
                       asio::post(self->stream_.get_executor(), [self, id, res] { self->Respond(id, res); });
                     });
  }

  void Respond(int32_t id, const std::shared_ptr<Response>& res) {
    // Comes before the lookup, since a stream that closed meanwhile must still be counted off or
    // the connection would look busy for good.
    --active_;
    busy = active_ > 0;
    Touch();
    auto it = streams_.find(id);
    if (it != streams_.end() && !closed_) {
      if (res->abandoned) {
        nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_INTERNAL_ERROR);
      } else {
        // Kept in the stream's state because ReadBody copies from this body long after Respond has
        // returned.
        it->second.res = res;
        std::vector<std::pair<std::string, std::string>> fields;
        fields.emplace_back(":status", std::to_string(res->status));
        for (const auto& [name, value] : res->headers) {
          std::string lower = name;
          // HTTP/2 requires lower-case field names and forbids the connection-level fields skipped
          // below.
          for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          if (lower == "connection" || lower == "keep-alive" || lower == "transfer-encoding") continue;
          fields.emplace_back(std::move(lower), value);
        }
        fields.emplace_back("content-length", std::to_string(res->body.size()));
        std::vector<nghttp2_nv> nva;
        nva.reserve(fields.size());
        // nva points into the strings of fields, which must not change until the submit call;
        // without NO_COPY flags nghttp2 copies names and values there.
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
      // Flush may have closed the connection, in which case no new read is started.
      if (!self->closed_) self->Read();
    });
  }

  // Does nothing while a write is in flight: async_write still reads wbuf_, so it must not change.
  // The completion handler clears it and calls Flush again for whatever was queued meanwhile.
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
    // Setting a new expiry cancels the earlier wait, whose handler then returns on its error code,
    // so one time-out counts at a time.
    idle_timer_.expires_after(server_.options.idle_timeout);
    idle_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->closed_) return;
      if (self->active_ == 0) return self->Close();
      self->Touch();
    });
  }

  // Runs its steps once. Closing the socket makes the pending read or write complete with an
  // error, which releases the references they hold.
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
  // Streams between Refuse or Dispatch and their Respond.
  int active_ = 0;
  bool writing_ = false;
  bool stopping_ = false;
  bool closed_ = false;
};

}  // namespace

std::shared_ptr<Impl::Conn> NewHttp2Conn(Impl& server, TlsStream stream) {
  return std::make_shared<Http2Conn>(server, std::move(stream));
}

}  // namespace vusk::restapi
