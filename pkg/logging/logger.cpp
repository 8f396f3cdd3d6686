#include "pkg/logging/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "pkg/base/dirs.h"
#include "pkg/base/text.h"

namespace vusk::logging {

namespace {

constexpr size_t kMaxPipeLine = 65535;

// The message with its control characters written as escapes, so a name or an answer from
// outside cannot end the entry and forge the next one. Tabs stay.
std::string EscapeControls(std::string_view message) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(message.size());
  for (size_t i = 0; i < message.size(); ++i) {
    const auto c = static_cast<unsigned char>(message[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
      out += {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
    } else if (c == 0xc2 && i + 1 < message.size() && static_cast<unsigned char>(message[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(message[i + 1]) <= 0x9f) {
      // A C1 control in UTF-8 (NEL among them).
      out += "\\u00";
      const auto c1 = static_cast<unsigned char>(message[++i]);
      out += {kHex[c1 >> 4], kHex[c1 & 15]};
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Writes all of data to fd, retrying interrupted and partial writes.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void ReplaceFirst(std::string& s, std::string_view what, std::string_view with) {
  size_t pos = s.find(what);
  if (pos != std::string::npos) s.replace(pos, what.size(), with);
}

std::string FormatTime(std::string_view layout, const base::Time& t) {
  if (layout.empty()) return t.FormatRFC3339();
  std::tm tm{};
  tm.tm_year = t.Year() - 1900;
  tm.tm_mon = t.Month() - 1;
  tm.tm_mday = t.Day();
  tm.tm_hour = t.Hour();
  tm.tm_min = t.Minute();
  tm.tm_sec = t.Second();
  tm.tm_wday = t.Weekday();
  tm.tm_yday = t.YearDay() - 1;
  // strftime prints no %z or %Z for an unknown daylight-saving flag, and %Z reads tm_zone.
  tm.tm_isdst = 0;
  tm.tm_gmtoff = t.Offset();
  const std::string zone = t.ZoneName();
  tm.tm_zone = zone.c_str();
  const std::string fmt_text(layout);
  std::vector<char> buf(64 + layout.size() * 8);
  for (int tries = 0; tries < 6; ++tries) {
    size_t n = std::strftime(buf.data(), buf.size(), fmt_text.c_str(), &tm);
    if (n > 0) return std::string(buf.data(), n);
    buf.resize(buf.size() * 4);
  }
  return std::string();  // the layout prints nothing
}

// The log's byte stream: a standard descriptor (not closed) or an owned file.
struct Output {
  int fd = 1;
  bool owned = false;
  ~Output() {
    if (owned) ::close(fd);
  }
};

base::Result<std::unique_ptr<Output>> ParseOutput(std::string_view out) {
  auto output = std::make_unique<Output>();
  if (out == "stdout") return {std::move(output), nullptr};
  if (out == "stdin") {
    output->fd = 0;
    return {std::move(output), nullptr};
  }
  std::string path(out);
  std::string parent;
  if (size_t slash = path.find_last_of('/'); slash != std::string::npos) {
    parent = slash == 0 ? "/" : path.substr(0, slash);
  }
  if (auto err = base::MakeDirs(parent, 0777))
    return {nullptr, base::WrapFailure("create parent dir: " + err->Message(), err)};
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0777);
  if (fd < 0) {
    return {nullptr,
            base::NewFailure(fmt::format("open log file: open {}: {}", path, base::ErrnoText(errno)))};
  }
  output->fd = fd;
  output->owned = true;
  return {std::move(output), nullptr};
}

base::FailurePtr ParseLevel(std::string_view text, Level& level) {
  if (text == "debug") {
    level = Level::kDebug;
  } else if (text == "info") {
    level = Level::kInfo;
  } else if (text == "warning") {
    level = Level::kWarning;
  } else if (text == "error") {
    level = Level::kError;
  } else {
    return base::NewFailure(fmt::format("unsupported log level: {}", text));
  }
  return nullptr;
}

class PatternLogger final : public Logger {
 public:
  PatternLogger(Level level, std::string layout, std::string pattern, std::unique_ptr<Output> out)
      : level_(level), layout_(std::move(layout)), pattern_(std::move(pattern)), out_(std::move(out)) {}

  bool Enabled(Level level) const override { return static_cast<int>(level) <= static_cast<int>(level_); }

  void Log(Level level, std::string_view message) override {
    if (!Enabled(level)) return;
    // Stamped by the machine's calendar, which the log's reader compares with other logs.
    const base::Time now = base::Time::Now();
    std::lock_guard lock(mu_);
    // A failed write has nowhere to be reported; the entry is dropped.
    (void)WriteAll(out_->fd, FormatEntry(pattern_, layout_, now, level, message));
  }

 private:
  const Level level_;
  const std::string layout_;
  const std::string pattern_;
  std::mutex mu_;
  std::unique_ptr<Output> out_;
};

// The reader of each pipe handed out, by its write end, whose close joins it.
struct PipeReaders {
  std::mutex mu;
  std::map<int, std::thread> byWriteEnd;
};

PipeReaders& Readers() {
  static auto* readers = new PipeReaders();  // never destroyed: a write end may close at exit
  return *readers;
}

// Reads the pipe line by line into info entries until its write end is closed.
void ReadPipe(const std::shared_ptr<Logger>& logger, int fd) {  // the thread holds the logger
  std::string pending;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t lf; (lf = pending.find('\n', start)) != std::string::npos; start = lf + 1) {
      size_t len = lf - start;
      if (len > kMaxPipeLine) break;
      if (len > 0 && pending[lf - 1] == '\r') --len;
      logger->Log(Level::kInfo, std::string_view(pending).substr(start, len));
    }
    pending.erase(0, start);
    size_t first_line = pending.find('\n');
    if ((first_line == std::string::npos ? pending.size() : first_line) > kMaxPipeLine) {
      ::close(fd);  // before the entry, so a writer that sees it finds the pipe closed
      logger->Log(Level::kError, "log writer: reading stopped: line longer than 65535 bytes");
      return;
    }
  }
  if (!pending.empty()) {
    if (pending.back() == '\r') pending.pop_back();
    logger->Log(Level::kInfo, pending);
  }
  ::close(fd);
}

}  // namespace

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kDebug:
      return "DEBUG";
    case Level::kInfo:
      return "INFO";
    case Level::kWarning:
      return "WARNING";
    case Level::kError:
      return "ERROR";
  }
  return "UNKNOWN";
}

WriteEnd& WriteEnd::operator=(WriteEnd&& o) noexcept {
  if (this != &o) {
    Close();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

bool WriteEnd::Write(std::string_view data) const { return fd_ >= 0 && WriteAll(fd_, data); }

void WriteEnd::Close() {
  if (fd_ < 0) return;
  const int fd = std::exchange(fd_, -1);
  std::thread reader;
  {
    // Taken while fd is open: once closed, its number may be handed out again.
    std::lock_guard lk(Readers().mu);
    if (auto it = Readers().byWriteEnd.find(fd); it != Readers().byWriteEnd.end()) {
      reader = std::move(it->second);
      Readers().byWriteEnd.erase(it);
    }
  }
  ::close(fd);
  if (reader.joinable()) reader.join();  // it logs to the end of what was written
}

WriteEnd Logger::Writer() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    Log(Level::kError, fmt::format("log writer: pipe: {}", base::ErrnoText(errno)));
    return WriteEnd();
  }
  try {
    std::lock_guard lk(Readers().mu);
    auto slot = Readers().byWriteEnd.try_emplace(fds[1]).first;
    try {
      slot->second = std::thread(ReadPipe, shared_from_this(), fds[0]);
    } catch (...) {
      Readers().byWriteEnd.erase(slot);
      throw;
    }
  } catch (const std::exception& e) {
    ::close(fds[0]);
    ::close(fds[1]);
    Log(Level::kError, fmt::format("log writer: {}", e.what()));
    return WriteEnd();
  }
  return WriteEnd(fds[1]);
}

std::string FormatEntry(std::string_view pattern, std::string_view time_layout, const base::Time& time,
                        Level level, std::string_view message) {
  std::string line(pattern.empty() ? std::string_view("[%lvl%]: %time% - %msg%") : pattern);
  ReplaceFirst(line, "%time%", FormatTime(time_layout, time));
  ReplaceFirst(line, "%msg%", EscapeControls(message));
  ReplaceFirst(line, "%lvl%", LevelName(level));
  return line;
}

base::Result<LoggerPtr> NewLogger(std::string_view level, std::string_view time_layout,
                                  std::string_view pattern, std::string_view output) {
  Level lvl{};
  if (auto err = ParseLevel(level, lvl)) return {nullptr, err};
  auto [out, err] = ParseOutput(output);
  if (err) return {nullptr, base::WrapFailure("parse log output: " + err->Message(), err)};
  return {
      std::make_shared<PatternLogger>(lvl, std::string(time_layout), std::string(pattern), std::move(out)),
      nullptr};
}

}  // namespace vusk::logging
