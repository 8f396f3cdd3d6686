/*
 * Runs one blocking HTTP exchange on a fresh libcurl handle and gathers the reply in an
 * HttpAnswer. Send sets the options; curl_easy_perform then calls OnBody and OnHeader, which fill
 * that same answer through their user-data pointers. Base64 and Escape are independent text
 * encoders.
 */
#include "e2e/http_call.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <strings.h>

#include <cctype>
#include <memory>

namespace vusk::e2e {

namespace {

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// A body can come in several pieces, so each is appended. Returning any count but size * n makes
// libcurl abort the transfer.
size_t OnBody(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

size_t OnHeader(char* data, size_t size, size_t n, void* out) {
  std::string line(data, size * n);
  auto* answer = static_cast<HttpAnswer*>(out);
  if (line.starts_with("HTTP/")) {
    answer->headers.clear();  // a new head (after 100 Continue)
    return size * n;
  }
  size_t colon = line.find(':');
  // The blank line that ends a head has no colon and is skipped, still reported as consumed.
  if (colon == std::string::npos) return size * n;
  std::string name = line.substr(0, colon);
  std::string value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
    value.pop_back();
  answer->headers.emplace_back(std::move(name), std::move(value));
  return size * n;
}

}  // namespace

std::string HttpAnswer::Header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  }
  return {};
}

HttpAnswer Send(const HttpCall& call) {
  HttpAnswer answer;
  std::unique_ptr<CURL, CurlDeleter> h(curl_easy_init());
  if (!h) {
    answer.error = "curl_easy_init failed";
    return answer;
  }
  curl_slist* raw = nullptr;
  for (const auto& [k, v] : call.headers) {
    std::string line = k;
    line.append(": ").append(v);
    raw = curl_slist_append(raw, line.c_str());
  }
  // A name with no value removes the header libcurl would otherwise add itself for some bodies.
  raw = curl_slist_append(raw, "Expect:");
  // libcurl keeps only the pointer, so the list must live until the perform is over.
  std::unique_ptr<curl_slist, SlistDeleter> list(raw);
  curl_easy_setopt(h.get(), CURLOPT_URL, call.url.c_str());
  curl_easy_setopt(h.get(), CURLOPT_CUSTOMREQUEST, call.method.c_str());
  curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(h.get(), CURLOPT_PROXY, "");
  // Matches every host, so a proxy named in the environment is not used.
  curl_easy_setopt(h.get(), CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(call.timeout.count()));
  if (!call.unixSocket.empty()) curl_easy_setopt(h.get(), CURLOPT_UNIX_SOCKET_PATH, call.unixSocket.c_str());
  // CUSTOMREQUEST changes only the method word; without NOBODY libcurl would wait for a body that
  // a HEAD answer never carries.
  if (call.method == "HEAD") curl_easy_setopt(h.get(), CURLOPT_NOBODY, 1L);
  // An empty PUT or POST comes here too, so it declares a length of 0. The body is not copied, and
  // its explicit size lets it hold zero bytes.
  if (!call.body.empty() || call.method == "PUT" || call.method == "POST") {
    curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, call.body.data());
    curl_easy_setopt(h.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body.size()));
  }
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(h.get(), CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h.get(), CURLOPT_HEADERDATA, &answer);
  CURLcode rc = curl_easy_perform(h.get());
  // A 404 is still CURLE_OK. On failure status stays 0, though headers and body may hold what
  // arrived earlier.
  if (rc != CURLE_OK) {
    answer.error = curl_easy_strerror(rc);
    return answer;
  }
  long status = 0;
  curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
  answer.status = static_cast<int>(status);
  return answer;
}

std::string Base64(const std::string& data) {
  // Four characters per started group of three, plus the NUL EVP_EncodeBlock writes: 4 bytes need
  // 9, cut to 8 below.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string Escape(const std::string& text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // Unsigned keeps bytes above 127 valid for isalnum and as kHex indexes: '/' (0x2F) gives "%2F".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace vusk::e2e
