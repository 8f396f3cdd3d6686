#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "net/transport/conn.h"
#include "net/transport/header.h"
#include "pkg/base/context.h"
#include "pkg/base/failure.h"
#include "pkg/base/result.h"
#include "pkg/readers/reader.h"

namespace vusk::transport {

struct InPlaceBytes {
  std::span<const char> bytes{};
  base::FailurePtr err{};
};

// A request or response body: read in order (readers::Eof() at its end).
class Body : public readers::Reader {
 public:
  // A response body is closed once, by its owner. A request body is closed by the transport at
  // the end of every attempt that was handed to it (once sent, or when the attempt fails or
  // its exchange ends), so a body that is sent again is rewound or made again and closed again;
  // its Close must allow that (a body that holds a file per attempt releases it here).
  virtual base::FailurePtr Close() { return nullptr; }
  // Bodies that can go back to their first byte.
  virtual bool CanSeek() const { return false; }
  virtual base::FailurePtr SeekStart();
  // The path of an open file the body reads, or null.
  virtual const std::string* FilePath() const { return nullptr; }
  // Bodies whose bytes are all in memory already, so that reading them never waits.
  virtual bool InMemory() const { return false; }
  // Bodies that hold their next bytes in memory of their own (InPlace): ReadInPlace gives the
  // next of them, at most max, where they lie instead of a copy (the bytes Read would give), and
  // they stay there until the body's next call. No bytes with readers::Eof() at the end.
  virtual bool InPlace() const { return false; }
  virtual InPlaceBytes ReadInPlace(size_t max);
};

using BodyPtr = std::shared_ptr<Body>;
// Makes a fresh copy of a request body for another attempt.
using BodyFactory = std::function<base::Result<BodyPtr>()>;

// Bytes in memory.
class BytesBody : public Body {
 public:
  explicit BytesBody(std::string data) : data_(std::make_shared<const std::string>(std::move(data))) {}
  explicit BytesBody(std::shared_ptr<const std::string> data) : data_(std::move(data)) {}
  readers::IOResult Read(std::span<char> buf) override;
  bool CanSeek() const override { return true; }
  base::FailurePtr SeekStart() override {
    pos_ = 0;
    return nullptr;
  }
  bool InMemory() const override { return true; }

 private:
  std::shared_ptr<const std::string> data_;
  size_t pos_ = 0;
};

// An open file, read from its current offset.
class FileBody : public Body {
 public:
  // Opens path for reading.
  static base::Result<std::shared_ptr<FileBody>> Open(const std::string& path);
  ~FileBody() override;
  readers::IOResult Read(std::span<char> buf) override;
  base::FailurePtr Close() override;
  bool CanSeek() const override { return true; }
  base::FailurePtr SeekStart() override;
  const std::string* FilePath() const override { return &path_; }

 private:
  FileBody(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_;
};

// Reads everything left of a source into text; a read failure ends it and is returned.
base::Result<std::string> ReadAll(readers::Reader& body);

// What ReadAtMost read: the first bytes of the source, and whether more were left.
struct BoundedRead {
  std::string text{};
  base::FailurePtr err{};
  bool over = false;  // the source held more than the limit; text holds one byte past it
};
// Reads what is left of a source, but no more than `limit` bytes and one to tell there are more.
// A declared length (the answer's Content-Length, -1 when none) is taken once within the limit, so
// a long text is not copied as it grows.
BoundedRead ReadAtMost(readers::Reader& body, size_t limit, int64_t declared = -1);

// The first `n` bytes of a text cut back to a whole UTF-8 character, with "..." when cut, for an
// outside text embedded in the agent's own messages.
std::string TextPrefix(std::string_view text, size_t n);

struct Request {
  std::string method = "GET";
  std::string url;
  Header header;
  BodyPtr body;  // null: no body
  // Bytes of the body; -1 when unknown (sent chunked). 0 with a body counts as unknown.
  int64_t content_length = 0;
  BodyFactory get_body;  // null when the body cannot be made again
  base::Context ctx;
  // Checked before every attempt of a retrying client: a failure ends the call unsent.
  std::function<base::FailurePtr()> request_error;
  // Read by the dial of the connection that carries the request.
  std::optional<ChunkValues> chunk;
};

// A request whose body is these bytes; it can be made again for another attempt.
Request NewRequest(std::string method, std::string url, std::string body = {}, bool has_body = false);
void SetBytesBody(Request& req, std::string data);

struct Response {
  int status_code = 0;
  std::string status;  // "200 OK"
  std::string proto;   // "HTTP/1.1"
  Header header;
  int64_t content_length = -1;  // -1 when not known
  std::unique_ptr<Body> body;   // never null; the owner closes it
  std::string url;              // the URL of the request that got this answer
};

struct RoundTripResult {
  std::unique_ptr<Response> resp;
  base::FailurePtr err;
};

// Sends one request and gives its response or a failure, never both. The request's headers and
// body may be changed in place, so a request goes to one call at a time. The transport closes
// the request's body when the attempt ends, success or failure.
class RoundTripper {
 public:
  virtual ~RoundTripper() = default;
  virtual RoundTripResult RoundTrip(Request& req) = 0;
};

using RoundTripperPtr = std::shared_ptr<RoundTripper>;

}  // namespace vusk::transport
