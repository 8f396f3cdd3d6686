// The provisioning file read at start.

#include <cstddef>
#include <cstdint>
#include <string>

#include "pkg/yml/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)vusk::yml::ParseConfigText(std::string(reinterpret_cast<const char*>(data), size), "fuzz.yml");
  return 0;
}
