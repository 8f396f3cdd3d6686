#pragma once

// The request and the answer as the local API's runtime sees them: plain values that the HTTP
// server fills and sends, so that no HTTP library shows through the operations.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/base/context.h"

namespace vusk::restapi::operations {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;  // as sent
  std::string target;  // as sent: the escaped path and the query
  Headers headers;     // in the order sent
  std::string body;    // read whole by the server
  // The declared length; unset when the request declared none (chunked).
  std::optional<int64_t> content_length;
  // Ends when the caller goes away (its connection closes, its stream is reset) or the server
  // stops; the background context when no server made the request.
  base::Context ctx;

  // Filled by the router: the path values of the matched route, percent-decoded, and the id of
  // its operation.
  mutable std::vector<std::pair<std::string, std::string>> path_values;
  mutable std::string_view operation;

  // The escaped path: the target up to "?".
  std::string_view Path() const;
  // The query as sent, without "?".
  std::string_view RawQuery() const;
  // The first value of a header (name compared without case), or null.
  const std::string* Header(std::string_view name) const;
  // Every value of a header, in order.
  std::vector<std::string_view> HeaderValues(std::string_view name) const;
  // A path value by name, or null.
  const std::string* PathValue(std::string_view name) const;
  bool IsHead() const;
};

// A body sent as it is made (an event stream): after the head the server writes what Take gives
// each time the call handed to Wait comes (on any thread), until Take says it ended or the caller
// goes; Close ends it from the server's side (the caller went, the server stops).
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  virtual void Wait(std::function<void()> ready) = 0;
  virtual std::string Take(bool& ended) = 0;
  virtual void Close() = 0;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // The answer could not be written whole: the server ends the exchange and closes the connection.
  bool abandoned = false;
  // Set: the body is this stream's, not `body`.
  std::shared_ptr<BodyStream> stream;

  // Replaces every value of the header.
  void SetHeader(std::string_view name, std::string value);
  const std::string* Header(std::string_view name) const;
};

// The local API as one callable: it fills the answer to a request. Called from many threads.
using HTTPHandler = std::function<void(const Request&, Response&)>;

// What the server learns from a request's head alone, before it reads a byte of the body.
struct Admission {
  bool refused = false;  // the answer is the one written; the body is never read
  size_t max_body = 0;   // the most body bytes the request may carry
  bool waits = false;    // may wait on the network or the disk: served apart from quick ones
  bool disk = false;     // of those, waits on this machine only: kept apart from network waits
};
// Looks at a request's head (its body still empty); writes the answer of a refusal.
using HeadCheck = std::function<Admission(const Request& head, Response& w)>;

// ASCII case-insensitive comparison of header names and media types.
bool EqualFold(std::string_view a, std::string_view b);

struct MediaType {
  std::string type;  // type/subtype in small letters
};
// Reads a Content-Type value; the failure text is the reason a parse failure gives.
std::pair<MediaType, std::string> ParseMediaType(std::string_view value);

}  // namespace vusk::restapi::operations
