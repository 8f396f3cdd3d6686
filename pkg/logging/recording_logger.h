#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/logging/logger.h"

namespace vusk::logging {

// A logger for tests: keeps every entry it is given (at or above its level) in memory.
class RecordingLogger final : public Logger {
 public:
  struct Entry {
    Level level;
    std::string message;
    bool operator==(const Entry&) const = default;
  };

  explicit RecordingLogger(Level level = Level::kDebug) : level_(level) {}

  bool Enabled(Level level) const override { return static_cast<int>(level) <= static_cast<int>(level_); }
  void Log(Level level, std::string_view message) override;

  std::vector<Entry> Entries() const;
  // The messages of the entries of one level, in order.
  std::vector<std::string> Messages(Level level) const;
  // Whether some entry of that level contains `part`.
  bool Contains(Level level, std::string_view part) const;
  // Waits until some entry of that level contains `part`; false after the timeout.
  bool WaitFor(Level level, std::string_view part, std::chrono::milliseconds timeout) const;
  void Clear();

 private:
  bool ContainsLocked(Level level, std::string_view part) const;

  const Level level_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Entry> entries_;
};

}  // namespace vusk::logging
