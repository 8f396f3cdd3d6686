#pragma once

// Requests to a listener on a loopback address must come from the machine's own programs, not
// from web pages the user happens to visit: a browser can be made to send requests to loopback
// addresses (a cross-site request, or a name rebound to 127.0.0.1). Such requests are told apart
// by their Host, Origin and Sec-Fetch-Site headers; scripts and the desktop application send
// none that would be refused.

#include <cstdint>

#include "restapi/operations/http.h"

namespace vusk::restapi {

struct OriginGuard {
  uint16_t port = 0;    // the listener's port
  bool secure = false;  // https
};

// Answers 403 (a coded error body) to a request whose Host is not a loopback name or address
// with the listener's port, whose Origin is not the listener's own, or that a browser marks
// "Sec-Fetch-Site: cross-site"; hands every other request to `next`.
operations::HTTPHandler GuardLoopback(operations::HTTPHandler next, OriginGuard guard);

}  // namespace vusk::restapi
