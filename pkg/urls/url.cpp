#include "pkg/urls/url.h"

#include <fmt/core.h>

#include <cctype>

#include "pkg/base/text.h"

namespace vusk::urls {

namespace {

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The first malformed percent escape of s, or "".
std::string BadEscape(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) return std::string(s.substr(i, 3));
    i += 2;
  }
  return "";
}

// Checks the host[:port] of an authority; the reason on failure.
std::string CheckHost(std::string_view host) {
  std::string_view port;
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return "missing ']' in host";
    port = host.substr(close + 1);
    if (!port.empty() && port[0] != ':') return fmt::format("invalid port {} after host", base::Quote(port));
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    port = host.substr(colon);
  }
  for (size_t i = 1; i < port.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(port[i]))) {
      return fmt::format("invalid port {} after host", base::Quote(port));
    }
  }
  for (char c : host) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || u >= 0x80 ||
        std::string_view("-._~!$&'()*+,;=:[]%").find(c) != std::string_view::npos) {
      continue;
    }
    return fmt::format("invalid character {} in host name", base::Quote(std::string_view(&c, 1)));
  }
  if (auto bad = BadEscape(host); !bad.empty()) return fmt::format("invalid URL escape {}", base::Quote(bad));
  return "";
}

}  // namespace

std::pair<URL, std::string> ParseURLParts(std::string_view text) {
  auto fail = [](std::string why) { return std::pair<URL, std::string>{URL{}, std::move(why)}; };
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return fail("net/url: invalid control character in URL");
    }
  }
  URL u;
  std::string_view rest = text;
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    u.fragment = std::string(rest.substr(hash + 1));
    if (auto bad = BadEscape(u.fragment); !bad.empty())
      return fail(fmt::format("invalid URL escape {}", base::Quote(bad)));
    rest = rest.substr(0, hash);
  }

  for (size_t i = 0; i < rest.size(); ++i) {
    const auto c = static_cast<unsigned char>(rest[i]);
    if (std::isalpha(c)) continue;
    if (std::isdigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return fail("missing protocol scheme");
      for (size_t k = 0; k < i; ++k)
        u.scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(rest[k]))));
      rest.remove_prefix(i + 1);
    }
    break;
  }

  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (!rest.starts_with("/")) {
    if (!u.scheme.empty()) {
      u.opaque = std::string(rest);
      return {u, ""};
    }
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return fail("first path segment in URL cannot contain colon");
    }
  }
  if (rest.starts_with("//") && (!u.scheme.empty() || !rest.starts_with("///"))) {
    std::string_view authority = rest.substr(2);
    size_t slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    authority = authority.substr(0, slash);
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      u.user = std::string(authority.substr(0, at));
      authority.remove_prefix(at + 1);
    }
    if (auto why = CheckHost(authority); !why.empty()) return fail(why);
    u.host = std::string(authority);
  }
  if (auto bad = BadEscape(rest); !bad.empty())
    return fail(fmt::format("invalid URL escape {}", base::Quote(bad)));
  u.path = std::string(rest);
  return {u, ""};
}

base::Result<URL> ParseURL(std::string_view text) {
  auto [url, why] = ParseURLParts(text);
  if (!why.empty()) return {URL{}, base::NewFailure(fmt::format("parse {}: {}", base::Quote(text), why))};
  return {std::move(url), nullptr};
}

}  // namespace vusk::urls
