#include "e2e/caller_roads.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "e2e/fake_backend.h"
#include "e2e/http_call.h"
#include "pkg/base/text.h"

namespace vusk::e2e {

std::string_view FailingBackendName(FailingBackend b) {
  switch (b) {
    case FailingBackend::kRefused:
      return "refused";
    case FailingBackend::kBlackHole:
      return "black hole";
    case FailingBackend::kAnswers500:
      return "500";
    case FailingBackend::kNotTLS:
      return "not TLS";
  }
  return "?";
}

std::pair<std::unique_ptr<NotTLSServer>, std::string> NotTLSServer::Start() {
  std::unique_ptr<NotTLSServer> s(new NotTLSServer());
  s->listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is left at 0, so bind lets the kernel choose a free one and getsockname writes it
  // back into addr.
  socklen_t len = sizeof addr;
  if (::bind(s->listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s->listener_, 512) != 0 ||
      ::getsockname(s->listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // The text is built from errno before s is destroyed, so the destructor's own system calls
    // cannot change it.
    return {nullptr, std::string("plain listener: ") + base::ErrnoText(errno)};
  }
  s->port_ = ntohs(addr.sin_port);
  // The thread keeps a raw pointer: moving the unique_ptr out leaves the object at the same heap
  // address, and the destructor joins before it goes.
  s->acceptor_ = std::thread([p = s.get()] { p->Accept(); });
  return {std::move(s), ""};
}

NotTLSServer::~NotTLSServer() {
  // Ends the accept under way.
  ::shutdown(listener_, SHUT_RDWR);
  // The descriptor is closed only after the join, so the loop can't call accept on a number
  // already reused elsewhere.
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listener_);
}

void NotTLSServer::Accept() const {
  static constexpr std::string_view kRefusal = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n";
  for (;;) {
    const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      // These two concern a single call or connection; other errors, such as the one after
      // shutdown, end the thread.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    // Whatever the client sent first, it gets these bytes and the end.
    (void)!::send(c, kRefusal.data(), kRefusal.size(), MSG_NOSIGNAL);
    ::close(c);
  }
}

std::pair<std::unique_ptr<FailingFront>, std::string> FailingFront::Start(FailingBackend kind,
                                                                          const Backend& fake) {
  std::unique_ptr<FailingFront> f(new FailingFront());
  switch (kind) {
    case FailingBackend::kRefused: {
      const int port = FreePort();
      if (port == 0) return {nullptr, "no free loopback port"};
      f->url_ = "http://127.0.0.1:" + std::to_string(port);
      break;
    }
    case FailingBackend::kBlackHole: {
      const std::string url = fake.URL();
      auto [r, why] = Relay::Start(std::stoi(url.substr(url.rfind(':') + 1)));
      if (!r) return {nullptr, why};
      // Set before the address is handed out, so no request gets through to the fake backend.
      r->BlackHole(true);
      f->url_ = r->URL();
      f->relay_ = std::move(r);
      break;
    }
    case FailingBackend::kAnswers500:
      fake.Chaos(
          {{"seed", 1}, {"kinds", json::array({"*"})}, {"rate", 1.0}, {"faults", json::array({"500"})}});
      f->url_ = fake.URL();
      break;
    case FailingBackend::kNotTLS: {
      auto [s, why] = NotTLSServer::Start();
      if (!s) return {nullptr, why};
      f->url_ = "https://127.0.0.1:" + std::to_string(s->Port());
      f->plain_ = std::move(s);
      break;
    }
  }
  return {std::move(f), ""};
}

std::vector<std::string> CallerRoadsAgentArgs() { return {"-api-key=e2e-api-key"}; }

std::vector<RoadAnswer> CallCallerRoads(const Agent& agent, const std::string& scratch) {
  const std::string file = scratch + "/caller-road.bin";
  // The temporary stream closes at the end of this statement, so the bytes are written before the
  // upload names the file.
  std::ofstream(file) << "one small file";
  // Any link will do: the backend never gives one.
  const std::string link = "https://share.vusk.test/link-1?secret=s3cret";
  struct Road {
    std::string method, path, body;
  };
  const std::vector<Road> roads = {
      {"GET", "/api/v1/link?id=link-1&secret=s3cret", ""},
      {"GET", "/api/v1/package?url=" + Escape(link), ""},
      {"POST", "/api/v1/downloads", json{{"url", link}, {"dst_folder", scratch + "/dst"}}.dump()},
      {"POST", "/api/v1/uploads",
       json{{"team_id", kS3Team}, {"package_name", "p"}, {"paths", {file}}}.dump()},
      {"POST", "/api/v1/login", json{{"email", "user@vusk.test"}, {"password", "e2e-password"}}.dump()},
  };
  // Sized up front: each thread writes only its own element, so no lock is needed.
  std::vector<RoadAnswer> out(roads.size());
  {
    // Leaving this block joins every thread, so out is complete when returned.
    std::vector<std::jthread> calls;
    calls.reserve(roads.size());
    for (size_t i = 0; i < roads.size(); ++i) {
      // i is copied because the loop goes on changing it.
      calls.emplace_back([&, i] {
        const Road& r = roads[i];
        HeaderList headers = {{"X-Secret-Key", agent.SecretKey()}};
        if (!r.body.empty()) headers.emplace_back("Content-Type", "application/json");
        const auto start = std::chrono::steady_clock::now();
        out[i].answer = Send({.method = r.method,
                              .url = agent.BaseURL() + r.path,
                              .headers = headers,
                              .body = r.body,
                              .timeout = kCallerRoadDeadline});
        out[i].took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        // Drops the query: "/api/v1/link?id=link-1" becomes "/api/v1/link"; without a '?', find
        // gives npos and the path stays whole.
        out[i].road = r.method + " " + r.path.substr(0, r.path.find('?'));
      });
    }
  }
  return out;
}

}  // namespace vusk::e2e
