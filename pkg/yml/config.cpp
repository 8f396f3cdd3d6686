#include "pkg/yml/config.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string_view>

#include "pkg/base/text.h"

namespace vusk::yml {
namespace {

// Thrown inside the decoder only; ParseConfig turns it into the decoding failure.
struct DecodeError {
  std::string message;
};

[[noreturn]] void Fail(const YAML::Node& n, const std::string& what) {
  const YAML::Mark m = n.Mark();
  std::string where = m.is_null() ? std::string() : "line " + std::to_string(m.line + 1) + ": ";
  throw DecodeError{where + what};
}

// A quoted scalar is text in YAML even when it reads like a number or a boolean.
bool Quoted(const YAML::Node& n) { return n.Tag() == "!"; }

std::string Describe(const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Sequence:
      return "a sequence";
    case YAML::NodeType::Map:
      return "a mapping";
    default:
      return "\"" + n.Scalar() + "\"";
  }
}

[[noreturn]] void WrongKind(const YAML::Node& n, std::string_view want, const std::string& path) {
  Fail(n, "cannot decode " + Describe(n) + " as " + std::string(want) + " into " + path);
}

// Plain null (empty, "~", "null") leaves the field as it is.
bool Absent(const YAML::Node& n) { return !n.IsDefined() || n.IsNull(); }

// YAML 1.1 integers: sign, then decimal, 0x hex, 0o or leading-0 octal, 0b binary; "_" ignored.
// Magnitude and sign apart, so that unsigned fields can refuse negatives.
bool ParseInteger(std::string text, bool& negative, uint64_t& magnitude) {
  text.erase(std::remove(text.begin(), text.end(), '_'), text.end());
  negative = false;
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size()) return false;
  int base = 10;
  if (text.size() - i > 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16, i += 2;
  } else if (text.size() - i > 2 && text[i] == '0' && (text[i + 1] == 'o' || text[i + 1] == 'O')) {
    base = 8, i += 2;
  } else if (text.size() - i > 2 && text[i] == '0' && (text[i + 1] == 'b' || text[i + 1] == 'B')) {
    base = 2, i += 2;
  } else if (text.size() - i > 1 && text[i] == '0') {
    base = 8, i += 1;
  }
  magnitude = 0;
  for (; i < text.size(); ++i) {
    int d;
    char c = text[i];
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    if (d >= base) return false;
    if (magnitude > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / base) return false;
    magnitude = magnitude * base + static_cast<uint64_t>(d);
  }
  return true;
}

template <class T>
void GetInteger(const YAML::Node& n, T& out, const std::string& path) {
  constexpr bool is_signed = std::numeric_limits<T>::is_signed;
  std::string_view want = is_signed ? "an integer" : "an unsigned integer";
  if (!n.IsScalar() || Quoted(n)) WrongKind(n, want, path);
  bool negative;
  uint64_t magnitude;
  if (!ParseInteger(n.Scalar(), negative, magnitude)) WrongKind(n, want, path);
  if constexpr (is_signed) {
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<T>::max()) + (negative ? 1 : 0);
    if (magnitude > limit) WrongKind(n, want, path);
    out = negative ? static_cast<T>(0 - magnitude) : static_cast<T>(magnitude);
  } else {
    if ((negative && magnitude != 0) || magnitude > std::numeric_limits<T>::max()) WrongKind(n, want, path);
    out = static_cast<T>(magnitude);
  }
}

void Get(const YAML::Node& n, int32_t& out, const std::string& path) { GetInteger(n, out, path); }
void Get(const YAML::Node& n, int64_t& out, const std::string& path) { GetInteger(n, out, path); }
void Get(const YAML::Node& n, uint32_t& out, const std::string& path) { GetInteger(n, out, path); }
void Get(const YAML::Node& n, uint64_t& out, const std::string& path) { GetInteger(n, out, path); }

void Get(const YAML::Node& n, double& out, const std::string& path) {
  if (!n.IsScalar() || Quoted(n)) WrongKind(n, "a number", path);
  const std::string& s = n.Scalar();
  static const char* const kInf[] = {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"};
  static const char* const kNegInf[] = {"-.inf", "-.Inf", "-.INF"};
  static const char* const kNaN[] = {".nan", ".NaN", ".NAN"};
  for (const char* v : kInf) {
    if (s == v) return void(out = std::numeric_limits<double>::infinity());
  }
  for (const char* v : kNegInf) {
    if (s == v) return void(out = -std::numeric_limits<double>::infinity());
  }
  for (const char* v : kNaN) {
    if (s == v) return void(out = std::numeric_limits<double>::quiet_NaN());
  }
  bool negative;
  uint64_t magnitude;
  if (ParseInteger(s, negative, magnitude)) {
    out = negative ? -static_cast<double>(magnitude) : static_cast<double>(magnitude);
    return;
  }
  std::string plain = s;
  plain.erase(std::remove(plain.begin(), plain.end(), '_'), plain.end());
  // Decimal forms only: strtod would also take hex floats, "inf" and "nan".
  bool digit = false;
  for (char c : plain) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-') {
      WrongKind(n, "a number", path);
    }
  }
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(plain.c_str(), &end);
  if (!digit || plain.empty() || end != plain.c_str() + plain.size() || errno == ERANGE) {
    WrongKind(n, "a number", path);
  }
  out = v;
}

void Get(const YAML::Node& n, bool& out, const std::string& path) {
  static const char* const kTrue[] = {"y",    "Y",    "yes", "Yes", "YES", "true",
                                      "True", "TRUE", "on",  "On",  "ON"};
  static const char* const kFalse[] = {"n",     "N",     "no",  "No",  "NO", "false",
                                       "False", "FALSE", "off", "Off", "OFF"};
  if (n.IsScalar() && !Quoted(n)) {
    for (const char* v : kTrue) {
      if (n.Scalar() == v) return void(out = true);
    }
    for (const char* v : kFalse) {
      if (n.Scalar() == v) return void(out = false);
    }
  }
  WrongKind(n, "a boolean", path);
}

// Any scalar reads as its text, numbers included.
void Get(const YAML::Node& n, std::string& out, const std::string& path) {
  if (!n.IsScalar()) WrongKind(n, "a text", path);
  out = n.Scalar();
}

// Records, declared ahead so that the list, map and optional readers find them.
void Get(const YAML::Node& n, Auth& a, const std::string& p);
void Get(const YAML::Node& n, RateLimitScheduleDay& d, const std::string& p);
void Get(const YAML::Node& n, RateLimitSchedule& s, const std::string& p);
void Get(const YAML::Node& n, RateLimit& r, const std::string& p);
void Get(const YAML::Node& n, FIFOMode& f, const std::string& p);
void Get(const YAML::Node& n, DiskWriteMode& d, const std::string& p);
void Get(const YAML::Node& n, Settings& s, const std::string& p);
void Get(const YAML::Node& n, TagPartial& t, const std::string& p);
void Get(const YAML::Node& n, PortalDownloadAutomation& a, const std::string& p);
void Get(const YAML::Node& n, AllPortalsDownloadAutomation& a, const std::string& p);
void Get(const YAML::Node& n, PortalUploadAutomation& a, const std::string& p);
void Get(const YAML::Node& n, TeamUploadAutomation& a, const std::string& p);
void Get(const YAML::Node& n, PortalStreamAutomation& a, const std::string& p);
void Get(const YAML::Node& n, TeamStreamAutomation& a, const std::string& p);

template <class T>
void Get(const YAML::Node& n, std::optional<T>& out, const std::string& path);
template <class T>
void Get(const YAML::Node& n, std::vector<T>& out, const std::string& path);
template <class T>
void Get(const YAML::Node& n, std::map<std::string, T>& out, const std::string& path);

template <class T>
void Get(const YAML::Node& n, std::optional<T>& out, const std::string& path) {
  if (Absent(n)) return;
  T v{};
  Get(n, v, path);
  out = std::move(v);
}

// A null value leaves the field as it is (a null list entry stays an empty value).
template <class T>
void Field(const YAML::Node& n, T& out, const std::string& path) {
  if (Absent(n)) return;
  Get(n, out, path);
}

template <class T>
void Get(const YAML::Node& n, std::vector<T>& out, const std::string& path) {
  if (!n.IsSequence()) WrongKind(n, "a list", path);
  out.clear();
  size_t i = 0;
  for (const auto& item : n) {
    T v{};
    Field(item, v, path + "[" + std::to_string(i++) + "]");
    out.push_back(std::move(v));
  }
}

std::string Key(const YAML::Node& k, const std::string& path) {
  if (!k.IsScalar()) Fail(k, "mapping key of " + path + " is not a text");
  return k.Scalar();
}

template <class T>
void Get(const YAML::Node& n, std::map<std::string, T>& out, const std::string& path) {
  if (!n.IsMap()) WrongKind(n, "a mapping", path);
  out.clear();
  for (const auto& kv : n) {
    std::string key = Key(kv.first, path);
    T v{};
    Field(kv.second, v, std::string(path).append(".").append(key));
    out[key] = std::move(v);
  }
}

// Walks a mapping into a record: each known key reads into its field, unknown keys are skipped.
class Record {
 public:
  Record(const YAML::Node& n, const std::string& path, std::string_view type) : node_(n), path_(path) {
    if (!n.IsMap()) WrongKind(n, "a mapping (" + std::string(type) + ")", path);
  }

  template <class T>
  void operator()(std::string_view key, T& field) {
    Each(key, [&](const YAML::Node& n, const std::string& path) { Field(n, field, path); });
  }

  // A length of time as a count of its unit: a negative one is no length at all.
  template <class T>
  void Span(std::string_view key, T& field) {
    Each(key, [&](const YAML::Node& n, const std::string& path) {
      Field(n, field, path);
      if (Negative(field)) WrongKind(n, "a length of time (not below 0)", path);
    });
  }

 private:
  template <class F>
  void Each(std::string_view key, F&& fn) {
    for (const auto& kv : node_) {
      if (kv.first.IsScalar() && kv.first.Scalar() == key)
        fn(kv.second, path_.empty() ? std::string(key) : path_ + "." + std::string(key));
    }
  }
  static bool Negative(int64_t v) { return v < 0; }
  static bool Negative(const std::optional<int64_t>& v) { return v && *v < 0; }

  const YAML::Node& node_;
  const std::string& path_;
};

void Get(const YAML::Node& n, Auth& a, const std::string& p) {
  Record r(n, p, "Auth");
  r("email", a.Email);
  r("password", a.Password);
  r("api_key", a.APIKey);
}

void Get(const YAML::Node& n, RateLimitScheduleDay& d, const std::string& p) {
  Record r(n, p, "RateLimitScheduleDay");
  r("enabled", d.Enabled);
  r("end", d.End);
  r("start", d.Start);
}

void Get(const YAML::Node& n, RateLimitSchedule& s, const std::string& p) {
  Record r(n, p, "RateLimitSchedule");
  r("fri", s.Fri);
  r("mon", s.Mon);
  r("sat", s.Sat);
  r("sun", s.Sun);
  r("thu", s.Thu);
  r("tue", s.Tue);
  r("wed", s.Wed);
}

void Get(const YAML::Node& n, RateLimit& l, const std::string& p) {
  Record r(n, p, "RateLimit");
  r("enabled", l.Enabled);
  r("rate_limit_bps", l.RateLimitBps);
  r("schedule", l.Schedule);
  r("schedule_enabled", l.ScheduleEnabled);
}

void Get(const YAML::Node& n, FIFOMode& f, const std::string& p) {
  Record r(n, p, "FIFOMode");
  r("enabled", f.Enabled);
  r("active_download_count", f.ActiveDownloadCount);
  r("active_upload_count", f.ActiveUploadCount);
}

void Get(const YAML::Node& n, DiskWriteMode& d, const std::string& p) {
  Record r(n, p, "DiskWriteMode");
  r("calibration_mode", d.CalibrationMode);
  r("manual_write_modes", d.ManualWriteModes);
}

void Get(const YAML::Node& n, Settings& s, const std::string& p) {
  Record r(n, p, "Settings");
  r("global_upload_rate_limit", s.GlobalUploadRateLimit);
  r("global_download_rate_limit", s.GlobalDownloadRateLimit);
  r("interface_upload_rate_limits", s.InterfaceUploadRateLimits);
  r("interface_download_rate_limits", s.InterfaceDownloadRateLimits);
  r("fifo_mode", s.FIFOMode);
  r("disk_write_mode", s.DiskWriteMode);
}

void Get(const YAML::Node& n, TagPartial& t, const std::string& p) {
  Record r(n, p, "TagPartial");
  r("id", t.ID);
  r("name", t.Name);
}

void Get(const YAML::Node& n, PortalDownloadAutomation& a, const std::string& p) {
  Record r(n, p, "PortalDownloadAutomation");
  r("name", a.Name);
  r("portal_subdomain", a.PortalSubdomain);
  r("destination_folder", a.DestinationFolder);
  r("create_package_folder", a.CreatePackageFolder);
  r("effective_time", a.EffectiveTime);
  r("enabled", a.Enabled);
  r("priority", a.Priority);
}

void Get(const YAML::Node& n, AllPortalsDownloadAutomation& a, const std::string& p) {
  Record r(n, p, "AllPortalsDownloadAutomation");
  r("name", a.Name);
  r("team_id", a.TeamID);
  r("destination_folder", a.DestinationFolder);
  r("effective_time", a.EffectiveTime);
  r("create_package_folder", a.CreatePackageFolder);
  r("create_portal_subfolder", a.CreatePortalSubfolder);
  r("enabled", a.Enabled);
  r("priority", a.Priority);
}

void Get(const YAML::Node& n, PortalUploadAutomation& a, const std::string& p) {
  Record r(n, p, "PortalUploadAutomation");
  r("name", a.Name);
  r("portal_subdomain", a.PortalSubdomain);
  r("portal_password", a.PortalPassword);
  r("path", a.Path);
  r("sender_email", a.SenderEmail);
  r.Span("timeout", a.Timeout);
  r("delete_files_after_upload", a.DeleteFilesAfterUpload);
  r("send_loose_files", a.SendLooseFiles);
  r("package_name_suffix", a.PackageNameSuffix);
  r("message", a.Message);
  r("blacklist", a.Blacklist);
  r("enabled", a.Enabled);
  r("priority", a.Priority);
}

void Get(const YAML::Node& n, TeamUploadAutomation& a, const std::string& p) {
  Record r(n, p, "TeamUploadAutomation");
  r("name", a.Name);
  r("team_id", a.TeamID);
  r("teamspace_id", a.TeamspaceID);
  r("path", a.Path);
  r.Span("timeout", a.Timeout);
  r("recipient_emails", a.RecipientEmails);
  r("delete_files_after_upload", a.DeleteFilesAfterUpload);
  r("send_loose_files", a.SendLooseFiles);
  r("package_name_suffix", a.PackageNameSuffix);
  r("message", a.Message);
  r("download_limit", a.DownloadLimit);
  r.Span("delete_after", a.DeleteAfter);
  r("unlimited_storage", a.UnlimitedStorage);
  r("download_password", a.DownloadPassword);
  r("blacklist", a.Blacklist);
  r("enabled", a.Enabled);
  r("priority", a.Priority);
  r("tag", a.Tag);
}

void Get(const YAML::Node& n, PortalStreamAutomation& a, const std::string& p) {
  Record r(n, p, "PortalStreamAutomation");
  r("name", a.Name);
  r("portal_subdomain", a.PortalSubdomain);
  r("portal_password", a.PortalPassword);
  r("path", a.Path);
  r("sender_email", a.SenderEmail);
  r.Span("timeout", a.Timeout);
  r("message", a.Message);
  r("whitelist", a.Whitelist);
  r("enabled", a.Enabled);
  r("priority", a.Priority);
}

void Get(const YAML::Node& n, TeamStreamAutomation& a, const std::string& p) {
  Record r(n, p, "TeamStreamAutomation");
  r("name", a.Name);
  r("team_id", a.TeamID);
  r("teamspace_id", a.TeamspaceID);
  r("path", a.Path);
  r.Span("timeout", a.Timeout);
  r("recipient_emails", a.RecipientEmails);
  r("message", a.Message);
  r("download_limit", a.DownloadLimit);
  r.Span("delete_after", a.DeleteAfter);
  r("unlimited_storage", a.UnlimitedStorage);
  r("download_password", a.DownloadPassword);
  r("whitelist", a.Whitelist);
  r("enabled", a.Enabled);
  r("priority", a.Priority);
  r("tag", a.Tag);
}

void Get(const YAML::Node& n, Config& c, const std::string& p) {
  Record r(n, p, "Config");
  r("auth", c.Auth);
  r("settings", c.Settings);
  r("portal_download_automations", c.PortalDownloadAutomations);
  r("all_portals_download_automations", c.AllPortalsDownloadAutomations);
  r("portal_upload_automations", c.PortalUploadAutomations);
  r("team_upload_automations", c.TeamUploadAutomations);
  r("portal_stream_automations", c.PortalStreamAutomations);
  r("team_stream_automations", c.TeamStreamAutomations);
}

errors::ErrorPtr ConfigFailure(std::string text) {
  return errors::New(std::move(text), errors::kCodeStartup);
}

std::string Cause(int err) {
  std::string s = base::ErrnoText(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && (s.size() < 2 || !(s[1] >= 'A' && s[1] <= 'Z'))) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

errors::Result<Config> ParseConfigText(const std::string& text, const std::string& name) {
  auto decode_failure = [&](const std::string& cause) {
    return ConfigFailure("failed to decode config file " + name + ": " + cause + "\n");
  };
  try {
    // Only the first document counts; a file with none (empty, or only comments) is refused.
    std::istringstream probe(text);
    YAML::Parser parser(probe);
    if (!parser) return decode_failure("EOF");
    YAML::Node root = YAML::Load(text);
    Config cfg;
    if (!Absent(root)) Get(root, cfg, "");
    for (auto& a : cfg.TeamUploadAutomations) std::sort(a.RecipientEmails.begin(), a.RecipientEmails.end());
    return cfg;
  } catch (const DecodeError& e) {
    return decode_failure(e.message);
  } catch (const YAML::Exception& e) {
    return decode_failure(e.what());
  }
}

errors::Result<Config> ParseConfig(const std::string& path) {
  std::unique_ptr<FILE, FileCloser> f(std::fopen(path.c_str(), "rbe"));
  if (!f) return ConfigFailure("open " + path + ": " + Cause(errno));
  std::string text;
  char buf[16384];
  for (;;) {
    size_t n = std::fread(buf, 1, sizeof buf, f.get());
    text.append(buf, n);
    if (n < sizeof buf) {
      if (std::ferror(f.get())) return ConfigFailure("read " + path + ": " + Cause(errno));
      break;
    }
  }
  return ParseConfigText(text, path);
}

}  // namespace vusk::yml
