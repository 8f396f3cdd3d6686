#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vusk::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One request as the server read it.
struct Request {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // target without the query
  Headers headers;     // in the order sent, names as sent
  std::string body;
  size_t connection = 0;  // 1 for the first accepted connection, 2 for the next, ...

  // The first value of a header (name matched without case), or "" when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

// A scripted answer. Content-Length is added unless the headers carry Content-Length or
// Transfer-Encoding (then the body is sent as given).
struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // Waited before anything of the answer is written. Stop cuts it short.
  std::chrono::nanoseconds delay{0};
  // Close the connection after this many bytes of the whole answer (head included); 0 closes
  // without answering.
  std::optional<size_t> drop_after;
  // Close the connection after the full head and this many bytes of the body.
  std::optional<size_t> drop_after_body;
  // Send the body (and its Content-Length) even for a status that has none (1xx, 204, 304), as
  // a faulty peer does.
  bool force_body = false;
  // Send the body as one chunk of a chunked answer, again and again until the peer goes.
  bool endless = false;

  Response() = default;
  explicit Response(int status_code, std::string body_text = {})
      : status(status_code), body(std::move(body_text)) {}
  // Chainable setters: Response(200, "x").Header("ETag", "\"1\"").Delay(1s).
  Response& Header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  Response& Delay(std::chrono::nanoseconds d) {
    delay = d;
    return *this;
  }
  Response& DropAfter(size_t n) {
    drop_after = n;
    return *this;
  }
  Response& DropAfterBody(size_t n) {
    drop_after_body = n;
    return *this;
  }
  Response& ForceBody() {
    force_body = true;
    return *this;
  }
  Response& Endless() {
    endless = true;
    return *this;
  }
};

using Handler = std::function<Response(const Request&)>;

// A handler that gives the answers in turn and then repeats the last one.
Handler Sequence(std::vector<Response> answers);

// An HTTP/1.1 server on 127.0.0.1 with a port the system picks, serving from its own threads.
// Connections are kept alive unless the request or the answer says "Connection: close" or the
// answer drops the connection. Requests with "Expect: 100-continue" are told to continue.
// Handlers run on the server's threads and must return; they may block other connections
// while they run only up to the number of server threads (4).
class Server {
 public:
  // Binds and starts serving. Throws std::runtime_error when it cannot bind.
  Server();
  ~Server();  // Stop()
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Answers `method` ("*" for any) on `path`: an exact path, or a prefix when it ends in '*'.
  // A later route for the same method and path replaces the earlier one; exact paths are
  // tried before prefixes, then the longer prefix first.
  void Route(std::string method, std::string path, Handler handler);
  void Route(std::string method, std::string path, Response answer);
  // Answers what no route matches (by default 404 with an empty body).
  void Fallback(Handler handler);

  uint16_t Port() const;
  std::string BaseURL() const;                   // "http://127.0.0.1:<port>"
  std::string URL(std::string_view path) const;  // BaseURL() + path

  std::vector<Request> Requests() const;  // in the order they were completely read
  size_t RequestCount() const;
  size_t ConnectionCount() const;  // connections accepted so far
  // Waits until at least n requests were read; false on time-out or when stopped.
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Closes the listener and every connection (cutting delays short) and joins the threads.
  // Idempotent; returns once no handler runs. Not to be called from a handler.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vusk::test
