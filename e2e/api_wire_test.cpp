// The built agent's local API on the wire, as a careless script or a hostile local process
// drives it: raw requests the client libraries would never send (dot segments, pipelines,
// stalled bodies, foreign origins, stalled TLS hellos).
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/fake_backend.h"
#include "e2e/fixture.h"
#include "test/wait.h"

namespace vusk::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  ::close(fd);
  return -1;
}

void SendAll(int fd, const std::string& text) {
  for (size_t sent = 0; sent < text.size();) {
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// What comes back on fd until the agent closes it (or 30 s of silence).
std::string ReadToEnd(int fd) {
  std::string got;
  pollfd p{fd, POLLIN, 0};
  char buf[4096];
  for (ssize_t n; ::poll(&p, 1, 30000) == 1 && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, n);
  return got;
}

// The bytes sent as they stand, on a connection of their own; the answer read to its end.
std::string Raw(int port, const std::string& text) {
  const int fd = Connect(port);
  if (fd < 0) return "";
  SendAll(fd, text);
  std::string got = ReadToEnd(fd);
  ::close(fd);
  return got;
}

// Whether the agent has closed fd (an orderly end or a reset), without waiting.
bool Closed(int fd) {
  char c;
  const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Whether the agent has read every byte sent on fd: none is left unacknowledged on this side,
// and the agent's end of the connection has none waiting to be read (its receive queue, as
// the kernel lists the sockets of this network namespace).
bool ReadByTheAgent(int fd, int agentPort) {
  int unsent = -1;
  if (::ioctl(fd, SIOCOUTQ, &unsent) != 0 || unsent != 0) return false;
  sockaddr_in own{};
  socklen_t len = sizeof own;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &len) != 0) return false;
  const auto portOf = [](const std::string& address) {
    return std::stoi(address.substr(address.find(':') + 1), nullptr, 16);
  };
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    if (portOf(local) != agentPort || portOf(remote) != ntohs(own.sin_port)) continue;
    return std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16) == 0;
  }
  return false;
}

int PortOf(const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1)); }

class APIWire : public AgentTest {
 protected:
  std::string Head(const std::string& method, const std::string& target, const std::string& extra = "") {
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nX-Secret-Key: " + agent->SecretKey() + "\r\n" + extra;
  }
  void Serve(std::vector<std::string> args = {}) {
    ASSERT_TRUE(StartServing(std::move(args)));
    port = PortOf(agent->BaseURL());
  }
  int port = 0;
};

// A dot segment never becomes the route of every transfer: each shape is refused, and the
// download stays.
TEST_F(APIWire, ADotSegmentNeverNamesEveryTransfer) {
  Serve();
  ASSERT_EQ(agent
                ->Call("POST", "/api/v1/login",
                       json{{"email", "user@vusk.test"}, {"password", "e2e-password"}}.dump())
                .status,
            200);
  json seeded =
      stack->backend->Seed({{"team", kS3Team},
                            {"name", "Kept"},
                            {"files", {{{"name", "k.txt"}, {"path", ""}, {"content_base64", Base64("k")}}}}});
  ASSERT_TRUE(seeded.contains("link_id")) << seeded.dump();
  test::TempDir dst;
  json started =
      agent->CallJSON("POST", "/api/v1/downloads",
                      json{{"url", stack->backend->URL() + "/" + seeded["link_id"].get<std::string>() +
                                       "?secret=" + seeded["secret"].get<std::string>()},
                           {"dst_folder", dst.Path()}}
                          .dump());
  ASSERT_TRUE(started.contains("download_id")) << started.dump();
  const std::string id = started["download_id"];
  const std::vector<std::pair<std::string, std::string>> shapes = {
      {"DELETE", "/api/v1/downloads/x/.."},        {"DELETE", "/api/v1/uploads/abc/.."},
      {"POST", "/api/v1/uploads/abc/../pause"},    {"POST", "/api/v1/uploads/a/b/../../pause"},
      {"POST", "/api/v1/downloads/abc/../resume"}, {"DELETE", "/api/v1/downloads/" + id + "/.."},
  };
  for (const auto& [method, target] : shapes) {
    SCOPED_TRACE(::testing::Message() << method << " " << target);
    const std::string got = Raw(port, Head(method, target,
                                           "Content-Type: application/json\r\nContent-Length: 2\r\n"
                                           "Connection: close\r\n\r\n{}"));
    EXPECT_THAT(got, StartsWith("HTTP/1.1 404")) << got;
  }
  EXPECT_EQ(agent->Call("GET", "/api/v1/downloads/" + id).status, 200) << "the download was deleted";
}

// Requests sent in one write are each answered, in order.
TEST_F(APIWire, AnswersEveryPipelinedRequest) {
  Serve();
  for (int n : {2, 3, 10}) {
    SCOPED_TRACE(std::to_string(n) + " heads in one write");
    std::string sent;
    for (int i = 0; i < n; ++i) {
      sent += Head("GET", i % 2 ? "/api/v1/health" : "/api/v1/worker_count_missing",
                   i == n - 1 ? "Connection: close\r\n\r\n" : "\r\n");
    }
    const std::string got = Raw(port, sent);
    size_t at = 0;
    for (int i = 0; i < n; ++i) {
      const std::string want = i % 2 ? "HTTP/1.1 200" : "HTTP/1.1 404";
      const size_t found = got.find(want, at);
      ASSERT_NE(found, std::string::npos) << "answer " << i << " in:\n" << got;
      at = found + want.size();
    }
  }
}

// Bodies declared as 64 MiB that stop after a byte hold none of the bodies' budget: a settings
// write answers, and the stalled connections are ended.
TEST_F(APIWire, StalledBodiesLeaveRoomForOthers) {
  Serve();
  std::vector<int> stalled;
  for (int i = 0; i < 4; ++i) {
    const int fd = Connect(port);
    ASSERT_GE(fd, 0);
    SendAll(fd, Head("POST", "/api/v1/uploads",
                     "Content-Type: application/json\r\nContent-Length: 67108864\r\n\r\n{"));
    stalled.push_back(fd);
  }
  // The heads (and the byte after each) are read before the write below is sent: each stalled
  // body already holds its connection.
  for (int fd : stalled) {
    ASSERT_TRUE(test::WaitFor([&] { return ReadByTheAgent(fd, port); }, 30s))
        << "a stalled head was never read";
  }
  const HttpAnswer settings = agent->Call("POST", "/api/v1/settings/worker_count", R"({"count":4})");
  EXPECT_EQ(settings.status, 200) << settings.body;
  for (int fd : stalled) {
    ReadToEnd(fd);
    EXPECT_TRUE(Closed(fd)) << "a stalled body keeps its connection";
    ::close(fd);
  }
}

// On a listener of all addresses, an Origin that names another address is foreign.
TEST_F(APIWire, AForeignOriginIsRefusedOnAListenerOfAllAddresses) {
  const int own = FreePort();
  ASSERT_NE(StartAgent({"-listen=http://0.0.0.0:" + std::to_string(own)}), nullptr);
  port = own;
  ASSERT_TRUE(test::WaitFor(
      [&] {
        return Raw(port, Head("GET", "/api/v1/health", "Connection: close\r\n\r\n"))
            .starts_with("HTTP/1.1 200");
      },
      30s))
      << agent->Process().Output();
  const std::string body = R"({"count":5})";
  auto write = [&](const std::string& origin) {
    return Raw(port, Head("POST", "/api/v1/settings/worker_count",
                          "Origin: " + origin + "\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body));
  };
  EXPECT_THAT(write("http://203.0.113.5:" + std::to_string(port)), StartsWith("HTTP/1.1 403"));
  EXPECT_THAT(write("http://127.0.0.1:" + std::to_string(port)), StartsWith("HTTP/1.1 200"));
}

size_t Discard(char*, size_t size, size_t n, void*) { return size * n; }

// A TLS GET of /api/v1/health with the key: its status, 0 when none came.
long HealthOverTLS(int port, const std::string& key) {
  CURL* curl = curl_easy_init();
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/api/v1/health";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
  const std::string header = "X-Secret-Key: " + key;
  curl_slist* headers = curl_slist_append(nullptr, header.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  long status = 0;
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  return status;
}

// A flood of stalled ClientHellos: the API answers on TLS meanwhile, and the hellos are let go.
TEST_F(APIWire, StalledTLSHellosLeaveTheAPIAnswering) {
  const int own = FreePort();
  ASSERT_NE(StartAgent({"-listen=https://127.0.0.1:" + std::to_string(own)}), nullptr);
  port = own;
  const std::string key = agent->SecretKey();
  ASSERT_TRUE(test::WaitFor([&] { return HealthOverTLS(port, key) == 200; }, 30s))
      << agent->Process().Output();
  const std::string hello("\x16\x03\x01\x02\x00\x01", 6);
  std::vector<int> stalled;
  for (int i = 0; i < 200; ++i) {
    const int fd = Connect(port);
    ASSERT_GE(fd, 0);
    SendAll(fd, hello);
    stalled.push_back(fd);
  }
  for (int i = 0; i < 5; ++i) EXPECT_EQ(HealthOverTLS(port, key), 200);
  for (int fd : stalled) {
    ReadToEnd(fd);
    EXPECT_TRUE(Closed(fd)) << "a stalled hello keeps its connection";
    ::close(fd);
  }
}

}  // namespace
}  // namespace vusk::e2e
