#pragma once

// Requests to a TCP listener must come from programs, not from web pages the user happens to
// visit: a browser can be made to send requests to this machine (a cross-site request, or a name
// rebound to one of its addresses). Such requests are told apart by their Host, Origin and
// Sec-Fetch-Site headers; scripts and the desktop application send none that would be refused.

#include <cstdint>
#include <string>

#include "restapi/operations/http.h"

namespace vusk::restapi {

struct OriginGuard {
  uint16_t port = 0;    // the listener's port
  bool secure = false;  // https
  // Bound to loopback addresses only: the Host must be a loopback name or address with the
  // listener's port. Otherwise any IP literal and "localhost" pass with any port, and of other
  // names only `name`, the host the listen address names.
  bool loopback = true;
  std::string name = {};
};

// Answers 403 (a coded error body) to a request whose Host the guard refuses, whose Origin is not
// the listener's own (a Host the guard takes, with the listener's port), or that a browser marks
// "Sec-Fetch-Site: cross-site"; hands every other request to `next`.
operations::HTTPHandler GuardLoopback(operations::HTTPHandler next, OriginGuard guard);
// The same guard on a request's head, before its body is read: a refused head never reaches
// `next`.
operations::HeadCheck GuardHead(operations::HeadCheck next, OriginGuard guard);

}  // namespace vusk::restapi
