#pragma once

// A process's figures as /proc/<pid>/status gives them, for the benches that watch the agent.

#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace vusk::bench {

// A line of the status file in MiB ("VmRSS:", "VmHWM:"); 0 when it is not there.
inline double StatusMiB(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + field.size()) / 1024;
  }
  return 0;
}

}  // namespace vusk::bench
