#include "pkg/jsonmodel/writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "pkg/jsonmodel/internal.h"

namespace vusk::jsonmodel {
void Writer::Null() {
  Separate();
  out_ += "null";
}

void Writer::Bool(bool v) {
  Separate();
  out_ += v ? "true" : "false";
}

void Writer::Int(int64_t v) {
  Separate();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::Uint(uint64_t v) {
  Separate();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

namespace {

// The shortest digits that read back to v, laid out in fixed notation unless the magnitude is
// below 1e-6 or at least 1e21; a negative exponent has no leading zero (1e-7, not 1e-07).
template <class F>
bool AppendNumber(std::string& out, F v, bool exponent) {
  if (!std::isfinite(v)) return false;
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));  // [-]d[.ddd]e(+|-)xx
  size_t e = sci.find('e');
  if (exponent) {
    out.append(sci.substr(0, e + 2));
    std::string_view digits = sci.substr(e + 2);
    if (sci[e + 1] == '-' && digits.size() == 2 && digits[0] == '0') digits.remove_prefix(1);
    out.append(digits);
    return true;
  }
  int exp = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  std::string_view mant = sci.substr(0, e);
  if (mant.front() == '-') {
    out.push_back('-');
    mant.remove_prefix(1);
  }
  std::string digits;
  for (char c : mant) {
    if (c != '.') digits.push_back(c);
  }
  int n = static_cast<int>(digits.size());
  if (exp >= n - 1) {  // an integer: the digits, then zeros
    out += digits;
    const int zeros = exp - (n - 1);
    out.append(static_cast<size_t>(zeros), '0');
  } else if (exp >= 0) {
    const size_t whole = static_cast<size_t>(exp) + 1;
    out.append(digits, 0, whole);
    out.push_back('.');
    out.append(digits, whole);
  } else {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
  }
  return true;
}

}  // namespace

bool Writer::AppendDouble(std::string& out, double v) {
  double a = std::fabs(v);
  return AppendNumber(out, v, a != 0 && (a < 1e-6 || a >= 1e21));
}

bool Writer::AppendFloat(std::string& out, float v) {
  float a = std::fabs(v);
  return AppendNumber(out, v, a != 0 && (a < 1e-6f || a >= 1e21f));
}

bool Writer::Double(double v) {
  if (!std::isfinite(v)) return false;
  Separate();
  return AppendDouble(out_, v);
}

bool Writer::Float(float v) {
  if (!std::isfinite(v)) return false;
  Separate();
  return AppendFloat(out_, v);
}

namespace {

// The ASCII bytes a string holds as they are, by byte: bit 1 without HTML escaping, bit 2 with it.
constexpr std::array<uint8_t, 128> kPlainBytes = [] {
  std::array<uint8_t, 128> t{};
  for (int b = 0x20; b < 0x80; ++b) {
    if (b == '"' || b == '\\') continue;
    t[b] = (b == '<' || b == '>' || b == '&') ? 1 : 3;
  }
  return t;
}();

}  // namespace

void Writer::AppendString(std::string& out, std::string_view v, bool escape_html) {
  static const char kHex[] = "0123456789abcdef";
  const uint8_t plainBit = escape_html ? 2 : 1;
  out.push_back('"');
  size_t start = 0;  // bytes from start to i are copied as they are
  for (size_t i = 0; i < v.size();) {
    unsigned char b = static_cast<unsigned char>(v[i]);
    if (b < 0x80) {
      if (kPlainBytes[b] & plainBit) {
        ++i;
        continue;
      }
      out.append(v.data() + start, i - start);
      switch (b) {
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
        default:
          out += "\\u00";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
      }
      start = ++i;
      continue;
    }
    uint32_t r;
    int w = internal::DecodeRune(v, i, &r);
    if (w == 0) {
      out.append(v.data() + start, i - start);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    if (r == 0x2028 || r == 0x2029) {
      out.append(v.data() + start, i - start);
      out += r == 0x2028 ? "\\u2028" : "\\u2029";
      i += static_cast<size_t>(w);
      start = i;
      continue;
    }
    i += static_cast<size_t>(w);
  }
  out.append(v.data() + start, v.size() - start);
  out.push_back('"');
}

void Writer::String(std::string_view v, bool escape_html) {
  Separate();
  AppendString(out_, v, escape_html);
}

void Writer::Raw(std::string_view json) {
  Separate();
  if (!escape_html_) {
    out_ += json;
    return;
  }
  // < > & stand only inside strings in compact JSON, so escaping them anywhere is exact.
  for (char c : json) {
    switch (c) {
      case '<':
        out_ += "\\u003c";
        break;
      case '>':
        out_ += "\\u003e";
        break;
      case '&':
        out_ += "\\u0026";
        break;
      default:
        out_.push_back(c);
    }
  }
}

void Writer::BeginObject() {
  Separate();
  out_.push_back('{');
  need_comma_ = false;
}

void Writer::Key(std::string_view key) {
  Separate();
  AppendString(out_, key, escape_html_);
  out_.push_back(':');
  need_comma_ = false;
}

void Writer::EndObject() {
  out_.push_back('}');
  need_comma_ = true;
}

void Writer::BeginArray() {
  Separate();
  out_.push_back('[');
  need_comma_ = false;
}

void Writer::EndArray() {
  out_.push_back(']');
  need_comma_ = true;
}

}  // namespace vusk::jsonmodel
