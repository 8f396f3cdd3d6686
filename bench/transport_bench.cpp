// One transfer through the storage client's layers and a connection factory with no limit, against
// plain libcurl on the same loopback server. The layers should reach at least 80 % of plain curl.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "pkg/httpfactory/factory.h"
#include "pkg/logging/recording_logger.h"
#include "pkg/multiconnect/helpers/dialer.h"
#include "pkg/transport/clients.h"

namespace {

using namespace vusk;

constexpr size_t kBytes = 256 * 1024 * 1024;

// A loopback peer that costs next to nothing: one connection at a time, a GET answered with
// kBytes in 1 MiB writes, a PUT read to its end and answered empty; every connection closes.
class RawServer {
 public:
  RawServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    std::thread([this] { Serve(); }).detach();
  }
  std::string URL(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  void Serve() {
    std::string block(1 << 20, 'd');
    std::vector<char> buf(1 << 20);
    for (;;) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string head;
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(c, buf.data(), buf.size());
        if (n <= 0) break;
        head.append(buf.data(), static_cast<size_t>(n));
      }
      size_t end = head.find("\r\n\r\n");
      if (end == std::string::npos) {
        ::close(c);
        continue;
      }
      if (head.starts_with("GET")) {
        std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBytes) +
                             "\r\nConnection: close\r\n\r\n";
        WriteAll(c, answer.data(), answer.size());
        for (size_t sent = 0; sent < kBytes; sent += block.size()) WriteAll(c, block.data(), block.size());
      } else {
        size_t body = head.size() - end - 4;
        while (body < kBytes) {
          ssize_t n = ::read(c, buf.data(), buf.size());
          if (n <= 0) break;
          body += static_cast<size_t>(n);
        }
        const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        WriteAll(c, answer, sizeof answer - 1);
      }
      ::close(c);
    }
  }
  static void WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
      ssize_t w = ::write(fd, p, n);
      if (w <= 0) return;
      p += w;
      n -= static_cast<size_t>(w);
    }
  }
  int fd_ = -1;
  int port_ = 0;
};

struct Fixture {
  RawServer server;
  std::shared_ptr<httpfactory::Factory> factory;
  transport::ClientPtr download;
  transport::ClientPtr upload;

  Fixture() {
    auto logger = std::make_shared<logging::RecordingLogger>(logging::Level::kError);
    helpers_dialer = std::make_shared<multiconnect::helpers::Dialer>();
    auto dialer = helpers_dialer;
    factory = httpfactory::New(
        httpfactory::NewMulticonnectInterface([dialer](const transport::DialRequest& req) -> httpfactory::MulticonnectDial {
          auto d = dialer->Dial(req);
          return {std::move(d.conn), "", d.err};
        }),
        logger);
    download = transport::NewDownloadStorageClient("bench", factory->Dialer(), logger);
    upload = transport::NewUploadStorageClient("bench", factory->Dialer(), logger, {base::Canceled()});
  }
  std::shared_ptr<multiconnect::helpers::Dialer> helpers_dialer;
};

Fixture& F() {
  static Fixture* f = new Fixture();
  return *f;
}

size_t Discard(char*, size_t size, size_t n, void*) { return size * n; }

struct Source {
  const std::string* data;
  size_t pos = 0;
};
size_t Feed(char* buf, size_t size, size_t n, void* user) {
  auto* s = static_cast<Source*>(user);
  size_t len = std::min(size * n, s->data->size() - s->pos);
  std::memcpy(buf, s->data->data() + s->pos, len);
  s->pos += len;
  return len;
}

void BM_PlainCurlDownload(benchmark::State& state) {
  std::string url = F().server.URL("/obj");
  for (auto _ : state) {
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Discard);
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    if (curl_easy_perform(c) != CURLE_OK) state.SkipWithError("transfer failed");
    curl_easy_cleanup(c);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_LayersDownload(benchmark::State& state) {
  std::string url = F().server.URL("/obj");
  static char buf[64 * 1024];
  for (auto _ : state) {
    auto req = transport::NewRequest("GET", url);
    auto [resp, err] = F().download->Do(req);
    if (err) {
      state.SkipWithError("transfer failed");
      break;
    }
    size_t got = 0;
    for (;;) {
      auto r = resp->body->Read(buf);
      got += r.n;
      if (r.err) break;
    }
    resp->body->Close();
    if (got != kBytes) state.SkipWithError("short body");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

const std::string& UploadData() {
  static const std::string data(kBytes, 'u');
  return data;
}

void BM_PlainCurlUpload(benchmark::State& state) {
  std::string url = F().server.URL("/obj");
  for (auto _ : state) {
    Source src{&UploadData()};
    CURL* c = curl_easy_init();
    curl_slist* h = curl_slist_append(nullptr, "Expect:");
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, h);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(kBytes));
    curl_easy_setopt(c, CURLOPT_READFUNCTION, Feed);
    curl_easy_setopt(c, CURLOPT_READDATA, &src);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Discard);
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    if (curl_easy_perform(c) != CURLE_OK) state.SkipWithError("transfer failed");
    curl_slist_free_all(h);
    curl_easy_cleanup(c);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_LayersUpload(benchmark::State& state) {
  std::string url = F().server.URL("/obj");
  auto data = std::make_shared<const std::string>(UploadData());
  for (auto _ : state) {
    transport::Request req;
    req.method = "PUT";
    req.url = url;
    req.body = std::make_shared<transport::BytesBody>(data);
    req.content_length = static_cast<int64_t>(kBytes);
    auto [resp, err] = F().upload->Do(req);
    if (err) {
      state.SkipWithError("transfer failed");
      break;
    }
    resp->body->Close();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

BENCHMARK(BM_PlainCurlDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_LayersDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_PlainCurlUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_LayersUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace
