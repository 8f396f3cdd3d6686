#include "pkg/jsonmodel/formats.h"

#include "pkg/jsonmodel/internal.h"

namespace vusk::jsonmodel {

const Formats& Formats::Default() {
  static const Formats kDefault = [] {
    Formats f;
    f.Add("date-time", IsDateTime);
    f.Add("email", IsEmail);
    return f;
  }();
  return kDefault;
}

Formats& Formats::Add(std::string name, Check check) {
  for (auto& [n, c] : checks_) {
    if (n == name) {
      c = check;
      return *this;
    }
  }
  checks_.emplace_back(std::move(name), check);
  return *this;
}

bool Formats::Validates(std::string_view name, std::string_view text) const {
  for (const auto& [n, c] : checks_) {
    if (n == name) return c(text);
  }
  return true;
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// n digits at s[i], advancing i.
bool Num(std::string_view s, size_t& i, int n, int& out) {
  if (i + static_cast<size_t>(n) > s.size()) return false;
  out = 0;
  for (int k = 0; k < n; ++k, ++i) {
    if (!IsDigit(s[i])) return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

bool Lit(std::string_view s, size_t& i, char c) {
  if (i >= s.size() || s[i] != c) return false;
  ++i;
  return true;
}

int DaysIn(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// YYYY-MM-DD, an existing day.
bool Date(std::string_view s, size_t& i, int& y, int& mo, int& d) {
  if (!Num(s, i, 4, y) || !Lit(s, i, '-') || !Num(s, i, 2, mo) || !Lit(s, i, '-') || !Num(s, i, 2, d))
    return false;
  return mo >= 1 && mo <= 12 && d >= 1 && d <= DaysIn(y, mo);
}

}  // namespace

std::optional<base::Time> ParseDateTime(std::string_view s) {
  if (s.empty()) return base::Time::Unix(0);
  size_t i = 0;
  int y, mo, d, h, mi, se = 0;
  if (!Date(s, i, y, mo, d) || i >= s.size()) return std::nullopt;
  char sep = s[i++];
  if (sep != 'T' && sep != ' ') return std::nullopt;
  if (!Num(s, i, 2, h) || h > 23 || !Lit(s, i, ':') || !Num(s, i, 2, mi) || mi > 59) return std::nullopt;
  auto utc = [&](int64_t nsec) { return base::Time::Date(y, mo, d, h, mi, se, nsec, 0); };
  if (sep == 'T' && (i == s.size() || (s.substr(i) == "Z"))) return utc(0);  // to the minute
  if (!Lit(s, i, ':') || !Num(s, i, 2, se) || se > 59) return std::nullopt;
  int64_t nsec = 0;
  int digits = 0;
  if (i + 1 < s.size() && (s[i] == '.' || s[i] == ',') && IsDigit(s[i + 1])) {
    ++i;
    int64_t scale = 100000000;
    for (; i < s.size() && IsDigit(s[i]); ++i, ++digits) {
      if (digits < 9) {
        nsec += (s[i] - '0') * scale;
        scale /= 10;
      }
    }
  }
  if (i == s.size()) return utc(nsec);  // no zone: UTC
  if (sep != 'T') return std::nullopt;
  if (s.substr(i) == "Z") return utc(nsec);
  char sign = s[i];
  if (sign != '+' && sign != '-') return std::nullopt;
  ++i;
  int oh, om;
  if (!Num(s, i, 2, oh)) return std::nullopt;
  if (i < s.size() && s[i] == ':') {
    ++i;
  } else if (digits != 3 && digits != 6) {
    return std::nullopt;  // +hhmm only after exactly three or six fraction digits
  }
  if (!Num(s, i, 2, om) || i != s.size() || oh > 24 || om > 60) return std::nullopt;
  int offset = (oh * 3600 + om * 60) * (sign == '-' ? -1 : 1);
  return base::Time::Date(y, mo, d, h, mi, se, nsec, offset);
}

bool IsDateTime(std::string_view text) {
  if (text.size() < 4) return false;
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  size_t t = lower.find('t');
  if (t == std::string::npos) return false;
  std::string_view date = std::string_view(lower).substr(0, t);
  std::string_view rest = std::string_view(lower).substr(t + 1);
  rest = rest.substr(0, rest.find('t'));
  size_t i = 0;
  int y, mo, d, h, mi, se;
  if (!Date(date, i, y, mo, d) || i != date.size()) return false;
  i = 0;
  if (!Num(rest, i, 2, h) || !Lit(rest, i, ':') || !Num(rest, i, 2, mi) || !Lit(rest, i, ':') ||
      !Num(rest, i, 2, se))
    return false;
  if (h > 23 || mi > 59 || se > 59) return false;
  if (i < rest.size() && rest[i] == '.') {
    size_t start = ++i;
    while (i < rest.size() && IsDigit(rest[i])) ++i;
    if (i == start) return false;
  }
  if (rest.substr(i) == "z") return true;
  if (i >= rest.size() || (rest[i] != '+' && rest[i] != '-')) return false;
  ++i;
  int oh, om;
  return Num(rest, i, 2, oh) && Lit(rest, i, ':') && Num(rest, i, 2, om) && i == rest.size();
}

namespace {

// A reader of one RFC 5322 mailbox, in the forms mail clients accept.
class MailboxParser {
 public:
  explicit MailboxParser(std::string_view s) : s_(s) {}

  bool Parse() {
    SkipSpace();
    if (Empty()) return false;
    size_t start = i_;
    std::string spec;
    if (AddrSpec(spec)) {
      SkipSpace();
      if (!Empty() && Peek() == '(' && !Comment()) return false;
      return AtEnd() && !spec.empty();
    }
    i_ = start;
    if (Peek() != '<' && !Phrase()) return false;
    SkipSpace();
    if (!Consume('<')) return false;
    if (!AddrSpec(spec)) return false;
    if (!Consume('>')) return false;
    return AtEnd() && !spec.empty();
  }

 private:
  bool Empty() const { return i_ >= s_.size(); }
  char Peek() const { return s_[i_]; }
  bool Consume(char c) {
    if (Empty() || s_[i_] != c) return false;
    ++i_;
    return true;
  }
  void SkipSpace() {
    while (!Empty() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }
  // Nothing but white space and comments left.
  bool AtEnd() {
    for (;;) {
      SkipSpace();
      if (Empty()) return true;
      if (Peek() != '(' || !Comment()) return false;
    }
  }

  static bool IsAtext(uint32_t r, bool dot) {
    switch (r) {
      case '.':
        return dot;
      case '(':
      case ')':
      case '<':
      case '>':
      case '[':
      case ']':
      case ':':
      case ';':
      case '@':
      case '\\':
      case ',':
      case '"':
        return false;
    }
    return (r >= '!' && r <= '~') || r >= 0x80;
  }

  bool Atom(bool dot, bool permissive, std::string& out) {
    size_t start = i_;
    while (!Empty()) {
      uint32_t r;
      int w = internal::DecodeRune(s_, i_, &r);
      if (w == 0) return false;
      if (!IsAtext(r, dot)) break;
      i_ += static_cast<size_t>(w);
    }
    if (i_ == start) return false;
    std::string_view atom = s_.substr(start, i_ - start);
    if (!permissive &&
        (atom.front() == '.' || atom.back() == '.' || atom.find("..") != std::string_view::npos)) {
      return false;
    }
    out.assign(atom);
    return true;
  }

  bool QuotedString(std::string& out) {
    if (!Consume('"')) return false;
    out.clear();
    bool escaped = false;
    while (!Empty()) {
      uint32_t r;
      int w = internal::DecodeRune(s_, i_, &r);
      if (w == 0) return false;
      std::string_view piece = s_.substr(i_, static_cast<size_t>(w));
      i_ += static_cast<size_t>(w);
      bool wsp = r == ' ' || r == '\t';
      bool vchar = (r >= '!' && r <= '~') || r >= 0x80;
      if (escaped) {
        if (!vchar && !wsp) return false;
        out += piece;
        escaped = false;
      } else if (r == '\\') {
        escaped = true;
      } else if (r == '"') {
        return true;
      } else if (vchar || wsp) {
        out += piece;
      } else {
        return false;
      }
    }
    return false;  // unclosed
  }

  bool AddrSpec(std::string& spec) {
    SkipSpace();
    if (Empty()) return false;
    std::string local;
    if (Peek() == '"') {
      if (!QuotedString(local) || local.empty()) return false;
    } else if (!Atom(true, false, local)) {
      return false;
    }
    if (!Consume('@')) return false;
    SkipSpace();
    if (Empty()) return false;
    std::string domain;
    if (!Atom(true, false, domain)) return false;
    spec = local + "@" + domain;
    return true;
  }

  bool Phrase() {
    int words = 0;
    for (;;) {
      SkipSpace();
      if (Empty()) break;
      std::string word;
      size_t start = i_;
      bool ok = Peek() == '"' ? QuotedString(word) : Atom(true, true, word);
      if (!ok) {
        i_ = start;
        break;
      }
      ++words;
    }
    return words > 0;
  }

  bool Comment() {
    if (!Consume('(')) return false;
    int depth = 1;
    while (!Empty() && depth > 0) {
      char c = s_[i_++];
      if (c == '\\' && !Empty()) {
        ++i_;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        --depth;
      }
    }
    return depth == 0;
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

bool IsEmail(std::string_view text) { return MailboxParser(text).Parse(); }

}  // namespace vusk::jsonmodel
