#pragma once

// Writes and removes a file of size bytes at path, where a reader's copy is about to go. On a
// virtual machine whose memory is backed on first touch and handed back to the host soon after it
// is freed, a reader would otherwise pay for backing the pages its copy lands in (several times
// the copy itself), or not, by how long ago the reader before it freed its copy.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vusk::bench {

inline void WarmPages(const std::string& path, int64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::vector<char> buf(1 << 20, 1);
  for (int64_t off = 0; off < size; off += static_cast<int64_t>(buf.size())) {
    if (::write(fd, buf.data(), buf.size()) < 0) break;
  }
  ::close(fd);
  ::unlink(path.c_str());
}

}  // namespace vusk::bench
