// Every record of one folder (the local API's models, or the backend's), read from bytes as a
// request or answer body. VUSK_FUZZ_RECORD_LIST names the generated list of the folder.

#include "fuzz/records.h"

#include <cstddef>
#include <cstdint>
#include VUSK_FUZZ_RECORD_LIST

namespace {
#define VUSK_FUZZ_RECORD(Type) &vusk::fuzzing::CheckRecord<Type>,
void (*const kChecks[])(std::string_view) = {VUSK_FUZZ_RECORDS};
#undef VUSK_FUZZ_RECORD
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vusk::fuzzing::CheckChosen(data, size, kChecks);
  return 0;
}
