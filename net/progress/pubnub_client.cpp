/*
 * Sends one PubNub publish call over a curl handle that lives as long as the client, and turns the
 * answer into null or a failure. Publish builds the address from escaped parts, collects the
 * answer through AppendBody under a size cap, and leaves the verdict to ReadPublishAnswer. The
 * client has no lock of its own, so its caller must make one call at a time.
 */
#include "net/progress/pubnub_client.h"

#include <fmt/format.h>
#include <sys/random.h>

#include <cstdint>
#include <nlohmann/json.hpp>

#include "pkg/base/uuid.h"

namespace vusk::progress {

namespace {

constexpr long kConnectTimeoutMs = 5000;
// Covers the whole call, connecting included, so a slow connect leaves less time for the answer.
constexpr long kRequestTimeoutMs = 10000;

std::string Escape(const std::string& text) {
  std::string out;
  // Unsigned, because isalnum is undefined for negative values, which bytes above 127 would be as
  // a signed char.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// A publish answer is a few bytes; a longer one is cut off, and the call fails.
constexpr size_t kAnswerCap = 64 * 1024;

// libcurl may call this several times for one answer. A total of exactly 65536 bytes is still
// accepted; a piece that would pass it is refused whole, which Publish sees as CURLE_WRITE_ERROR.
size_t AppendBody(char* data, size_t size, size_t n, void* out) {
  auto* body = static_cast<std::string*>(out);
  if (body->size() + size * n > kAnswerCap) return 0;  // libcurl ends the transfer
  body->append(data, size * n);
  return size * n;
}

base::FailurePtr Failed(const std::string& why) { return base::NewFailure("pubnub publish failed: " + why); }

// The text a refusal carries: {"message": ...} or [0, "..."].
std::string AnswerText(const std::string& body) {
  // With exceptions off, bad JSON gives a discarded value that is neither object nor array, so it
  // falls through to the last return.
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_object() && j.contains("message") && j["message"].is_string())
    return j["message"].get<std::string>();
  if (j.is_array() && j.size() >= 2 && j[1].is_string()) return j[1].get<std::string>();
  return "unreadable answer";
}

}  // namespace

std::string NewClientUUID() { return "pn-" + base::NewUUID(); }

PubNubClient::PubNubClient(PubNubConfig config)
    : config_(std::move(config)), curl_(transport::curl::NewEasy()) {}

base::FailurePtr PubNubClient::Publish(const std::string& channel, const std::string& message) {
  CURL* c = curl_.get();
  if (!c) return Failed("no HTTP client");
  // The keys travel in the address: no text of a failure may carry it.
  std::string url = config_.Origin + "/publish/" + Escape(config_.PublishKey) + "/" +
                    Escape(config_.SubscribeKey) + "/0/" + Escape(channel) + "/0?";
  if (!config_.AuthKey.empty()) url += "auth=" + Escape(config_.AuthKey) + "&";
  url += "uuid=" + Escape(config_.UUID);

  transport::curl::Slist headers;
  transport::curl::Append(headers, "Content-Type: application/json");
  std::string body;
  char errbuf[CURL_ERROR_SIZE] = {};
  // Drops the last call's options, some of which point at its dead locals, but keeps the open
  // connection for reuse.
  curl_easy_reset(c);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // libcurl keeps only the pointer, so message must stay unchanged until the transfer ends.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, message.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(message.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, kRequestTimeoutMs);
  CURLcode rc = curl_easy_perform(c);
  // The handle outlives errbuf, so it must not keep a pointer to it.
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  if (rc == CURLE_WRITE_ERROR) return Failed(fmt::format("answer larger than {} bytes", kAnswerCap));
  if (rc != CURLE_OK) return Failed(errbuf[0] ? errbuf : curl_easy_strerror(rc));

  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return ReadPublishAnswer(status, body);
}

base::FailurePtr ReadPublishAnswer(long status, const std::string& body) {
  if (status != 200) return Failed(fmt::format("status {}: {}", status, AnswerText(body)));
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (!j.is_array() || j.empty() || !j[0].is_number_integer()) return Failed("unreadable answer");
  // For example, [0,"Message Too Large","0"] fails with its second element, while a bare [0] gives
  // "unreadable answer".
  if (j[0].get<int64_t>() != 1) return Failed(AnswerText(body));
  return nullptr;
}

}  // namespace vusk::progress
