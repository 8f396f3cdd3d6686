#include "pkg/errors/error.h"

#include <cctype>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace vusk::errors {

namespace {

// Codes for which a failed upload is neither retried nor resumed.
constexpr int64_t kUnretriableErrorCodes[] = {kCodeUploadContainsNoItems};

// Appends s as a JSON string the way the agent writes every text: HTML-sensitive characters,
// U+2028 and U+2029 escaped, invalid UTF-8 replaced by U+FFFD.
void AppendJSONString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xf]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    // A multi-byte sequence: copy it when it is valid UTF-8.
    size_t len = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c <= 0xdf ? 2 : 0;
    uint32_t cp = len == 4 ? c & 0x07 : len == 3 ? c & 0x0f : c & 0x1f;
    bool valid = len > 0 && i + len <= s.size();
    for (size_t k = 1; valid && k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      valid = (cc & 0xc0) == 0x80;
      cp = (cp << 6) | (cc & 0x3f);
    }
    if (valid) {
      valid = (len == 3 && cp >= 0x800 && (cp < 0xd800 || cp > 0xdfff)) ||
              (len == 4 && cp >= 0x10000 && cp <= 0x10ffff) || len == 2;
    }
    if (!valid) {
      out += "\\ufffd";
      ++i;
    } else if (cp == 0x2028 || cp == 0x2029) {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
      i += len;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  out.push_back('"');
}

bool KeyIs(std::string_view key, std::string_view want) {
  if (key.size() != want.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(key[i])) != want[i]) return false;
  }
  return true;
}

}  // namespace

std::string Error::MarshalJSON() const {
  std::string out = "{\"error\":";
  AppendJSONString(out, Message());
  out += ",\"code\":";
  out += std::to_string(code_);
  out.push_back('}');
  return out;
}

std::string MarshalJSON(const ErrorPtr& e) { return e ? e->MarshalJSON() : "null"; }

FailurePtr UnmarshalJSON(std::string_view data, ErrorPtr& target) {
  nlohmann::json doc = nlohmann::json::parse(data, nullptr, false);
  if (doc.is_discarded())
    return base::NewFailure("invalid JSON for an error: " + std::string(data.substr(0, 64)));
  if (doc.is_null()) return nullptr;
  if (!doc.is_object())
    return base::NewFailure("cannot read a JSON " + std::string(doc.type_name()) + " as an error");
  std::string text;
  int64_t code = 0;
  // Keys match without regard to letter case; a null value leaves the field empty.
  for (const auto& [key, value] : doc.items()) {
    if (value.is_null()) continue;
    if (KeyIs(key, "error")) {
      if (!value.is_string()) return base::NewFailure("error field \"error\" is not a string");
      text = value.get<std::string>();
    } else if (KeyIs(key, "code")) {
      if (!value.is_number_integer() ||
          (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))) {
        return base::NewFailure("error field \"code\" is not a 64-bit integer");
      }
      code = value.get<int64_t>();
    }
  }
  target = New(std::move(text), code);
  return nullptr;
}

bool IsErrorUnretriable(const ErrorPtr& e) {
  if (!e) return false;
  for (int64_t code : kUnretriableErrorCodes) {
    if (e->Code() == code) return true;
  }
  return false;
}

int64_t HTTPToBackendCode(int64_t status) {
  // Unsigned arithmetic: wraps instead of overflowing for absurd statuses.
  uint64_t sum = 0;
  uint64_t hex_place = 1;
  for (int64_t place = 1;; place *= 10, hex_place *= 16) {
    const int64_t digit = (status / place) % 10;
    sum += static_cast<uint64_t>(digit) * hex_place;
    if (place > INT64_MAX / 10 || status < place * 10) break;
  }
  return static_cast<int64_t>(kCodeBackendHTTP + sum);
}

}  // namespace vusk::errors
