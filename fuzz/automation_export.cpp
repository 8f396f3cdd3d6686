// An automation's export string as an import reads it, and the records the import would make
// of its section.

#include <cstddef>
#include <cstdint>
#include <string>

#include "pkg/automations/kinds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vusk::automations;
  auto [e, err] = DecodeAutomation(std::string(reinterpret_cast<const char*>(data), size));
  if (err) return 0;
  AnyKind([&](auto kind) {
    if (const auto& section = e.*decltype(kind)::kSection) (void)RecordFrom(*section);
    return false;
  });
  return 0;
}
