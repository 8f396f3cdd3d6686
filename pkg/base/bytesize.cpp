/*
 * Turns text such as "3 k" into a byte count: the leading digits are one part, and all that
 * follows them is the unit, looked up as a power of 1024. Nothing is skipped before the digits, so
 * " 5MB" fails. Each failure gives 0 with a message, and a success gives a null failure.
 */
#include "pkg/base/bytesize.h"

#include <cctype>
#include <utility>

#include "pkg/base/text.h"

namespace vusk::base {

namespace {

// The power of 1024 a unit stands for, or -1.
int UnitPower(const std::string& unit) {
  static const std::pair<const char*, int> kUnits[] = {
      {"", 0},     {"b", 0},        {"byte", 0},      {"k", 1}, {"kb", 1},
      {"kilo", 1}, {"kilobyte", 1}, {"kilobytes", 1}, {"m", 2}, {"mb", 2},
      {"mega", 2}, {"megabyte", 2}, {"megabytes", 2}, {"g", 3}, {"gb", 3},
      {"giga", 3}, {"gigabyte", 3}, {"gigabytes", 3}, {"t", 4}, {"tb", 4},
      {"tera", 4}, {"terabyte", 4}, {"terabytes", 4}, {"p", 5}, {"pb", 5},
      {"peta", 5}, {"petabyte", 5}, {"petabytes", 5}, {"e", 6}, {"eb", 6},
  };
  for (const auto& [name, power] : kUnits) {
    if (unit == name) return power;
  }
  return -1;
}

}  // namespace

base::Result<uint64_t> ParseByteSize(std::string_view text) {
  size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  if (digits == 0) {
    return {0, NewFailure("byte size " + Quote(text) + " must start with a number")};
  }
  const std::string_view unit_text = TrimSpace(text.substr(digits));
  // Has to come before the unit is lowered, because "Mb" and "MB" look the same afterwards. A
  // lower-case "mb" passes and counts bytes.
  if (unit_text.size() == 2 && std::isupper(static_cast<unsigned char>(unit_text[0])) &&
      unit_text[1] == 'b' && std::string_view("KMGTPE").find(unit_text[0]) != std::string_view::npos) {
    return {0,
            NewFailure("unit " + Quote(unit_text) + " counts bits; write " + unit_text[0] + "B for bytes")};
  }
  std::string unit(unit_text);
  for (char& c : unit) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const int power = UnitPower(unit);
  // Whatever follows the digits ends up here, so "1.5GB" fails with the unit ".5GB".
  if (power < 0) {
    return {0, NewFailure("unknown unit " + Quote(unit_text) + " in byte size " + Quote(text))};
  }
  uint64_t value = 0;
  for (size_t i = 0; i < digits; ++i) {
    const uint64_t d = static_cast<uint64_t>(text[i] - '0');
    // Checked before the multiplication, as unsigned arithmetic wraps silently. With
    // 1844674407370955161 read so far, a next digit of 5 still fits and a 6 does not.
    if (value > (UINT64_MAX - d) / 10) {
      return {0, NewFailure("byte size " + Quote(text) + " is too large")};
    }
    value = value * 10 + d;
  }
  for (int i = 0; i < power; ++i) {
    // For "16EB" the value is 2^54 before the sixth round, one above the limit of 2^54 - 1.
    if (value > UINT64_MAX / 1024) {
      return {0, NewFailure("byte size " + Quote(text) + " is too large")};
    }
    value *= 1024;
  }
  return {value, nullptr};
}

}  // namespace vusk::base
