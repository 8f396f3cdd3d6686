#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace vusk::test {

// Whether the thread sleeps in the kernel (a lock's or a condition's wait), from its /proc
// entry: a test learns that a thread has parked where it must wait, instead of sleeping for it.
inline bool Sleeping(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t name = line.rfind(')');
  return name != std::string::npos && name + 2 < line.size() && line[name + 2] == 'S';
}

}  // namespace vusk::test
