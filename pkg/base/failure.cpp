#include "pkg/base/failure.h"

namespace vusk::base {

bool Is(const FailurePtr& err, const FailurePtr& target) {
  if (!target) return !err;
  for (FailurePtr cur = err; cur; cur = cur->Unwrap()) {
    if (cur == target) return true;
  }
  return false;
}

std::string Message(const FailurePtr& err) { return err ? err->Message() : "<nil>"; }

}  // namespace vusk::base
