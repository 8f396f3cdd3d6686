/*
 * Sends an error's JSON line to the descriptor, returning null once it is all written, or a
 * failure with the errno text.
 */
#include "pkg/errors/stderr_logger.h"

#include <cerrno>
#include <cstring>

#include "pkg/base/text.h"

namespace vusk::errors {

FailurePtr StderrLogger::LogError(const ErrorPtr& e) const {
  if (!e) return nullptr;
  std::string line = e->MarshalJSON();
  line.push_back('\n');
  std::string_view rest(line);
  while (!rest.empty()) {
    ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::NewFailure(std::string("write error line: ") + base::ErrnoText(errno));
    }
    // A write may take only part of the line; the next goes on from there.
    rest.remove_prefix(static_cast<size_t>(n));
  }
  return nullptr;
}

}  // namespace vusk::errors
