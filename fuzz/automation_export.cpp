// An automation's export string as an import reads it, and the records the import would make
// of its section. What an import makes, exported and imported again, stays the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/automations/kinds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vusk;
  using namespace vusk::automations;
  auto [e, err] = DecodeAutomation(std::string(reinterpret_cast<const char*>(data), size));
  if (err) return 0;
  AnyKind([&](auto kind) {
    using Kind = decltype(kind);
    const auto& section = e.*Kind::kSection;
    if (!section) return false;
    auto record = RecordFrom(*section);
    if (e.Source != Kind::kSource) return false;
    // The export of what the import made.
    EncodedAutomation out;
    out.Source = Kind::kSource;
    out.*Kind::kSection = SectionOf<Kind>(record);
    auto [json, encErr] = jsonmodel::Encode(out);
    if (encErr) return true;
    // The export string is this JSON in base64; the JSON is what an import reads back.
    EncodedAutomation back;
    if (jsonmodel::UnmarshalBinary(json, back) || back.Source != Kind::kSource || !(back.*Kind::kSection)) {
      std::abort();
    }
    EncodedAutomation reimport;
    reimport.Source = Kind::kSource;
    reimport.*Kind::kSection = SectionOf<Kind>(RecordFrom(*(back.*Kind::kSection)));
    auto [json2, encErr2] = jsonmodel::Encode(reimport);
    if (encErr2 || json2 != json) std::abort();
    return true;
  });
  return 0;
}
