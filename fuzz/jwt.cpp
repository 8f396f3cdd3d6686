// Tokens the backend hands out and the sign-in calls take: read without trusting a byte.

#include "pkg/jwt/jwt.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [payload, err] = vusk::jwt::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!err) (void)payload.Exp.FormatRFC3339();
  return 0;
}
