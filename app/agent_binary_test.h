#pragma once

#include <cstdlib>

// The agent the tests run: VUSK_BINARY when set, else the one this build made.
inline const char* AgentBinary() {
  const char* binary = std::getenv("VUSK_BINARY");
  return binary != nullptr && *binary != '\0' ? binary : VUSK_AGENT_PATH;
}
