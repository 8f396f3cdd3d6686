#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vusk::jsonmodel {

// A compact JSON writer whose bytes are fixed: texts escaped as the system writes them
// (", \ and control characters, U+2028 and U+2029, invalid UTF-8 as \ufffd, and < > & only in
// HTML mode), numbers in the shortest form that reads back, exponents only below 1e-6 or from
// 1e21 on. Commas are placed by the writer; the caller nests Begin/End and Key correctly.
class Writer {
 public:
  explicit Writer(std::string& out, bool escape_html = false) : out_(out), escape_html_(escape_html) {}

  void Null();
  void Bool(bool v);
  void Int(int64_t v);
  void Uint(uint64_t v);
  // False (and nothing written) for NaN and the infinities, which JSON cannot hold.
  bool Double(double v);
  bool Float(float v);
  void String(std::string_view v) { String(v, escape_html_); }
  void String(std::string_view v, bool escape_html);
  // A value already written as compact JSON.
  void Raw(std::string_view json);
  void BeginObject();
  void Key(std::string_view key);
  void EndObject();
  void BeginArray();
  void EndArray();

  bool escape_html() const { return escape_html_; }
  void set_escape_html(bool on) { escape_html_ = on; }

  // The number texts on their own.
  static bool AppendDouble(std::string& out, double v);
  static bool AppendFloat(std::string& out, float v);
  // A JSON string literal of `v`.
  static void AppendString(std::string& out, std::string_view v, bool escape_html);

 private:
  void Separate() {
    if (need_comma_) out_.push_back(',');
    need_comma_ = true;
  }

  std::string& out_;
  bool escape_html_;
  bool need_comma_ = false;
};

}  // namespace vusk::jsonmodel
