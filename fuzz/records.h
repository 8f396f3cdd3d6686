#pragma once

// What the record targets do with one record type: read the bytes as an answer body and as a
// request body, run its checks, and write it again. What the runtime writes it must read back
// to the same text.

#include <cstdlib>
#include <string_view>

#include "pkg/jsonmodel/jsonmodel.h"

namespace vusk::fuzzing {

template <class T>
void CheckRecord(std::string_view body) {
  T strict{};
  (void)jsonmodel::UnmarshalBinary(body, strict);
  T rec{};
  if (jsonmodel::Decode(body, rec)) return;
  (void)rec.Validate();
  (void)rec.ContextValidate(jsonmodel::CheckContext{.request = true});
  auto [text, err] = jsonmodel::Encode(rec);
  if (err) return;
  T again{};
  if (jsonmodel::UnmarshalBinary(text, again)) std::abort();
  auto [text2, err2] = jsonmodel::Encode(again);
  if (err2 || text2 != text) std::abort();
}

// The first two bytes choose the type among `count`; the rest is the body.
template <size_t N>
void CheckChosen(const uint8_t* data, size_t size, void (*const (&checks)[N])(std::string_view)) {
  if (size < 2) return;
  const size_t pick = (data[0] | size_t{data[1]} << 8) % N;
  checks[pick](std::string_view(reinterpret_cast<const char*>(data) + 2, size - 2));
}

}  // namespace vusk::fuzzing
