// The progress service's answer to a publish call, as the publisher reads it. Input: the status
// on the first line, then the body. Only [1,...] under 200 is a success; every failure reads as
// the publisher's own, with the status when it was not 200.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/progress/pubnub_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const size_t nl = in.find('\n');
  long status = 0;
  for (char c : in.substr(0, std::min<size_t>(nl, 3))) {
    if (c < '0' || c > '9') break;
    status = status * 10 + (c - '0');
  }
  const std::string body(nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1));
  const auto err = vusk::progress::ReadPublishAnswer(status, body);
  if (!err) {
    if (status != 200) std::abort();
    return 0;
  }
  const std::string said = err->Message();
  if (!said.starts_with("pubnub publish failed: ")) std::abort();
  if (status != 200 && !said.starts_with("pubnub publish failed: status " + std::to_string(status) + ": "))
    std::abort();
  return 0;
}
