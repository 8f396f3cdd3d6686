#include "pkg/base/uuid.h"

#include <pthread.h>
#include <sys/random.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

namespace vusk::base {

namespace {

// The kernel's random bytes, taken a few KiB at a time by each thread and handed out id by id:
// a small file takes several ids, and a system call each showed in its cost.
constexpr size_t kPoolBytes = 4096;

// Counts the forks: a child must not hand out the ids its parent hands out next.
std::atomic<uint64_t> forks{0};

struct Pool {
  uint8_t bytes[kPoolBytes];
  size_t used = kPoolBytes;
  uint64_t forksSeen = 0;
};

void fill(uint8_t* b, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::getrandom(b + got, n - got, 0);
    if (r > 0) got += static_cast<size_t>(r);
  }
}

void take(uint8_t* out, size_t n) {
  static const int atfork = ::pthread_atfork(nullptr, nullptr, [] { forks.fetch_add(1); });
  (void)atfork;
  thread_local std::unique_ptr<Pool> pool;
  if (!pool) pool = std::make_unique<Pool>();
  Pool& p = *pool;
  const uint64_t seen = forks.load(std::memory_order_relaxed);
  if (p.used + n > kPoolBytes || p.forksSeen != seen) {
    fill(p.bytes, kPoolBytes);
    p.used = 0;
    p.forksSeen = seen;
  }
  std::memcpy(out, p.bytes + p.used, n);
  // What was handed out is not left behind in memory (an id may be a password).
  std::memset(p.bytes + p.used, 0, n);
  p.used += n;
}

}  // namespace

std::string NewUUID() {
  uint8_t b[16];
  take(b, sizeof b);
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < sizeof b; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0xf]);
  }
  return out;
}

}  // namespace vusk::base
