// URLs as typed on the command line (-api, -listen). A URL that parses writes back out as text
// that parses into the same parts.

#include "pkg/urls/url.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using vusk::urls::URL;

// The parts as text again. An empty query or fragment is not kept apart from none, so neither
// is written.
std::string Text(const URL& u) {
  std::string s;
  if (!u.scheme.empty()) s += u.scheme + ":";
  if (!u.opaque.empty()) {
    s += u.opaque;
  } else {
    if (!u.host.empty() || !u.user.empty()) {
      s += "//";
      if (!u.user.empty()) s += u.user + "@";
      s += u.host;
    } else if (u.path.starts_with("//")) {
      // An empty authority before a path that would otherwise read as one ("//@//x").
      s += "//@";
    }
    s += u.path;
  }
  if (!u.raw_query.empty()) s += "?" + u.raw_query;
  if (!u.fragment.empty()) s += "#" + u.fragment;
  return s;
}

bool Same(const URL& a, const URL& b) {
  return a.scheme == b.scheme && a.opaque == b.opaque && a.user == b.user && a.host == b.host &&
         a.path == b.path && a.raw_query == b.raw_query && a.fragment == b.fragment;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto [url, err] = vusk::urls::ParseURL(text);
  if (err) {
    if (!err->Message().starts_with("parse \"")) std::abort();
    return 0;
  }
  const std::string again = Text(url);
  auto [back, backErr] = vusk::urls::ParseURL(again);
  if (backErr || !Same(url, back)) std::abort();
  return 0;
}
