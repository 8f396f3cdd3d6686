#include "app/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

namespace vusk::app {
namespace {

// The signal handler's only way out: one byte into a pipe the signal task reads.
std::atomic<int> signalPipeWrite{-1};

extern "C" void OnStopSignal(int) {
  const int fd = signalPipeWrite.load();
  if (fd >= 0) {
    const char b = 'S';
    (void)!::write(fd, &b, 1);
  }
}

void RestoreDefaultSignals() {
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
}

}  // namespace

ProcessContext ContextWithSigterm(const base::Context& parent) {
  auto [ctx, cancel] = base::WithCancel(parent);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {ctx, cancel, std::thread()};
  signalPipeWrite.store(fds[1]);
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  // One-shot: a second signal of the same kind takes the default action at once.
  sa.sa_flags = SA_RESETHAND;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  std::thread watch([ctx, cancel, rd = fds[0], wr = fds[1]] {
    auto reg = ctx.OnCancel([wr] {
      const char b = 'C';
      (void)!::write(wr, &b, 1);
    });
    char b = 0;
    while (::read(rd, &b, 1) < 0 && errno == EINTR) {
    }
    RestoreDefaultSignals();
    if (b == 'S') cancel();
    reg.Release();
    // The write end stays open: a late handler call must not write into a closed descriptor.
  });
  return {ctx, cancel, std::move(watch)};
}

}  // namespace vusk::app
