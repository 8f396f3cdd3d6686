/*
 * Splits http and https URLs with libcurl's parser and picks the proxy that the environment names
 * for one. ParseURL yields a lower-case host without brackets, and the origin, loopback and
 * NO_PROXY checks compare against that form as plain text. The proxy lookup turns loopback hosts
 * away first, then reads the scheme's variable, and walks NO_PROXY only when a proxy is set.
 */
#include "net/transport/url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

#include "net/transport/curl/handles.h"
#include "pkg/base/text.h"

namespace vusk::transport {

namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string Part(CURLU* u, CURLUPart what, unsigned flags = 0) {
  curl::String p = curl::UrlPart(u, what, flags);
  return p ? std::string(p.get()) : std::string();
}

// A variable set to the empty string counts as unset, so the lower-case name is tried then too.
std::string Env(const char* upper, const char* lower) {
  const char* v = std::getenv(upper);
  if (v == nullptr || *v == '\0') v = std::getenv(lower);
  return v == nullptr ? "" : v;
}

bool IsLoopbackHost(const std::string& host) {
  // ".localhost" is 10 characters long, so the size test asks for a label before the dot.
  if (host == "localhost" || (host.size() > 10 && host.ends_with(".localhost"))) return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

// One NO_PROXY entry against the host: "*", a host name (itself and its sub-domains), ".domain"
// (sub-domains only), an IP address or a CIDR block; an entry may name a port.
bool Exempts(std::string entry, const URLParts& u) {
  entry = Lower(entry);
  if (entry == "*") return true;
  auto slash = entry.find('/');
  if (slash != std::string::npos) {
    in_addr net{}, host{};
    int bits = std::atoi(entry.c_str() + slash + 1);
    if (inet_pton(AF_INET, entry.substr(0, slash).c_str(), &net) != 1 ||
        inet_pton(AF_INET, u.host.c_str(), &host) != 1 || bits < 0 || bits > 32) {
      return false;
    }
    uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
    return (ntohl(net.s_addr) & mask) == (ntohl(host.s_addr) & mask);
  }
  int port = 0;
  auto colon = entry.rfind(':');
  // Only a lone colon starts a port: "example.com:8080" splits, while "::1" stays whole.
  if (colon != std::string::npos && entry.find(':') == colon) {
    port = std::atoi(entry.c_str() + colon + 1);
    entry.resize(colon);
  }
  if (entry.size() > 1 && entry.front() == '[' && entry.back() == ']')
    entry = entry.substr(1, entry.size() - 2);
  if (port != 0 && port != u.port) return false;
  if (entry.empty()) return false;
  if (entry.front() == '.') return u.host.ends_with(entry);
  if (u.host == entry) return true;
  // The added dot keeps the match on a label boundary: "example.com" covers "api.example.com" but
  // not "badexample.com".
  return u.host.size() > entry.size() && u.host.ends_with("." + entry);
}

}  // namespace

std::optional<URLParts> ParseURL(const std::string& url) {
  curl::Url u = curl::NewUrl();
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  URLParts parts;
  parts.scheme = Lower(Part(u.get(), CURLUPART_SCHEME));
  if (parts.scheme != "http" && parts.scheme != "https") return std::nullopt;
  parts.host = Lower(Part(u.get(), CURLUPART_HOST));
  if (parts.host.size() > 1 && parts.host.front() == '[')
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  // With CURLU_DEFAULT_PORT libcurl fills in the scheme's port, so https without one gives 443.
  parts.port = std::atoi(Part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).c_str());
  if (parts.host.empty()) return std::nullopt;
  return parts;
}

bool SameOrigin(const std::string& a, const std::string& b) {
  auto x = ParseURL(a);
  auto y = ParseURL(b);
  // A URL that does not parse shares an origin with nothing, not even itself.
  return x && y && x->scheme == y->scheme && x->host == y->host && x->port == y->port;
}

std::string ProxyFromEnvironment(const std::string& url) {
  auto u = ParseURL(url);
  return u ? ProxyFromEnvironment(*u) : "";
}

std::string ProxyFromEnvironment(const URLParts& u) {
  if (IsLoopbackHost(u.host)) return "";
  std::string proxy = u.scheme == "https" ? Env("HTTPS_PROXY", "https_proxy") : "";
  // Under CGI, HTTP_PROXY may come from a request header; it is not trusted there.
  if (u.scheme == "http" && std::getenv("REQUEST_METHOD") == nullptr) proxy = Env("HTTP_PROXY", "http_proxy");
  if (proxy.empty()) return "";
  std::stringstream no_proxy(Env("NO_PROXY", "no_proxy"));
  std::string entry;
  while (std::getline(no_proxy, entry, ',')) {
    const std::string_view host = base::Trim(entry, " \t");
    if (!host.empty() && Exempts(std::string(host), u)) return "";
  }
  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  return proxy;
}

}  // namespace vusk::transport
