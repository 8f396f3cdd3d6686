#pragma once

#include <fmt/core.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "pkg/base/failure.h"
#include "pkg/base/result.h"
#include "pkg/base/time.h"

// "{}" of a failure pointer (any shared_ptr to a failure, or a class made from one such as
// errors::ErrorPtr) prints its message, of an absent one "<nil>".
template <class P>
struct fmt::formatter<
    P, char,
    std::enable_if_t<std::is_class_v<P> && std::is_convertible_v<const P&, vusk::base::FailurePtr>>> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <class FormatContext>
  auto format(const P& failure, FormatContext& ctx) const {
    const std::string text = vusk::base::Message(failure);
    return std::copy(text.begin(), text.end(), ctx.out());
  }
};

namespace vusk::logging {

// From most to least severe.
enum class Level { kError = 0, kWarning = 1, kInfo = 2, kDebug = 3 };

// "DEBUG", "INFO", "WARNING", "ERROR".
std::string_view LevelName(Level level);

namespace detail {

template <class T>
constexpr bool kIsText = std::is_convertible_v<const T&, std::string_view>;

inline void AppendValue(std::string& out, bool& prev_text, bool first, std::string_view text, bool is_text) {
  if (!first && !prev_text && !is_text) out.push_back(' ');
  out.append(text);
  prev_text = is_text;
}

// The values' default texts, concatenated, a space between two neighbours only when neither is text.
template <class... A>
std::string Sprint(const A&... values) {
  std::string out;
  bool prev_text = false;
  bool first = true;
  (
      [&] {
        if constexpr (kIsText<A>) {
          AppendValue(out, prev_text, first, std::string_view(values), true);
        } else {
          AppendValue(out, prev_text, first, fmt::format("{}", values), false);
        }
        first = false;
      }(),
      ...);
  return out;
}

}  // namespace detail

// The write end of a pipe whose lines the logger logs; closing it (destruction) ends the reading.
class WriteEnd {
 public:
  WriteEnd() = default;
  explicit WriteEnd(int fd) : fd_(fd) {}
  WriteEnd(WriteEnd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  WriteEnd& operator=(WriteEnd&& o) noexcept;
  WriteEnd(const WriteEnd&) = delete;
  WriteEnd& operator=(const WriteEnd&) = delete;
  ~WriteEnd() { Close(); }

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Writes all of data; false when the pipe refuses it (its reader has stopped).
  bool Write(std::string_view data) const;
  void Close();

 private:
  int fd_ = -1;
};

// The agent's one log. Every logger is owned by a shared_ptr (Writer needs it).
//
// The f-forms take a compile-time fmt pattern; a message that is already a complete text goes
// through the plain forms, which log it as it stands.
class Logger : public std::enable_shared_from_this<Logger> {
 public:
  virtual ~Logger() = default;

  // Whether an entry of this level would be written.
  virtual bool Enabled(Level level) const = 0;
  // Writes one entry whose message is exactly `message`.
  virtual void Log(Level level, std::string_view message) = 0;

  template <class... A>
  void Debug(const A&... values) {
    Print(Level::kDebug, values...);
  }
  template <class... A>
  void Info(const A&... values) {
    Print(Level::kInfo, values...);
  }
  template <class... A>
  void Warning(const A&... values) {
    Print(Level::kWarning, values...);
  }
  template <class... A>
  void Error(const A&... values) {
    Print(Level::kError, values...);
  }

  template <class... A>
  void Debugf(fmt::format_string<A...> format, A&&... args) {
    Printf(Level::kDebug, format, std::forward<A>(args)...);
  }
  template <class... A>
  void Infof(fmt::format_string<A...> format, A&&... args) {
    Printf(Level::kInfo, format, std::forward<A>(args)...);
  }
  template <class... A>
  void Warningf(fmt::format_string<A...> format, A&&... args) {
    Printf(Level::kWarning, format, std::forward<A>(args)...);
  }
  template <class... A>
  void Errorf(fmt::format_string<A...> format, A&&... args) {
    Printf(Level::kError, format, std::forward<A>(args)...);
  }

  // A new pipe: each line written to it (up to a line feed, a carriage return before it
  // dropped) becomes one info entry. A line over 65,535 bytes stops the reading with one error
  // entry, and later writes fail. Needs SIGPIPE ignored, as the agent does.
  WriteEnd Writer();

 private:
  template <class... A>
  void Print(Level level, const A&... values) {
    if (!Enabled(level)) return;
    if constexpr (sizeof...(A) == 1 && (detail::kIsText<A> && ...)) {
      Log(level, std::string_view(values...));
    } else {
      Log(level, detail::Sprint(values...));
    }
  }
  template <class... A>
  void Printf(Level level, fmt::format_string<A...> format, A&&... args) {
    if (!Enabled(level)) return;
    Log(level, fmt::format(format, std::forward<A>(args)...));
  }
};

using LoggerPtr = std::shared_ptr<Logger>;

// Makes the agent's logger from the `log-level`, `log-timestamp-format`, `log-format` and
// `log-out` flags. The level is one of "debug", "info", "warning", "error"; the time layout
// is in strftime notation (empty: RFC 3339); the pattern's first "%time%", "%msg%" and "%lvl%"
// are replaced (empty: "[%lvl%]: %time% - %msg%"); the output is "stdout", "stdin" (descriptor
// 0) or a file path, appended to and created with its parent folders.
base::Result<LoggerPtr> NewLogger(std::string_view level, std::string_view time_layout,
                                  std::string_view pattern, std::string_view output);

// One entry's text: the pattern with its first "%time%", then "%msg%", then "%lvl%" replaced,
// each in the result of the step before. Control characters of the message are escaped.
std::string FormatEntry(std::string_view pattern, std::string_view time_layout, const base::Time& time,
                        Level level, std::string_view message);

}  // namespace vusk::logging
