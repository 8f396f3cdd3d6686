#include "pkg/logging/recording_logger.h"

namespace vusk::logging {

void RecordingLogger::Log(Level level, std::string_view message) {
  if (!Enabled(level)) return;
  {
    std::lock_guard lock(mu_);
    entries_.push_back({level, std::string(message)});
  }
  cv_.notify_all();
}

std::vector<RecordingLogger::Entry> RecordingLogger::Entries() const {
  std::lock_guard lock(mu_);
  return entries_;
}

std::vector<std::string> RecordingLogger::Messages(Level level) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& e : entries_) {
    if (e.level == level) out.push_back(e.message);
  }
  return out;
}

bool RecordingLogger::ContainsLocked(Level level, std::string_view part) const {
  for (const auto& e : entries_) {
    if (e.level == level && e.message.find(part) != std::string::npos) return true;
  }
  return false;
}

bool RecordingLogger::Contains(Level level, std::string_view part) const {
  std::lock_guard lock(mu_);
  return ContainsLocked(level, part);
}

bool RecordingLogger::WaitFor(Level level, std::string_view part, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return ContainsLocked(level, part); });
}

void RecordingLogger::Clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
}

}  // namespace vusk::logging
