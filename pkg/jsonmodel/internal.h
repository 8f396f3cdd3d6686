#pragma once

// Shared by the runtime's own .cpp files only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/jsonmodel/fields.h"

namespace vusk::jsonmodel::internal {

// The code point at s[pos] and its width in bytes; 0 when the bytes there are not valid UTF-8
// (overlong forms and surrogates included).
int DecodeRune(std::string_view s, size_t pos, uint32_t* rune);
// Characters (code points) of s; an invalid byte counts as one.
size_t CountRunes(std::string_view s);

// Standard base64 with "=" padding.
std::string Base64Encode(const Bytes& b);
// Line breaks are skipped; on failure *bad_at is the offset of the offending input byte.
std::optional<Bytes> Base64Decode(std::string_view text, size_t* bad_at);

// The empty value of a member: unset, "", 0, false, the zero time, no entries; a record held by
// value is empty when all its fields are.
bool IsEmpty(const detail::Codec& codec, const void* value);

// Follows set optionals down to the value; null when one on the way is unset.
inline const void* Unwrap(const detail::Codec*& codec, const void* value) {
  while (codec->kind == detail::Kind::kOptional) {
    if (!codec->has_value(value)) return nullptr;
    value = codec->value(value);
    codec = codec->elem;
  }
  return value;
}

inline void* Member(const Field& f, const void* record) { return f.access(const_cast<void*>(record)); }

// A list or map type: its one field holds the whole value.
inline bool IsWhole(const RecordInfo& info) {
  return info.count == 1 && info.fields[0].rules.Has(Rules::kWhole);
}

// The kind of a member type under its optionals.
inline detail::Kind BaseKind(const detail::Codec* codec) {
  while (codec->kind == detail::Kind::kOptional) codec = codec->elem;
  return codec->kind;
}

}  // namespace vusk::jsonmodel::internal
