/*
 * Decides from the Host, Origin and Sec-Fetch-Site headers whether a request may reach the local
 * API. GuardHead, for a request's head, and GuardLoopback, for the whole request, both ask
 * RefusedByGuard, which writes the 403 answer itself. That test rests on HostAllowed and
 * OriginAllowed, which split names with HostPort and judge them by the kind of listener. Nothing
 * is shared between requests but the guard, and each wrapper keeps its own copy of it.
 */
#include "restapi/origin_guard.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <string>

#include "pkg/base/text.h"
#include "restapi/operations/vusk_api.h"

namespace vusk::restapi {
namespace {

using operations::EqualFold;

bool IsLoopbackHost(std::string_view host) {
  if (EqualFold(host, "localhost") || EqualFold(host, "localhost.") || host == "[::1]") return true;
  // 127.0.0.0/8 in dotted decimal.
  int parts = 0;
  std::string_view rest = host;
  while (!rest.empty()) {
    auto dot = rest.find('.');
    std::string_view part = rest.substr(0, dot);
    unsigned value = 256;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // from_chars stops at the first non-digit without an error, so it is the comparison with the
    // part's end that rejects "1x".
    if (part.empty() || part.size() > 3 || ec != std::errc() || end != part.data() + part.size() ||
        value > 255) {
      return false;
    }
    if (parts == 0 && value != 127) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
    // Without this, "127.0.0.1." would leave the loop with four parts counted and pass.
    if (rest.empty()) return false;
  }
  return parts == 4;
}

// Splits "host[:port]"; the port is the scheme's default when missing. Null when malformed.
std::optional<std::pair<std::string_view, uint32_t>> HostPort(std::string_view hostport, bool secure) {
  // Both views point into the argument, so its text must outlive the result. "[::1]:8080" gives
  // "[::1]" and 8080; "localhost" gives 443 when secure, else 80.
  std::string_view host = hostport, port;
  if (!hostport.empty() && hostport.front() == '[') {
    auto close = hostport.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = hostport.substr(0, close + 1);
    std::string_view rest = hostport.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else if (auto colon = hostport.rfind(':'); colon != std::string_view::npos) {
    host = hostport.substr(0, colon);
    port = hostport.substr(colon + 1);
  }
  uint32_t p = secure ? 443 : 80;
  // An empty port, as in "localhost:", keeps the default. The 32-bit type lets 70000 parse, so
  // that the range check can refuse it.
  if (!port.empty()) {
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
    if (ec != std::errc() || end != port.data() + port.size() || p > 65535) return std::nullopt;
  }
  return std::pair{host, p};
}

// A name no DNS answer can stand for: an address written out, or localhost.
bool IsLiteralHost(std::string_view host) {
  if (EqualFold(host, "localhost") || EqualFold(host, "localhost.")) return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    // inet_pton takes the address without brackets and needs a terminated string, hence the copy.
    in6_addr a6{};
    return ::inet_pton(AF_INET6, std::string(host.substr(1, host.size() - 2)).c_str(), &a6) == 1;
  }
  in_addr a4{};
  return ::inet_pton(AF_INET, std::string(host).c_str(), &a4) == 1;
}

bool HostAllowed(std::string_view hostport, const OriginGuard& guard, bool own_port) {
  auto hp = HostPort(hostport, guard.secure);
  if (!hp) return false;
  // A loopback listener insists on its port whatever own_port says; elsewhere own_port decides,
  // set for an Origin and not for a Host.
  if (guard.loopback) return IsLoopbackHost(hp->first) && hp->second == guard.port;
  if (own_port && hp->second != guard.port) return false;
  return IsLiteralHost(hp->first) || (!guard.name.empty() && EqualFold(hp->first, guard.name));
}

// Same-site only when it names this listener: the host the request was sent to (its Host) with the
// listener's port. On a listener of all addresses any IP literal passes as a Host, so the Origin
// must name the same one, or a page on another machine would pass.
bool OriginAllowed(std::string_view origin, const std::string* host, const OriginGuard& guard) {
  const std::string_view scheme = guard.secure ? "https://" : "http://";
  if (origin.size() <= scheme.size() || !EqualFold(origin.substr(0, scheme.size()), scheme)) return false;
  const std::string_view named = origin.substr(scheme.size());
  if (!HostAllowed(named, guard, true)) return false;
  if (guard.loopback) return true;
  if (!host) return false;
  auto a = HostPort(named, guard.secure);
  auto b = HostPort(*host, guard.secure);
  return a && b && EqualFold(a->first, b->first) && a->second == b->second;
}

bool RefusedByGuard(const operations::Request& req, operations::Response& w, const OriginGuard& guard) {
  std::string refusal;
  const std::string* host = req.Header("Host");
  // The first test that fails gives the message. An absent header skips its own test, but
  // OriginAllowed still needs the Host when the listener is not loopback.
  if (host && !HostAllowed(*host, guard, false)) {
    refusal = fmt::format("host {} is not allowed", base::Quote(*host));
  } else if (const std::string* origin = req.Header("Origin");
             origin && !OriginAllowed(*origin, host, guard)) {
    refusal = fmt::format("origin {} is not allowed", base::Quote(*origin));
  } else if (const std::string* site = req.Header("Sec-Fetch-Site"); site && EqualFold(*site, "cross-site")) {
    refusal = "cross-site requests are not allowed";
  }
  if (refusal.empty()) return false;
  operations::ServeStandardError(w, req, errors::New(refusal, 403));
  return true;
}

}  // namespace

operations::HeadCheck GuardHead(operations::HeadCheck next, OriginGuard guard) {
  return [next = std::move(next), guard = std::move(guard)](
             const operations::Request& head, operations::Response& w) -> operations::Admission {
    // The 403 is already in `w` at this point; the flag only tells the caller to stop.
    if (RefusedByGuard(head, w, guard)) return {.refused = true};
    return next(head, w);
  };
}

operations::HTTPHandler GuardLoopback(operations::HTTPHandler next, OriginGuard guard) {
  return [next = std::move(next), guard = std::move(guard)](const operations::Request& req,
                                                            operations::Response& w) {
    if (!RefusedByGuard(req, w, guard)) next(req, w);
  };
}

}  // namespace vusk::restapi
