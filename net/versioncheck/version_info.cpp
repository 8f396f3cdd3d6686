/*
 * Fetches a JSON document over HTTP with one blocking libcurl transfer and flattens its top-level
 * members into text properties. The callbacks share a Transfer on the fetching function's stack:
 * body bytes gather there, and the first header line switches off the header time-out that the
 * progress callback enforces. Only after the transfer succeeds is the body decoded. Failures come
 * back wrapped, worded by whether the fetch or the reading of the answer failed.
 */
#include "net/versioncheck/version_info.h"

#include <fmt/core.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "net/transport/curl/failure.h"
#include "net/transport/curl/handles.h"
#include "pkg/errors/url_error.h"

namespace vusk::versioncheck {

namespace {

// State the libcurl callbacks reach through their user pointer; it must outlive curl_easy_perform.
// The clock and handle are borrowed, not owned.
struct Transfer {
  std::string body;
  bool got_header = false;
  bool header_timed_out = false;
  base::TimeSource* clock = nullptr;
  base::Clock::time_point start{};
  std::chrono::milliseconds header_timeout{0};
  CURL* handle = nullptr;
};

// libcurl may deliver the body in several pieces, so each is appended. Returning any other count
// than the one received would make libcurl abort the transfer.
size_t OnBody(char* data, size_t size, size_t n, void* user) {
  static_cast<Transfer*>(user)->body.append(data, size * n);
  return size * n;
}

size_t OnHeader(char*, size_t size, size_t n, void* user) {
  static_cast<Transfer*>(user)->got_header = true;
  return size * n;
}

// Aborts when no answer header came within the time-out after the request was sent.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->got_header) return 0;
  curl_off_t sent_us = 0;
  // The pre-transfer time counts microseconds from the start of the transfer and stays 0 until the
  // request is about to go out, so connecting does not use up the header time-out.
  if (curl_easy_getinfo(t->handle, CURLINFO_PRETRANSFER_TIME_T, &sent_us) != CURLE_OK || sent_us <= 0)
    return 0;
  // If the request went out 200 ms after the start and the time-out is 5000 ms, the wait ends once
  // the clock passes 5200 ms.
  const auto since_sent = t->clock->Now() - t->start - std::chrono::microseconds(sent_us);
  if (since_sent > t->header_timeout) {
    // The flag is set before the non-zero return stops the transfer, since libcurl's own code says
    // only that a callback aborted it.
    t->header_timed_out = true;
    return 1;
  }
  return 0;
}

// A number as the report prints it: shortest form, exponent only below 1e-4 or from 1e21.
std::string NumberText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[128];
  auto sci = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string s(buf, sci.ptr);
  // The scientific form is made first to learn the exponent: 1500 gives "1.5e+03", so 3, and is
  // printed again as "1500"; 1e21 stays "1e+21".
  const int exp = std::atoi(s.c_str() + s.find('e') + 1);
  if (exp < -4 || exp >= 21) return s;
  auto fixed = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, fixed.ptr);
}

// A JSON value's default text: strings as they are, lists as [a b], objects as map[k:v].
std::string DefaultText(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "<nil>";
    case nlohmann::json::value_t::string:
      return v.get<std::string>();
    case nlohmann::json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return NumberText(v.get<double>());
    case nlohmann::json::value_t::array: {
      std::string out = "[";
      for (size_t i = 0; i < v.size(); ++i) {
        if (i) out += ' ';
        out += DefaultText(v[i]);
      }
      return out + "]";
    }
    case nlohmann::json::value_t::object: {
      std::string out = "map[";
      bool first = true;
      for (const auto& [k, item] : v.items()) {  // nlohmann keeps keys sorted
        out += (first ? "" : " ") + k + ":" + DefaultText(item);
        first = false;
      }
      return out + "]";
    }
    default:
      return v.dump();
  }
}

// Fills only doc.properties. An empty or malformed body fails through the parser's exception, a
// JSON null succeeds with no properties, and any other value that is not an object is refused.
base::FailurePtr Decode(const std::string& body, VersionDocument& doc) {
  nlohmann::json value;
  try {
    std::istringstream in(body);
    in >> value;  // the first JSON value; what follows it is not read
  } catch (const std::exception& e) {
    return base::NewFailure(e.what());
  }
  if (value.is_null()) return nullptr;
  if (!value.is_object())
    return base::NewFailure(fmt::format("cannot read a JSON {} as an object", value.type_name()));
  for (const auto& [k, item] : value.items()) doc.properties[k] = DefaultText(item);
  return nullptr;
}

}  // namespace

base::Result<VersionDocument> FetchLatestVersionInfo(const VersionCheckClient& client, std::string_view url) {
  if (url.empty()) return {{}, base::NewFailure("version check url is empty")};
  transport::curl::Easy h = transport::curl::NewEasy();
  if (!h) return {{}, base::NewFailure("failed to fetch new version info: cannot make an HTTP client")};
  Transfer t;
  t.clock = client.clock.get();
  t.start = t.clock->Now();
  t.handle = h.get();
  t.header_timeout = client.response_header_timeout;
  // A string_view need not end in a null byte, which libcurl needs, hence the copy.
  const std::string url_text(url);
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h.get(), CURLOPT_URL, url_text.c_str());
  curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, errbuf);
  // Keeps libcurl from using signals for its time-outs, which matters in a program with several
  // threads.
  curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed, so their targets are held to the same two schemes as the first URL.
  curl_easy_setopt(h.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h.get(), CURLOPT_MAXREDIRS, 10L);
  // libcurl's connect time-out covers the TLS handshake as well, so the two limits are added: 10
  // seconds with the defaults.
  curl_easy_setopt(h.get(), CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>((client.connect_timeout + client.tls_handshake_timeout).count()));
  curl_easy_setopt(h.get(), CURLOPT_EXPECT_100_TIMEOUT_MS,
                   static_cast<long>(client.expect_continue_timeout.count()));
  // This option takes whole seconds, and the cast drops the remainder: 5000 ms gives 5, 1999 ms
  // gives 1.
  curl_easy_setopt(
      h.get(), CURLOPT_MAXAGE_CONN,
      static_cast<long>(
          std::chrono::duration_cast<std::chrono::seconds>(client.idle_connection_timeout).count()));
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h.get(), CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h.get(), CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h.get(), CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h.get(), CURLOPT_XFERINFODATA, &t);
  // libcurl leaves progress calls off by default; without this line OnProgress would not run and
  // the header time-out would have no effect.
  curl_easy_setopt(h.get(), CURLOPT_NOPROGRESS, 0L);

  const CURLcode rc = curl_easy_perform(h.get());
  // An HTTP error status is not a failure here, as CURLOPT_FAILONERROR is not set; such an answer
  // goes on to Decode.
  if (rc != CURLE_OK) {
    auto cause = errors::NewRequestFailure(
        "GET", url, transport::curl::NewFailure(h.get(), rc, errbuf, t.header_timed_out));
    // Once the answer began, the failure is in reading its body.
    if (t.got_header && !t.header_timed_out) {
      return {{}, base::WrapFailure("failed to parse version info response: " + cause->Message(), cause)};
    }
    return {{}, base::WrapFailure("failed to fetch new version info: " + cause->Message(), cause)};
  }
  VersionDocument doc;
  // The body moves into doc first, and Decode then reads it there while writing only the
  // properties.
  doc.body = std::move(t.body);
  if (auto err = Decode(doc.body, doc)) {
    return {{}, base::WrapFailure("failed to parse version info response: " + err->Message(), err)};
  }
  return {std::move(doc), nullptr};
}

}  // namespace vusk::versioncheck
