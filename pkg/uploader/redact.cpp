#include "pkg/uploader/redact.h"

#include <cctype>

#include "pkg/errors/url_error.h"

namespace vusk::uploader {

namespace {

constexpr size_t kQuotedBodyMax = 120;

// Where a URL inside a text ends: at a blank, a quote, markup or a JSON escape.
size_t urlEnd(std::string_view text, size_t from) {
  size_t end = text.find_first_of(" \t\r\n\"'<>\\,{}[]`", from);
  return end == std::string_view::npos ? text.size() : end;
}

}  // namespace

std::string quotedBody(std::string_view body) {
  std::string out;
  size_t at = 0;
  while (at < body.size()) {
    size_t scheme = body.find("://", at);
    if (scheme == std::string_view::npos) break;
    size_t start = scheme;
    while (start > at && std::isalpha(static_cast<unsigned char>(body[start - 1]))) --start;
    size_t end = urlEnd(body, scheme + 3);
    out.append(body.substr(at, start - at));
    out.append(errors::RedactURL(body.substr(start, end - start)));
    at = end;
  }
  out.append(body.substr(at));
  if (out.size() > kQuotedBodyMax) {
    out.resize(kQuotedBodyMax);
    out += "...";
  }
  return out;
}

}  // namespace vusk::uploader
