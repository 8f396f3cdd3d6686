// A package link as the local API's link handlers read it (the download-by-link and the link
// details calls). Its query carries the link's secret, which no failure repeats.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "restapi/handlers/helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vusk::restapi::handlers;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto [url, err] = ParsePackageURL(text);
  if (err) {
    const size_t q = text.find('?');
    if (q == std::string_view::npos) return 0;
    const std::string_view secret = text.substr(q + 1);
    const std::string said = err->Message();
    if (secret.size() >= 8 && text.substr(0, q).find(secret) == std::string_view::npos &&
        said.find(secret) != std::string::npos) {
      // The secret may read as the failure's own words ("se \"h...\": net/url"): then the same
      // link with another query of its length says them too, and nothing was repeated.
      std::string other(text.substr(0, q + 1));
      other.append(secret.size(), 'Z');
      auto [otherURL, otherErr] = ParsePackageURL(other);
      if (!otherErr || otherErr->Message().find(secret) == std::string::npos) std::abort();
    }
    return 0;
  }
  (void)ParsePackageLinkFields(url);
  return 0;
}
