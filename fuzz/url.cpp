// URLs as typed on the command line (-api, -listen).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pkg/misc/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)vusk::misc::ParseURL(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
