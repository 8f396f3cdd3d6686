#pragma once

#include <string>

namespace vusk::client::runtime {

class CloudRequest;

// The credential of one backend call: sets the header Name to Value, replacing any earlier
// value. Value is a secret; it is never logged.
struct AuthHeaderWriter {
  std::string Name;
  std::string Value;

  void Write(CloudRequest& req) const;  // defined with CloudRequest (runtime.cpp)
};

}  // namespace vusk::client::runtime
