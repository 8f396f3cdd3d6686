/*
 * Provides request bodies held in memory or in an open file, drains sources into text, and builds
 * requests around such bodies. Bytes set on a request are shared by its body and its factory,
 * while each copy the factory makes keeps its own position. Whoever reads must take the bytes
 * before looking at the error, since a body may report its end together with its last bytes.
 */
#include "net/transport/request.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pkg/base/text.h"

namespace vusk::transport {

base::FailurePtr Body::SeekStart() { return base::NewFailure("body cannot seek"); }

InPlaceBytes Body::ReadInPlace(size_t /*max*/) {
  return {{}, base::NewFailure("body holds no bytes in place")};
}

// The end comes with the last bytes: ten bytes read through a four-byte buffer give 4, 4, then 2
// with Eof.
readers::IOResult BytesBody::Read(std::span<char> buf) {
  size_t n = std::min(buf.size(), data_->size() - pos_);
  std::memcpy(buf.data(), data_->data() + pos_, n);
  pos_ += n;
  return {n, pos_ == data_->size() ? readers::Eof() : nullptr};
}

base::Result<std::shared_ptr<FileBody>> FileBody::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {nullptr, base::NewFailure("open " + path + ": " + base::ErrnoText(errno))};
  // The constructor is private, so make_shared could not reach it.
  return {std::shared_ptr<FileBody>(new FileBody(path, fd)), nullptr};
}

FileBody::~FileBody() {
  if (fd_ >= 0) ::close(fd_);
}

readers::IOResult FileBody::Read(std::span<char> buf) {
  if (fd_ < 0) return {0, base::NewFailure("read " + path_ + ": file already closed")};
  for (;;) {
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {0, base::NewFailure("read " + path_ + ": " + base::ErrnoText(errno))};
    // Zero bytes mean the end only when there was room to read into.
    return {static_cast<size_t>(n), n == 0 && !buf.empty() ? readers::Eof() : nullptr};
  }
}

base::FailurePtr FileBody::Close() {
  if (fd_ < 0) return base::NewFailure("close " + path_ + ": file already closed");
  ::close(fd_);
  // Keeps the destructor from closing a number that may belong to another file by now.
  fd_ = -1;
  return nullptr;
}

base::FailurePtr FileBody::SeekStart() {
  // After Close fd_ is -1 and this fails, so a closed file has to be opened again by its path.
  if (::lseek(fd_, 0, SEEK_SET) < 0) return base::NewFailure("seek " + path_ + ": " + base::ErrnoText(errno));
  return nullptr;
}

base::Result<std::string> ReadAll(readers::Reader& body) {
  std::string out;
  char buf[16 * 1024];
  for (;;) {
    auto r = body.Read(buf);
    out.append(buf, r.n);
    if (r.err == readers::Eof()) return {out, nullptr};
    if (r.err) return {out, r.err};
  }
}

BoundedRead ReadAtMost(readers::Reader& body, size_t limit, int64_t declared) {
  BoundedRead out;
  // With limit 100, a declared 40 reserves 41 bytes and a declared 5000 reserves 101: the limit
  // bounds the allocation whatever is declared.
  if (declared > 0) out.text.reserve(std::min(static_cast<uint64_t>(declared), uint64_t{limit}) + 1);
  char buf[16 * 1024];
  for (;;) {
    size_t room = limit - out.text.size() + 1;  // one byte past the limit tells there is more
    auto r = body.Read(std::span<char>(buf, std::min(room, sizeof buf)));
    out.text.append(buf, r.n);
    if (out.text.size() > limit) {
      out.over = true;
      return out;
    }
    if (r.err == readers::Eof()) return out;
    if (r.err) {
      out.err = r.err;
      return out;
    }
  }
}

// For the bytes 61 C3 A9 and n = 2, text[2] is a continuation byte, so the cut moves back to 1 and
// leaves 61 and the dots. The dots come on top of n.
std::string TextPrefix(std::string_view text, size_t n) {
  if (text.size() <= n) return std::string(text);
  // Back off continuation bytes so the cut falls before a character's first byte.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return std::string(text.substr(0, n)) + "...";
}

void SetBytesBody(Request& req, std::string data) {
  // A body with content_length 0 would count as one of unknown length, so no bytes means no body.
  if (data.empty()) {
    req.body = nullptr;
    req.content_length = 0;
    req.get_body = []() -> base::Result<BodyPtr> { return {nullptr, nullptr}; };
    return;
  }
  auto bytes = std::make_shared<const std::string>(std::move(data));
  req.body = std::make_shared<BytesBody>(bytes);
  req.content_length = static_cast<int64_t>(bytes->size());
  req.get_body = [bytes]() -> base::Result<BodyPtr> { return {std::make_shared<BytesBody>(bytes), nullptr}; };
}

Request NewRequest(std::string method, std::string url, std::string body, bool has_body) {
  Request req;
  req.method = std::move(method);
  req.url = std::move(url);
  if (has_body || !body.empty()) SetBytesBody(req, std::move(body));
  return req;
}

}  // namespace vusk::transport
