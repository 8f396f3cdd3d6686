#pragma once

#include <memory>
#include <string>

#include "net/transport/request.h"

namespace vusk::transport {

// The headers that carry a credential; a redirect never takes them to another origin.
bool IsKeyHeader(const std::string& canonical_name);

// An HTTP client: a stack of layers over a transport, and what it does with redirects. Its
// failures name the request: Get "https://host/path": cause (the URL without secrets).
class Client {
 public:
  // follow_redirects false: a redirect answer is handed back as it is.
  Client(RoundTripperPtr transport, bool follow_redirects)
      : transport_(std::move(transport)), follow_redirects_(follow_redirects) {}

  // Sends the request (and the requests its redirects ask for, at most 10).
  RoundTripResult Do(Request& req) const;

  const RoundTripperPtr& Transport() const { return transport_; }

 private:
  RoundTripperPtr transport_;
  bool follow_redirects_;
};

using ClientPtr = std::shared_ptr<const Client>;

// "GET" -> "Get", as failure texts name the operation.
std::string OpName(const std::string& method);

}  // namespace vusk::transport
