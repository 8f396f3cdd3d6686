/*
 * Decodes percent escapes and breaks a query into key and value pairs. ParseQuery splits the raw
 * text first and decodes each half afterwards, so an escaped "&" or "=" stays part of its value.
 * Unescape gives a whole result or none; when it gives none, BadEscape scans the same raw text
 * again to find the piece to quote in the error.
 */
#include "restapi/operations/escape.h"

#include <fmt/format.h>

namespace vusk::restapi::operations {
namespace {

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The first malformed escape of `text`, as the error names it (at most three characters).
std::string BadEscape(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    // The length test comes first, so the digits are read only when both exist. "a%4" yields "%4"
    // and "%zz1" yields "%zz".
    if (i + 2 >= text.size() || Hex(text[i + 1]) < 0 || Hex(text[i + 2]) < 0) {
      return std::string(text.substr(i, 3));
    }
    // Skips the two digits; the loop's own step passes the "%".
    i += 2;
  }
  return {};
}

}  // namespace

std::optional<std::string> Unescape(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = Hex(text[i + 1]), lo = Hex(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // "%41" gives 4 * 16 + 1 = 65, the letter A. The decoded byte is not scanned again, so
      // "%2541" becomes "%41".
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

QueryPairs ParseQuery(std::string_view query) {
  QueryPairs out;
  auto fail = [&](std::string text) {
    if (out.first_error.empty()) out.first_error = std::move(text);
  };
  while (!query.empty()) {
    std::string_view pair = query;
    if (auto amp = query.find('&'); amp != std::string_view::npos) {
      pair = query.substr(0, amp);
      query.remove_prefix(amp + 1);
    } else {
      query = {};
    }
    // Tested before decoding, so only a raw ";" drops the pair and "%3B" passes.
    if (pair.find(';') != std::string_view::npos) {
      fail("invalid semicolon separator in query");
      continue;
    }
    if (pair.empty()) continue;
    // Without "=" the value stays empty; "a=b=c" splits at the first one into "a" and "b=c".
    std::string_view key = pair, value;
    if (auto eq = pair.find('='); eq != std::string_view::npos) {
      key = pair.substr(0, eq);
      value = pair.substr(eq + 1);
    }
    auto k = Unescape(key, true);
    if (!k) {
      fail(fmt::format("invalid URL escape \"{}\"", BadEscape(key)));
      continue;
    }
    auto v = Unescape(value, true);
    if (!v) {
      fail(fmt::format("invalid URL escape \"{}\"", BadEscape(value)));
      continue;
    }
    out.pairs.emplace_back(std::move(*k), std::move(*v));
  }
  return out;
}

}  // namespace vusk::restapi::operations
