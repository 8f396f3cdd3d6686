/*
 * Sends a request and, when the client follows redirects, turns each redirect answer into a new
 * request until a final answer, a failure or the redirect limit. A hop takes its method and body
 * from the hop before it, but its context and headers from the caller's request. An answer that is
 * not followed goes back with its body unclosed, while a failure carries no response and names the
 * hop's method and URL.
 */
#include "net/transport/client.h"

#include <cctype>

#include "net/transport/curl/handles.h"
#include "net/transport/url.h"
#include "pkg/errors/error.h"
#include "pkg/errors/url_error.h"

namespace vusk::transport {

namespace {

constexpr int kMaxRedirects = 10;

// The absolute URL that location names, seen from base; empty when it does not parse.
std::string Resolve(const std::string& base, const std::string& location) {
  curl::Url u = curl::NewUrl();
  if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return "";
  if (curl_url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return "";
  curl::String out = curl::UrlPart(u.get(), CURLUPART_URL);
  return out ? std::string(out.get()) : std::string();
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// The comparison is exact, so the name must be in canonical form: "Cookie" matches, "cookie" does
// not.
bool IsKeyHeader(const std::string& name) {
  static const char* const kKeys[] = {
      "Authorization", "Proxy-Authorization", "Www-Authenticate", "Cookie",          "Cookie2",
      "X-Api-Key",     "X-User-Token",        "X-Package-Token",  "X-Link-Password", "X-Access-Code",
      "X-Secret-Key",  "X-Contact-Token",     "X-Mfa-Token",
  };
  for (const char* k : kKeys) {
    if (name == k) return true;
  }
  return false;
}

std::string OpName(const std::string& method) {
  std::string out = method;
  // Starts at the second character, so an empty method stays empty; the cast is needed because
  // tolower is undefined for negative char values.
  for (size_t i = 1; i < out.size(); ++i)
    out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
  return out;
}

RoundTripResult Client::Do(Request& req) const {
  const Header original = req.header;
  const std::string first_url = req.url;
  Request* cur = &req;
  Request next;
  for (int redirects = 0;; ++redirects) {
    auto res = transport_->RoundTrip(*cur);
    if (res.err) return {nullptr, errors::NewRequestFailure(OpName(cur->method), cur->url, res.err)};
    if (!follow_redirects_ || !IsRedirect(res.resp->status_code)) return res;
    std::string location = res.resp->header.Get("Location");
    if (location.empty()) return res;
    std::string target = Resolve(cur->url, location);
    if (target.empty()) {
      errors::Ignore(res.resp->body->Close(), "the redirect's own failure is the one reported");
      return {nullptr, errors::NewRequestFailure(OpName(cur->method), cur->url,
                                                 base::NewFailure("failed to parse Location header"))};
    }
    int status = res.resp->status_code;
    bool keep_body = status == 307 || status == 308;
    // Sending the body again needs a way to make it again; without one the answer is the result.
    if (keep_body && cur->body && !cur->get_body) return res;
    // The tenth redirect still passes (9 + 1), the eleventh fails (10 + 1 > 10).
    if (redirects + 1 > kMaxRedirects) {
      errors::Ignore(res.resp->body->Close(), "the redirect's own failure is the one reported");
      return {nullptr, errors::NewRequestFailure(OpName(cur->method), target,
                                                 base::NewFailure("stopped after 10 redirects"))};
    }
    errors::Ignore(res.resp->body->Close(), "a redirect's body is not read");

    // Filled apart from next, because from the second redirect on cur points at next, whose method
    // and body are still read below.
    Request hop;
    hop.ctx = req.ctx;
    hop.request_error = req.request_error;
    hop.chunk = req.chunk;
    hop.url = target;
    hop.method = cur->method;
    if (keep_body) {
      if (cur->get_body) {
        auto [body, err] = cur->get_body();
        if (err) return {nullptr, errors::NewRequestFailure(OpName(cur->method), target, err)};
        hop.body = body;
        hop.get_body = cur->get_body;
        hop.content_length = cur->content_length;
      }
    } else if (hop.method != "GET" && hop.method != "HEAD") {
      hop.method = "GET";
    }
    // Credentials stay with the origin they were given for.
    bool same = SameOrigin(first_url, target);
    // Copying from original and not from the previous hop means that a header left out for one hop
    // is judged afresh for the following one.
    for (const auto& [name, values] : original) {
      if (!keep_body && (name == "Content-Type" || name == "Content-Length")) continue;
      if (!same && IsKeyHeader(name)) continue;
      for (const auto& v : values) hop.header.Add(name, v);
    }
    next = std::move(hop);
    cur = &next;
  }
}

}  // namespace vusk::transport
