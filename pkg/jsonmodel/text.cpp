// UTF-8 and base64 helpers of the runtime.

#include <array>

#include "pkg/jsonmodel/internal.h"

namespace vusk::jsonmodel {

namespace internal {

int DecodeRune(std::string_view s, size_t pos, uint32_t* rune) {
  auto at = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = at(pos);
  if (b0 < 0x80) {
    *rune = b0;
    return 1;
  }
  size_t left = s.size() - pos;
  auto cont = [&](size_t i) { return i < left && (at(pos + i) & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!cont(1)) return 0;
    *rune = (uint32_t{b0} & 0x1F) << 6 | (at(pos + 1) & 0x3F);
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    uint32_t r = (uint32_t{b0} & 0x0F) << 12 | uint32_t(at(pos + 1) & 0x3F) << 6 | (at(pos + 2) & 0x3F);
    if (r < 0x800 || (r >= 0xD800 && r <= 0xDFFF)) return 0;  // overlong or a surrogate
    *rune = r;
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    uint32_t r = (uint32_t{b0} & 0x07) << 18 | uint32_t(at(pos + 1) & 0x3F) << 12 |
                 uint32_t(at(pos + 2) & 0x3F) << 6 | (at(pos + 3) & 0x3F);
    if (r < 0x10000 || r > 0x10FFFF) return 0;
    *rune = r;
    return 4;
  }
  return 0;
}

size_t CountRunes(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    uint32_t r;
    int w = DecodeRune(s, i, &r);
    i += w > 0 ? static_cast<size_t>(w) : 1;
  }
  return n;
}

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}  // namespace

std::string Base64Encode(const Bytes& b) {
  std::string out;
  out.reserve((b.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < b.size(); i += 3) {
    uint32_t n = uint32_t{b[i]} << 16 | uint32_t{b[i + 1]} << 8 | b[i + 2];
    out.push_back(kAlphabet[n >> 18 & 63]);
    out.push_back(kAlphabet[n >> 12 & 63]);
    out.push_back(kAlphabet[n >> 6 & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  if (i + 1 == b.size()) {
    uint32_t n = uint32_t{b[i]} << 16;
    out.push_back(kAlphabet[n >> 18 & 63]);
    out.push_back(kAlphabet[n >> 12 & 63]);
    out += "==";
  } else if (i + 2 == b.size()) {
    uint32_t n = uint32_t{b[i]} << 16 | uint32_t{b[i + 1]} << 8;
    out.push_back(kAlphabet[n >> 18 & 63]);
    out.push_back(kAlphabet[n >> 12 & 63]);
    out.push_back(kAlphabet[n >> 6 & 63]);
    out.push_back('=');
  }
  return out;
}

std::optional<Bytes> Base64Decode(std::string_view text, size_t* bad_at) {
  static const std::array<int8_t, 256> kValue = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    return t;
  }();
  // Line breaks are skipped; everything else must be whole groups of four, padded with "=".
  std::string clean;
  clean.reserve(text.size());
  std::vector<size_t> where;
  where.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') continue;
    clean.push_back(text[i]);
    where.push_back(i);
  }
  Bytes out;
  out.reserve(clean.size() / 4 * 3);
  for (size_t g = 0; g < clean.size(); g += 4) {
    uint32_t n = 0;
    int pad = 0;
    for (size_t k = 0; k < 4; ++k) {
      size_t i = g + k;
      if (i >= clean.size()) {
        *bad_at = text.size();
        return std::nullopt;
      }
      char c = clean[i];
      if (c == '=' && k >= 2 && g + 4 == clean.size() && (k == 3 || clean[g + 3] == '=')) {
        ++pad;
        n <<= 6;
        continue;
      }
      int8_t v = kValue[static_cast<unsigned char>(c)];
      if (v < 0 || pad > 0) {
        *bad_at = where[i];
        return std::nullopt;
      }
      n = n << 6 | static_cast<uint32_t>(v);
    }
    out.push_back(static_cast<uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<uint8_t>(n >> 8 & 0xFF));
    if (pad < 1) out.push_back(static_cast<uint8_t>(n & 0xFF));
  }
  return out;
}

}  // namespace internal

}  // namespace vusk::jsonmodel
