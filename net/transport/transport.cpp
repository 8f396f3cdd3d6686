#include "net/transport/transport.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include "net/transport/curl/failure.h"
#include "net/transport/curl/handles.h"
#include "net/transport/url.h"
#include "pkg/base/checked_mutex.h"
#include "pkg/base/text.h"
#include "pkg/errors/error.h"
#include "pkg/errors/url_error.h"

namespace vusk::transport {

using base::Clock;
using base::FailurePtr;

namespace {

using namespace std::chrono_literals;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// curl takes its receive buffer afresh for each request, and one of the allocator's mapping size
// (see main) is mapped and unmapped each time: a ranged read of a few KiB gets a buffer for its
// range and its answer's head instead.
size_t ReceiveBufferFor(const Request& req, size_t configured) {
  constexpr size_t kHeadRoom = 16 * 1024;  // curl's own default size
  const std::string range = req.header.Get("Range");
  if (!range.starts_with("bytes=")) return configured;
  const char* const last = range.data() + range.size();
  int64_t start = 0;
  int64_t end = 0;
  const auto first = std::from_chars(range.data() + 6, last, start);
  if (first.ec != std::errc() || first.ptr == last || *first.ptr != '-') return configured;
  const auto second = std::from_chars(first.ptr + 1, last, end);
  if (second.ec != std::errc() || second.ptr != last || end < start) return configured;
  const auto size = static_cast<uint64_t>(end - start) + 1;
  return size < configured ? std::min(configured, static_cast<size_t>(size) + kHeadRoom) : configured;
}

long Millis(base::Duration d) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

bool ValidHeaderName(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= ' ' || c >= 0x7f || c == ':' || std::strchr("\"(),/;<=>?@[\\]{}", c) != nullptr) return false;
  }
  return true;
}

bool ValidHeaderValue(const std::string& value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// What header lines lose at their ends: blanks and line ends, nothing else (a value's other bytes
// are its own).
constexpr std::string_view kLineBlanks = " \t\r\n";

// What is left of a plain-text body before it is received straight into the reader's buffers
// (see Exchange::ReadDirect) on a transport that keeps connections. curl never reads that
// connection again, so it cannot be kept for another exchange: a body this long pays for its new
// connection many times over. A transport that keeps none loses nothing by it.
constexpr int64_t kDirectBody = 1 << 20;

// A body at least this long that holds its bytes in place (Body::InPlace) is sent from there
// straight to a plain-text connection: no copy into curl's buffer, a write of a slot's bytes
// at a time. Shorter bodies are not worth the hand-over to curl and back.
constexpr int64_t kInPlaceBody = 1 << 20;

// libcurl before 8 asks the read function for the body only once the request's head has left
// (what is left of it goes through curl's own reader first), so bytes written to the socket
// then follow the head. Later versions may hold the head in their send buffer when they ask.
bool CurlSendsTheHeadFirst() {
  static const bool yes = curl_version_info(CURLVERSION_NOW)->version_num < 0x080000;
  return yes;
}

// One multi handle with its one easy handle; its connection cache keeps the connection of the
// last exchange alive for the next one to the same origin. The easy handle goes first.
// Handles are kept per origin and lane: a kept connection only ever carries requests of the lane
// (interface) it was dialled on.
struct Handle {
  curl::Multi multi;
  curl::Easy easy;
  std::string origin;
  std::optional<std::string> lane;
  Clock::time_point idle_since;
  curl_socket_t sock = CURL_SOCKET_BAD;  // the last socket curl opened (it keeps one connection)
};

struct ConnEntry {
  std::unique_ptr<Conn> conn;
  uint64_t owner = 0;  // the exchange that dialled it
  bool connected = false;
  std::string local;  // "ip:port", learned once connected
};

bool PeerKnown(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  return ::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0;
}

// "ip:port" of a socket's own end, or of its peer's.
std::string EndText(int fd, bool peer) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  auto* a = reinterpret_cast<sockaddr*>(&ss);
  if ((peer ? ::getpeername(fd, a, &len) : ::getsockname(fd, a, &len)) != 0) return "";
  char buf[INET6_ADDRSTRLEN] = {};
  int port = 0;
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    port = ntohs(a->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    port = ntohs(a->sin6_port);
  } else {
    return "";
  }
  return std::string(buf) + ":" + std::to_string(port);
}

std::string LocalText(int fd) { return EndText(fd, false); }

std::string PeerText(const curl_sockaddr* a) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (a->family == AF_INET) {
    auto* v4 = reinterpret_cast<const sockaddr_in*>(&a->addr);
    inet_ntop(AF_INET, &v4->sin_addr, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(ntohs(v4->sin_port));
  }
  if (a->family == AF_INET6) {
    auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a->addr);
    inet_ntop(AF_INET6, &v6->sin6_addr, buf, sizeof buf);
    std::string out = "[";
    out += buf;
    out += "]:" + std::to_string(ntohs(v6->sin6_port));
    return out;
  }
  return "";
}

}  // namespace

struct HTTPTransport::State {
  TransportOptions opts;
  std::mutex share_locks[CURL_LOCK_DATA_LAST];
  curl::Share share;  // after its locks, before the handles that use it

  std::mutex pool_mu;
  std::deque<Handle> idle;  // most recently used first

  std::mutex conns_mu;
  std::unordered_map<int, ConnEntry> conns;  // the dialled connections by socket

  // The proxy of each origin, as the environment named it when the origin was first asked for:
  // the agent never changes its proxy variables, and reading them and matching NO_PROXY took
  // allocations and a parse on every request. A few origins at most; bounded all the same.
  std::mutex proxy_mu;
  std::unordered_map<std::string, std::string> proxies;

  std::string ProxyFor(const std::string& origin, const URLParts& parts) {
    constexpr size_t kMaxOrigins = 256;
    {
      std::lock_guard lk(proxy_mu);
      auto it = proxies.find(origin);
      if (it != proxies.end()) return it->second;
    }
    std::string proxy = ProxyFromEnvironment(parts);
    std::lock_guard lk(proxy_mu);
    if (proxies.size() >= kMaxOrigins) proxies.clear();
    proxies.emplace(origin, proxy);
    return proxy;
  }

  explicit State(TransportOptions o) : opts(std::move(o)) {
    GlobalInit();
    share = curl::NewShare();
    curl_share_setopt(share.get(), CURLSHOPT_LOCKFUNC, &LockShare);
    curl_share_setopt(share.get(), CURLSHOPT_UNLOCKFUNC, &UnlockShare);
    curl_share_setopt(share.get(), CURLSHOPT_USERDATA, this);
    curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  ~State() {
    // The handles close their sockets through CloseSocket, which still needs conns.
    idle.clear();
    share.reset();
    // Whatever is left was closed by curl without telling us; its number may be another's now.
    for (auto& [fd, entry] : conns) entry.conn->Close(false);
  }

  static void LockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<State*>(user)->share_locks[data].lock();
  }
  static void UnlockShare(CURL*, curl_lock_data data, void* user) {
    static_cast<State*>(user)->share_locks[data].unlock();
  }

  // The kept lanes whose interface is gone; asked outside the pool's lock.
  std::vector<std::string> DeadLanes() {
    std::vector<std::string> lanes;
    if (!opts.dial.alive) return lanes;
    {
      std::lock_guard lk(pool_mu);
      for (const auto& h : idle) {
        if (h.lane && !h.lane->empty() && std::find(lanes.begin(), lanes.end(), *h.lane) == lanes.end())
          lanes.push_back(*h.lane);
      }
    }
    std::erase_if(lanes, [this](const std::string& lane) { return opts.dial.alive(lane); });
    return lanes;
  }

  Handle Acquire(const std::string& origin, const std::optional<std::string>& lane) {
    std::vector<Handle> expired;
    Handle out;
    const std::vector<std::string> dead = DeadLanes();
    {
      std::lock_guard lk(pool_mu);
      auto now = Clock::now();
      for (auto it = idle.begin(); it != idle.end();) {
        if (now - it->idle_since > opts.idle_conn_timeout ||
            (it->lane && std::find(dead.begin(), dead.end(), *it->lane) != dead.end())) {
          expired.push_back(std::move(*it));
          it = idle.erase(it);
          continue;
        }
        if (!out.easy && it->origin == origin && it->lane == lane) {
          out = std::move(*it);
          it = idle.erase(it);
          continue;
        }
        ++it;
      }
    }
    // The expired handles are freed here, outside the pool's lock.
    expired.clear();
    if (!out.easy) {
      out.multi = curl::NewMulti();
      out.easy = curl::NewEasy();
      curl_multi_setopt(out.multi.get(), CURLMOPT_MAXCONNECTS, 1L);
    }
    out.origin = origin;
    out.lane = lane;
    return out;
  }

  void Release(Handle h) {
    curl_easy_reset(h.easy.get());
    h.idle_since = Clock::now();
    const std::string origin = h.origin;
    const std::optional<std::string> lane = h.lane;
    std::vector<Handle> dropped;
    {
      std::lock_guard lk(pool_mu);
      idle.push_front(std::move(h));
      int same = 0;
      int total = 0;
      for (auto it = idle.begin(); it != idle.end();) {
        const bool mine = it->origin == origin && it->lane == lane;
        bool keep = total < std::max(opts.max_idle_conns, 1) &&
                    (!mine || same < std::max(opts.max_idle_conns_per_host, 1));
        if (!keep) {
          dropped.push_back(std::move(*it));
          it = idle.erase(it);
          continue;
        }
        if (mine) ++same;
        ++total;
        ++it;
      }
    }
  }

  void CloseIdle() {
    std::deque<Handle> all;
    {
      std::lock_guard lk(pool_mu);
      all.swap(idle);
    }
  }

  // The connection whose local end is `local`, marked as connected.
  Conn* MarkConnected(const std::string& local) {
    std::lock_guard lk(conns_mu);
    for (auto& [fd, entry] : conns) {
      if (entry.local.empty() || entry.local.ends_with(":0")) entry.local = LocalText(fd);
      if (entry.local == local) {
        entry.connected = true;
        return entry.conn.get();
      }
    }
    return nullptr;
  }

  // The sockets of dialled connections are closed here, and their Conn told.
  static int CloseSocket(void* clientp, curl_socket_t fd) {
    auto* st = static_cast<State*>(clientp);
    ConnEntry entry;
    {
      std::lock_guard lk(st->conns_mu);
      auto it = st->conns.find(fd);
      if (it == st->conns.end()) return ::close(fd);
      entry = std::move(it->second);
      st->conns.erase(it);
    }
    bool connected = entry.connected || PeerKnown(fd);
    ::close(fd);
    entry.conn->Close(connected);
    return 0;
  }

  // libcurl before 8.2 closes a socket that never connected without calling CloseSocket. Once
  // the exchange that dialled such sockets is over, they are gone: their Conns are told, and
  // their numbers (which may belong to new sockets by now) are left alone.
  void RetireUnconnected(uint64_t owner) {
    std::vector<std::unique_ptr<Conn>> gone;
    {
      std::lock_guard lk(conns_mu);
      for (auto it = conns.begin(); it != conns.end();) {
        if (it->second.owner == owner && !it->second.connected) {
          gone.push_back(std::move(it->second.conn));
          it = conns.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& c : gone) c->Close(false);
  }

  // A new socket has the number of an entry still filed: curl closed that one unannounced.
  void Register(int fd, std::unique_ptr<Conn> conn, uint64_t owner) {
    std::unique_ptr<Conn> stale;
    {
      std::lock_guard lk(conns_mu);
      auto it = conns.find(fd);
      if (it != conns.end()) stale = std::move(it->second.conn);
      conns[fd] = ConnEntry{std::move(conn), owner, false, ""};
    }
    if (stale) stale->Close(false);
  }

  // Tells a connection still open that its exchange is over.
  void Detach(Conn* conn) {
    std::lock_guard lk(conns_mu);
    for (auto& [fd, entry] : conns) {
      if (entry.conn.get() == conn) {
        conn->Detach();
        return;
      }
    }
  }

  std::atomic<uint64_t> next_exchange{0};
};

namespace {

// One request on its way: the curl state of the exchange and the response as it arrives.
struct Exchange {
  std::shared_ptr<HTTPTransport::State> st;
  uint64_t id = 0;
  bool dialled = false;
  Handle h;
  bool added = false;
  curl::Slist headers;
  char errbuf[CURL_ERROR_SIZE] = {};

  base::Context ctx;
  std::optional<ChunkValues> chunk;
  std::string method;
  std::string proxy;
  bool gzip = false;  // we asked for it, so we undo it

  // Closed once the exchange is done with it: when its last byte is sent or the exchange
  // ends, whichever comes first.
  BodyPtr req_body;
  int64_t req_remaining = -1;  // -1: unknown length
  // A small body in memory, read into this once connected and handed to curl whole, so that
  // it leaves with the request's head.
  std::optional<std::string> req_whole;
  bool req_whole_read = false;
  // A body sent in place: curl sends the head and the body's last byte; the bytes before it
  // go from the body's memory straight to the socket once curl asks for the body (in_place_due,
  // curl's read paused meanwhile). in_place_bytes are taken from the body and not yet sent,
  // in_place_slice what is left of the slice the connection's hooks were told of.
  int64_t in_place_left = 0;
  bool in_place_due = false;
  bool in_place_begun = false;
  curl_socket_t in_place_fd = CURL_SOCKET_BAD;
  std::span<const char> in_place_bytes;
  size_t in_place_slice = 0;
  size_t in_place_slice_size = 0;
  bool req_sent = false;
  bool req_closed = false;
  FailurePtr req_err;
  FailurePtr dial_err;
  Conn* conn = nullptr;  // the connection carrying the exchange, when dialled by us

  // Response head.
  int status = 0;
  std::string status_text;
  std::string proto;
  Header header;
  bool headers_done = false;

  // Response body: bytes go straight into the reader's buffer (target). Once it is full the
  // transfer pauses until the next read; the part of the last piece that did not fit waits in
  // spill (less than one write callback's piece), and what curl has not handed over stays in
  // curl. So a slow reader holds back the peer instead of filling memory.
  char* target = nullptr;
  size_t target_cap = 0;
  size_t target_len = 0;
  std::string spill;
  size_t spill_off = 0;
  bool paused = false;  // while not, curl holds none of the body: all it read came out here

  // A plain-text body of known length may be received without curl once curl holds none of it.
  int64_t body_length = -1;  // -1: not such a body
  int64_t body_seen = 0;     // body bytes handed out so far, by curl or directly
  bool direct = false;
  std::vector<curl_socket_t> opened;  // the sockets curl opened for this exchange
  std::string ends;                   // "local peer" of the connection that carries it

  bool done = false;
  CURLcode result = CURLE_OK;
  FailurePtr abort_err;

  std::optional<Clock::time_point> sent_at;
  Clock::time_point last_send = Clock::now();

  base::CancelRegistration reg;

  ~Exchange() { Finish(); }

  void CloseRequestBody() {
    if (req_closed || !req_body) return;
    req_closed = true;
    errors::Ignore(req_body->Close(), "the exchange's own result is the one reported");
  }

  void MarkSent() {
    req_sent = true;
    sent_at = Clock::now();
    CloseRequestBody();
  }

  void Finish() {
    reg.Release();
    CloseRequestBody();
    if (!h.easy) return;
    if (added) curl_multi_remove_handle(h.multi.get(), h.easy.get());
    added = false;
    if (dialled) st->RetireUnconnected(id);
    if (conn != nullptr) st->Detach(conn);
    headers.reset();
    st->Release(std::move(h));
    h = Handle();
  }

  void Abort(FailurePtr err) {
    if (!abort_err) abort_err = std::move(err);
    if (added) curl_multi_remove_handle(h.multi.get(), h.easy.get());
    added = false;
    done = true;
  }

  enum class InPlaceStep { kMoved, kBlocked, kAborted };

  // Sends the bytes of a body in place that the socket takes now, a slot at a time: kMoved when
  // bytes went (or the last of them did and curl may go on), kBlocked when the socket takes no
  // more. An error answer stops the sending, as curl does with the bodies it sends itself.
  InPlaceStep SendInPlace() {
    if (headers_done && status >= 300) {
      in_place_due = false;
      return InPlaceStep::kMoved;
    }
    if (in_place_bytes.empty()) {
      if (in_place_left == 0) {
        // The last byte is curl's: it goes on with the body where it paused.
        in_place_due = false;
        CURLcode rc = curl_easy_pause(h.easy.get(), paused ? CURLPAUSE_RECV : CURLPAUSE_CONT);
        if (rc != CURLE_OK) {
          Abort(curl::NewFailure(rc, 0, ""));
          return InPlaceStep::kAborted;
        }
        return InPlaceStep::kMoved;
      }
      auto got = req_body->ReadInPlace(static_cast<size_t>(in_place_left));
      if (got.err && got.err != readers::Eof()) {
        Abort(got.err);
        return InPlaceStep::kAborted;
      }
      if (got.bytes.empty()) {
        Abort(base::NewFailure("http: ContentLength with a shorter body"));
        return InPlaceStep::kAborted;
      }
      in_place_bytes = got.bytes;
      in_place_left -= static_cast<int64_t>(got.bytes.size());
      req_remaining -= static_cast<int64_t>(got.bytes.size());
    }
    while (!in_place_bytes.empty()) {
      if (in_place_slice == 0) {
        // A dialled connection's hooks see slices of at most kMaxSlice; without them the
        // bytes go in one write.
        in_place_slice =
            conn != nullptr ? std::min(in_place_bytes.size(), Conn::kMaxSlice) : in_place_bytes.size();
        in_place_slice_size = in_place_slice;
        if (conn != nullptr) conn->BeforeWrite(in_place_slice);
      }
      const ssize_t sent =
          ::send(in_place_fd, in_place_bytes.data(), in_place_slice, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) {
        const auto n = static_cast<size_t>(sent);
        in_place_bytes = in_place_bytes.subspan(n);
        in_place_slice -= n;
        last_send = Clock::now();
        if (in_place_slice == 0 && conn != nullptr) conn->AfterWrite(in_place_slice_size);
        continue;
      }
      const int e = errno;
      if (e == EINTR) continue;
      if (e == EAGAIN || e == EWOULDBLOCK) return InPlaceStep::kBlocked;
      // An answer that came before the failure is the exchange's answer, as curl reads it first.
      int running = 0;
      curl_multi_perform(h.multi.get(), &running);
      if (headers_done) {
        in_place_due = false;
        return InPlaceStep::kMoved;
      }
      Abort(curl::NewFailure(CURLE_SEND_ERROR, e, fmt::format("Send failure: {}", base::ErrnoText(e))));
      return InPlaceStep::kAborted;
    }
    return InPlaceStep::kMoved;
  }

  // Drives the exchange until pred holds, it ends or fails.
  void Drive(const std::function<bool()>& pred) {
    while (!done && !pred()) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(h.multi.get(), &running);
      if (mc != CURLM_OK) {
        Abort(base::NewFailure(std::string("curl: ") + curl_multi_strerror(mc)));
        return;
      }
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(h.multi.get(), &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == h.easy.get()) {
          done = true;
          result = msg->data.result;
        }
      }
      if (done || pred()) return;
      if (auto err = ctx.Err()) {
        Abort(err);
        return;
      }
      bool blocked = false;
      if (in_place_due) {
        const InPlaceStep step = SendInPlace();
        if (step == InPlaceStep::kAborted) return;
        if (step == InPlaceStep::kMoved) continue;
        blocked = true;
      }
      auto now = Clock::now();
      auto wait = base::Duration(1s);
      const auto& o = st->opts;
      if (o.response_header_timeout > 0s && sent_at && !headers_done) {
        auto left_t = *sent_at + o.response_header_timeout - now;
        if (left_t <= 0s) {
          Abort(curl::NewFailure(CURLE_OPERATION_TIMEDOUT, 0, "net/http: timeout awaiting response headers",
                                 true));
          return;
        }
        wait = std::min(wait, left_t);
      }
      if (o.write_timeout > 0s && req_body && !req_sent) {
        auto left_t = last_send + o.write_timeout - now;
        if (left_t <= 0s) {
          Abort(curl::NewFailure(CURLE_SEND_ERROR, ETIMEDOUT, "write tcp: i/o timeout", true));
          return;
        }
        wait = std::min(wait, left_t);
      }
      // A body in place waits for room on its socket besides what curl waits for (an answer).
      curl_waitfd room{in_place_fd, CURL_WAIT_POLLOUT, 0};
      curl_multi_poll(h.multi.get(), blocked ? &room : nullptr, blocked ? 1 : 0,
                      static_cast<int>(std::max(Millis(wait), 1L)), nullptr);
    }
  }

  FailurePtr Failure() {
    if (abort_err) return abort_err;
    if (req_err) return req_err;
    if (result == CURLE_OK) return nullptr;
    if (dial_err && result == CURLE_COULDNT_CONNECT) return dial_err;
    std::string text = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(result));
    if (result == CURLE_PARTIAL_FILE && headers_done) text = "unexpected EOF";
    long connect_code = 0;
    curl_easy_getinfo(h.easy.get(), CURLINFO_HTTP_CONNECTCODE, &connect_code);
    bool via_proxy = !proxy.empty() && (result == CURLE_COULDNT_RESOLVE_PROXY || result == CURLE_PROXY ||
                                        (result == CURLE_COULDNT_CONNECT && connect_code == 0) ||
                                        (connect_code != 0 && (connect_code < 200 || connect_code > 299)));
    if (via_proxy) text = "proxyconnect tcp: " + text;
    return curl::NewFailure(h.easy.get(), result, text);
  }

  // Body bytes as they arrive, passed to the connection's hooks a slice at a time. Bytes handed
  // back (CURL_WRITEFUNC_PAUSE) come again after Resume, and pass the hooks then.
  static size_t OnWrite(char* data, size_t size, size_t nmemb, void* user) {
    auto* x = static_cast<Exchange*>(user);
    size_t total = size * nmemb;
    if (total == 0) return 0;
    if (x->paused || x->target == nullptr || x->target_len == x->target_cap) {
      x->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    for (size_t off = 0; off < total;) {
      size_t n = std::min(total - off, Conn::kMaxSlice);
      if (x->conn != nullptr) x->conn->BeforeRead(n);
      size_t direct = std::min(n, x->target_cap - x->target_len);
      std::memcpy(x->target + x->target_len, data + off, direct);
      x->target_len += direct;
      if (direct < n) x->spill.append(data + off + direct, n - direct);
      if (x->conn != nullptr) x->conn->AfterRead(n);
      off += n;
    }
    x->body_seen += static_cast<int64_t>(total);
    // Full: stop before curl receives more. Pieces it already has come back paused, above. A
    // body whose last byte came is left to end: an exchange removed before its end costs its
    // connection, and a reader that knows the length never asks for the end.
    if (x->target_len == x->target_cap && !x->BodyWhole()) {
      x->paused = true;
      curl_easy_pause(x->h.easy.get(), CURLPAUSE_RECV);
    }
    return total;
  }

  // Every byte of a body of known length has come.
  bool BodyWhole() const { return body_length >= 0 && body_seen >= body_length; }

  // Lets the transfer go on after a pause; what curl held back arrives in the target at once.
  void Resume() {
    paused = false;
    CURLcode rc = curl_easy_pause(h.easy.get(), CURLPAUSE_CONT);
    if (rc != CURLE_OK) Abort(curl::NewFailure(rc, 0, ""));
  }

  // The socket the body arrives on: ours when we dialled it, else the one curl opened for this
  // exchange with both ends of the connection (a reused connection's is not known).
  curl_socket_t BodySocket() {
    if (conn != nullptr) return conn->Fd();
    for (curl_socket_t fd : opened) {
      if (LocalText(fd) + " " + EndText(fd, true) == ends) return fd;
    }
    return CURL_SOCKET_BAD;
  }

  // Whether the next read takes the body straight from the socket: a plain-text body of known
  // length, long enough, of which curl holds nothing.
  bool DirectReady() {
    if (direct) return true;
    const int64_t least = st->opts.disable_keep_alives ? 1 : kDirectBody;
    if (body_length < 0 || paused || body_length - body_seen < least) return false;
    direct = BodySocket() != CURL_SOCKET_BAD;
    if (!direct) body_length = -1;  // curl's to the end
    return direct;
  }

  static int OnSockopt(void* user, curl_socket_t fd, curlsocktype purpose) {
    if (purpose == CURLSOCKTYPE_IPCXN) {
      auto* x = static_cast<Exchange*>(user);
      x->opened.push_back(fd);
      x->h.sock = fd;
    }
    return CURL_SOCKOPT_OK;
  }

  // Receives body bytes into buf without passing through curl's buffer: one copy of every byte
  // less. The bytes pass the connection's hooks as curl's do. closed: the body was closed
  // meanwhile; a wait in it wakes for that as for the context (curl_multi_wakeup).
  readers::IOResult ReadDirect(char* buf, size_t len, const std::function<bool()>& closed) {
    if (abort_err) return {0, abort_err};
    const int64_t left = body_length - body_seen;
    if (left == 0) return {0, readers::Eof()};
    len = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(len), left));
    const curl_socket_t fd = BodySocket();
    for (;;) {
      const ssize_t got = ::recv(fd, buf, len, MSG_DONTWAIT);
      if (got > 0) {
        const auto n = static_cast<size_t>(got);
        for (size_t off = 0; conn != nullptr && off < n; off += Conn::kMaxSlice) {
          conn->BeforeRead(std::min(n - off, Conn::kMaxSlice));
          conn->AfterRead(std::min(n - off, Conn::kMaxSlice));
        }
        body_seen += got;
        return {n, nullptr};
      }
      if (got == 0) {
        Abort(curl::NewFailure(CURLE_PARTIAL_FILE, 0, "unexpected EOF"));
        return {0, abort_err};
      }
      const int e = errno;
      if (e == EINTR) continue;
      if (e != EAGAIN && e != EWOULDBLOCK) {
        Abort(curl::NewFailure(CURLE_RECV_ERROR, e, fmt::format("Recv failure: {}", base::ErrnoText(e))));
        return {0, abort_err};
      }
      if (closed()) return {0, nullptr};
      if (auto err = ctx.Err()) {
        Abort(err);
        return {0, err};
      }
      curl_waitfd w{fd, CURL_WAIT_POLLIN, 0};
      curl_multi_poll(h.multi.get(), &w, 1, 1000, nullptr);
    }
  }

  static size_t OnRead(char* buf, size_t size, size_t nitems, void* user) {
    auto* x = static_cast<Exchange*>(user);
    if (x->req_sent) return 0;
    if (x->in_place_left > 0 || !x->in_place_bytes.empty()) {
      // The head is out: the body's bytes follow from its own memory (Drive), then curl is let
      // go on for the last one.
      if (!x->in_place_begun) {
        x->in_place_begun = true;
        // The handle's one connection, when it is the one that carries this exchange.
        const curl_socket_t fd = x->conn != nullptr ? x->conn->Fd() : x->h.sock;
        if (fd != CURL_SOCKET_BAD && LocalText(fd) + " " + EndText(fd, true) == x->ends) x->in_place_fd = fd;
        if (x->in_place_fd == CURL_SOCKET_BAD) {
          x->req_err = base::NewFailure("http: no connection to send the body on");
          return CURL_READFUNC_ABORT;
        }
      }
      x->in_place_due = true;
      return CURL_READFUNC_PAUSE;
    }
    size_t want = std::min(size * nitems, Conn::kMaxSlice);
    if (x->req_remaining >= 0) want = std::min(want, static_cast<size_t>(x->req_remaining));
    if (want == 0) {
      x->MarkSent();
      return 0;
    }
    if (x->conn != nullptr) x->conn->BeforeWrite(want);
    for (;;) {
      auto r = x->req_body->Read(std::span<char>(buf, want));
      bool eof = r.err == readers::Eof();
      if (r.err && !eof) {
        x->req_err = r.err;
        return CURL_READFUNC_ABORT;
      }
      if (r.n == 0 && !eof) continue;
      if (x->conn != nullptr) x->conn->AfterWrite(r.n);
      x->last_send = Clock::now();
      if (x->req_remaining >= 0) {
        x->req_remaining -= static_cast<int64_t>(r.n);
        if (r.n == 0) {
          x->req_err = base::NewFailure("http: ContentLength with a shorter body");
          return CURL_READFUNC_ABORT;
        }
      }
      if (r.n == 0 || x->req_remaining == 0) x->MarkSent();
      return r.n;
    }
  }

  static size_t OnHeader(char* data, size_t size, size_t nmemb, void* user) {
    auto* x = static_cast<Exchange*>(user);
    size_t total = size * nmemb;
    std::string_view line(data, total);
    if (line.starts_with("HTTP/")) {
      x->header = Header();
      x->status = 0;
      auto sp = line.find(' ');
      x->proto = std::string(line.substr(0, sp));
      if (sp != std::string_view::npos) {
        std::string rest(base::Trim(line.substr(sp + 1), kLineBlanks));
        x->status = std::atoi(rest.c_str());
        x->status_text = rest;
      }
      return total;
    }
    if (base::Trim(line, kLineBlanks).empty()) {
      if (x->status >= 200) x->headers_done = true;
      return total;
    }
    if (line[0] == ' ' || line[0] == '\t') return total;  // folded lines are dropped
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      x->header.Add(std::string(base::Trim(line.substr(0, colon), kLineBlanks)),
                    std::string(base::Trim(line.substr(colon + 1), kLineBlanks)));
    }
    return total;
  }

  static curl_socket_t OnOpenSocket(void* user, curlsocktype purpose, curl_sockaddr* addr) {
    auto* x = static_cast<Exchange*>(user);
    if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
    DialRequest req;
    req.ctx = x->ctx;
    req.chunk = x->chunk ? &*x->chunk : nullptr;
    req.family = addr->family;
    req.socktype = addr->socktype;
    req.protocol = addr->protocol;
    req.network = addr->family == AF_INET6 ? "tcp6" : "tcp4";
    req.address = PeerText(addr);
    req.lane = x->h.lane;
    auto res = x->st->opts.dial(req);
    if (res.err || !res.conn) {
      x->dial_err =
          res.err ? res.err : base::NewFailure("dial " + req.network + " " + req.address + ": no connection");
      return CURL_SOCKET_BAD;
    }
    int fd = res.conn->Fd();
    x->st->Register(fd, std::move(res.conn), x->id);
    x->dialled = true;
    return fd;
  }

  static int OnPrereq(void* user, char* peer_ip, char* local_ip, int peer_port, int local_port) {
    auto* x = static_cast<Exchange*>(user);
    x->ends = fmt::format("{}:{} {}:{}", local_ip, local_port, peer_ip, peer_port);
    if (x->st->opts.dial) {
      std::string ip(local_ip);
      x->conn = x->st->MarkConnected(ip + ":" + std::to_string(local_port));
      if (x->conn != nullptr) x->conn->Attach(x->ctx);
    }
    x->last_send = Clock::now();
    // Sent in part on a connection that died: those bytes cannot be taken back, as with any
    // body pulled as it goes.
    if (x->in_place_begun) {
      x->req_err = curl::NewFailure(CURLE_SEND_FAIL_REWIND, 0, "necessary data rewind wasn't possible");
      return CURL_PREREQFUNC_ABORT;
    }
    if (!x->req_body) {
      x->req_sent = true;
      x->sent_at = Clock::now();
    } else if (x->req_whole) {
      // It goes out with the head in the next write, as one slice for the throttle.
      std::string& whole = *x->req_whole;
      // curl asks again when a kept connection died before any answer and it would send the
      // request once more on a new one. It never could with a body pulled as it goes (curl
      // cannot rewind that), and whether a request that may have been acted on goes again is
      // the retry layer's to decide: it fails the same way here.
      if (x->req_whole_read) {
        x->req_err = curl::NewFailure(CURLE_SEND_FAIL_REWIND, 0, "necessary data rewind wasn't possible");
        return CURL_PREREQFUNC_ABORT;
      }
      if (x->conn != nullptr) x->conn->BeforeWrite(whole.size());
      for (size_t got = 0; got < whole.size();) {
        auto r = x->req_body->Read(std::span<char>(whole.data() + got, whole.size() - got));
        got += r.n;
        if (r.err && r.err != readers::Eof()) {
          x->req_err = r.err;
          return CURL_PREREQFUNC_ABORT;
        }
        if (got < whole.size() && (r.err || r.n == 0)) {
          x->req_err = base::NewFailure("http: ContentLength with a shorter body");
          return CURL_PREREQFUNC_ABORT;
        }
      }
      x->req_whole_read = true;
      if (x->conn != nullptr) x->conn->AfterWrite(whole.size());
      x->MarkSent();
    }
    return CURL_PREREQFUNC_OK;
  }
};

// The response body: reading drives the exchange.
class CurlBody : public Body {
 public:
  explicit CurlBody(std::unique_ptr<Exchange> x) : x_(std::move(x)) {}
  ~CurlBody() override { errors::Ignore(Close(), "nobody is left to tell"); }

  readers::IOResult Read(std::span<char> buf) override {
    {
      std::lock_guard lk(mu_);
      if (closed_) return {0, ErrBodyClosed()};
      reading_ = true;
    }
    readers::IOResult r = ReadLocked(buf.data(), buf.size());
    std::unique_ptr<Exchange> drop;
    {
      std::lock_guard lk(mu_);
      reading_ = false;
      if (closed_) {
        drop = std::move(x_);
        if (r.n == 0 && !r.err) r.err = ErrBodyClosed();
      }
    }
    return r;
  }

  // Safe while a read runs on another thread: that read ends soon after, and the exchange is
  // released when it does.
  base::FailurePtr Close() override {
    std::unique_ptr<Exchange> drop;
    {
      std::lock_guard lk(mu_);
      if (closed_) return nullptr;
      closed_ = true;
      if (reading_) {
        if (x_ && x_->h.multi) curl_multi_wakeup(x_->h.multi.get());
        return nullptr;
      }
      drop = std::move(x_);
    }
    return nullptr;
  }

  static const base::FailurePtr& ErrBodyClosed() {
    static const base::FailurePtr err = base::NewFailure("http: read on closed response body");
    return err;
  }

 private:
  readers::IOResult ReadLocked(char* buf, size_t len) {
    Exchange& x = *x_;
    if (len == 0) return {};
    if (x.spill_off < x.spill.size()) {
      size_t n = std::min(len, x.spill.size() - x.spill_off);
      // NOLINTNEXTLINE(bugprone-not-null-terminated-result): body bytes, not text
      std::memcpy(buf, x.spill.data() + x.spill_off, n);
      x.spill_off += n;
      if (x.spill_off == x.spill.size()) {
        x.spill.clear();
        x.spill_off = 0;
      }
      return {n, nullptr};
    }
    if (!x.done && x.DirectReady()) {
      auto r = x.ReadDirect(buf, len, [this] { return Closed(); });
      if (r.n == 0 && !r.err) return {0, ErrBodyClosed()};
      return r;
    }
    if (!x.done) {
      x.target = buf;
      x.target_cap = len;
      x.target_len = 0;
      if (x.paused) x.Resume();
      x.Drive([&] { return x.target_len > 0 || Closed(); });
      x.target = nullptr;
      size_t n = x.target_len;
      // The last bytes in hand: the exchange ends now, so that its connection is kept.
      if (n > 0 && x.BodyWhole()) x.Drive([&] { return x.paused || Closed(); });
      if (n > 0) return {n, nullptr};
      if (!x.done && Closed()) return {0, ErrBodyClosed()};
    }
    if (auto err = x.Failure()) return {0, err};
    return {0, readers::Eof()};
  }

  // Asked after every step of a read: no lock. closed_ is written under mu_.
  bool Closed() const { return closed_.load(std::memory_order_acquire); }

  std::mutex mu_;
  std::atomic<bool> closed_ = false;
  bool reading_ = false;
  std::unique_ptr<Exchange> x_;
};

}  // namespace

HTTPTransport::HTTPTransport(TransportOptions opts) : state_(std::make_shared<State>(std::move(opts))) {}
HTTPTransport::~HTTPTransport() = default;

std::shared_ptr<HTTPTransport> NewHTTPTransport(TransportOptions opts) {
  return std::make_shared<HTTPTransport>(std::move(opts));
}

void HTTPTransport::CloseIdleConnections() { state_->CloseIdle(); }

RoundTripResult HTTPTransport::RoundTrip(Request& req) {
  // A lock held here would hold every other user of it for as long as the peer takes.
  if (base::HeldCheckedLock()) {
    const std::string what = req.method + " " + errors::RedactURL(req.url);
    base::AssertNoCheckedLockHeld(what.c_str());
  }
  // An attempt that ends before it is sent closes the body too.
  auto refuse = [&req](FailurePtr err) -> RoundTripResult {
    if (req.body) errors::Ignore(req.body->Close(), "the refusal is the one reported");
    return {nullptr, std::move(err)};
  };
  auto parts = ParseURL(req.url);
  if (!parts) {
    auto scheme = req.url.substr(0, req.url.find(':'));
    if (req.url.find("://") != std::string::npos && scheme != "http" && scheme != "https") {
      return refuse(base::NewFailure("unsupported protocol scheme " + base::Quote(scheme)));
    }
    return refuse(base::NewFailure("invalid URL " + base::Quote(errors::RedactURL(req.url))));
  }
  for (const auto& [name, values] : req.header) {
    if (!ValidHeaderName(name))
      return refuse(base::NewFailure("net/http: invalid header field name " + base::Quote(name)));
    for (const auto& v : values) {
      if (!ValidHeaderValue(v)) {
        return refuse(base::NewFailure("net/http: invalid header field value for " + base::Quote(name)));
      }
    }
  }
  if (auto err = req.ctx.Err()) return refuse(err);

  const auto& o = state_->opts;
  auto x = std::make_unique<Exchange>();
  x->st = state_;
  x->id = ++state_->next_exchange;
  x->ctx = req.ctx;
  x->chunk = req.chunk;
  x->method = req.method;
  std::optional<std::string> lane;
  if (o.dial.choose) {
    DialRequest choice;
    choice.ctx = req.ctx;
    choice.chunk = x->chunk ? &*x->chunk : nullptr;
    lane = o.dial.choose(choice);
  }
  const std::string origin = parts->scheme + "://" + parts->host + ":" + std::to_string(parts->port);
  x->h = state_->Acquire(origin, lane);
  CURL* e = x->h.easy.get();

  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_SHARE, state_->share.get());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, x->errbuf);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(ReceiveBufferFor(req, o.receive_buffer_size)));
  curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(Conn::kMaxSlice));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, Millis(o.dial_timeout + o.tls_handshake_timeout));
  curl_easy_setopt(e, CURLOPT_EXPECT_100_TIMEOUT_MS, Millis(o.expect_continue_timeout));
  curl_easy_setopt(
      e, CURLOPT_MAXAGE_CONN,
      static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(o.idle_conn_timeout).count()));
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (o.disable_keep_alives) curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  x->proxy = o.use_environment_proxy ? state_->ProxyFor(origin, *parts) : "";
  curl_easy_setopt(e, CURLOPT_PROXY, x->proxy.c_str());

  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Exchange::OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, x.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Exchange::OnWrite);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, x.get());
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Exchange::OnPrereq);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, x.get());
  curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &Exchange::OnSockopt);
  curl_easy_setopt(e, CURLOPT_SOCKOPTDATA, x.get());
  if (o.dial) {
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Exchange::OnOpenSocket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, x.get());
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &HTTPTransport::State::CloseSocket);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, state_.get());
  }

  bool has_body = req.body != nullptr;
  if (req.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    if (has_body) errors::Ignore(req.body->Close(), "never sent");
  } else if (has_body || req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
    int64_t len = has_body ? (req.content_length > 0 ? req.content_length : -1) : 0;
    x->req_body = has_body ? req.body : std::make_shared<BytesBody>(std::string());
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    // A body read through the callback leaves in a write of its own after the head: one segment
    // more for every small request, and a peer woken twice for it. A body in memory of one
    // slice at most, whose length the request states, goes with the head instead.
    if (len >= 0 && len <= int64_t{Conn::kMaxSlice} && x->req_body->InMemory() && !req.header.Has("Expect")) {
      x->req_whole.emplace(static_cast<size_t>(len), '\0');
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(len));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, x->req_whole->data());
      // No type of curl's own for a body handed over this way.
      if (!req.header.Has("Content-Type")) curl::Append(x->headers, "Content-Type:");
    } else if (len >= kInPlaceBody && x->req_body->InPlace() && parts->scheme == "http" && x->proxy.empty() &&
               !req.header.Has("Expect") && !req.header.Has("Content-Length") && CurlSendsTheHeadFirst()) {
      // The head states the whole length; curl is told of the last byte only, which it sends
      // after the bytes before it went from the body's memory (see SendInPlace).
      curl::Append(x->headers, ("Content-Length: " + std::to_string(len)).c_str());
      curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(1));
      curl_easy_setopt(e, CURLOPT_READFUNCTION, &Exchange::OnRead);
      curl_easy_setopt(e, CURLOPT_READDATA, x.get());
      x->req_remaining = len;
      x->in_place_left = len - 1;
    } else {
      curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(len));
      curl_easy_setopt(e, CURLOPT_READFUNCTION, &Exchange::OnRead);
      curl_easy_setopt(e, CURLOPT_READDATA, x.get());
      x->req_remaining = len;
    }
  } else if (req.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  for (const auto& [name, values] : req.header) {
    for (const auto& v : values) {
      std::string line = name;  // "Name;" sends an empty value, "Name:" alone would drop it
      line += v.empty() ? ";" : ": ";
      line += v;
      curl::Append(x->headers, line.c_str());
    }
  }
  // Only what the request says: no default Accept, no Expect unless asked for.
  if (!req.header.Has("Accept")) curl::Append(x->headers, "Accept:");
  if (!req.header.Has("Expect")) curl::Append(x->headers, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, x->headers.get());
  if (!req.header.Has("Accept-Encoding") && !req.header.Has("Range") && req.method != "HEAD") {
    x->gzip = true;
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
  }

  Exchange* raw = x.get();
  x->reg = req.ctx.OnCancel([raw] { curl_multi_wakeup(raw->h.multi.get()); });
  curl_multi_add_handle(x->h.multi.get(), e);
  x->added = true;
  x->Drive([raw] { return raw->headers_done; });
  if (!x->headers_done) {
    auto err = x->Failure();
    if (!err) err = base::NewFailure("net/http: the connection closed before an answer");
    return {nullptr, err};
  }

  auto resp = std::make_unique<Response>();
  resp->status_code = x->status;
  // The exchange is done with its answer's head: moved, not copied.
  resp->status = std::move(x->status_text);
  resp->proto = std::move(x->proto);
  resp->url = req.url;
  if (x->gzip && x->header.Get("Content-Encoding") == "gzip") {
    x->header.Del("Content-Encoding");
    x->header.Del("Content-Length");
  }
  resp->header = std::move(x->header);
  std::string cl = resp->header.Get("Content-Length");
  if (!cl.empty() && cl.find_first_not_of("0123456789") == std::string::npos) {
    resp->content_length = std::strtoll(cl.c_str(), nullptr, 10);
    // Bytes of a plain-text body as they came over the connection, one length for them.
    if (parts->scheme == "http" && x->proxy.empty() && req.method == "GET" && !x->gzip && x->status >= 200 &&
        x->status < 300 && !resp->header.Has("Transfer-Encoding") &&
        resp->header.Values("Content-Length").size() == 1)
      x->body_length = resp->content_length;
  }
  resp->body = std::make_unique<CurlBody>(std::move(x));
  return {std::move(resp), nullptr};
}

}  // namespace vusk::transport
