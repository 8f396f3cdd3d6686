#pragma once

// One plain HTTP exchange over libcurl, for the fake backend's calls to the storage emulators
// and for the tests' calls to the fake backend, the emulators and the agent's local API.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace vusk::e2e {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpAnswer {
  int status = 0;  // 0 when no answer came
  HeaderList headers{};
  std::string body{};
  std::string error{};  // libcurl's text when the exchange failed

  // The first value of a header (name matched without case), or "".
  std::string Header(const std::string& name) const;
};

struct HttpCall {
  std::string method = "GET";
  std::string url{};
  HeaderList headers{};
  std::string body{};
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  std::string unixSocket{};  // when set, the exchange goes over this socket
};

// Sends the request as given (no proxy, no redirects followed, no "Expect" header).
HttpAnswer Send(const HttpCall& call);

// Standard base64 with padding.
std::string Base64(const std::string& data);

// Percent-encoding of everything but the unreserved characters.
std::string Escape(const std::string& text);

}  // namespace vusk::e2e
