#pragma once

#include <thread>
#include <utility>

#include "pkg/base/context.h"

namespace vusk::app {

// The process context: the first SIGINT or SIGTERM cancels it. After that signal, or once the
// context ends otherwise, both signals take their default action again, so a second one ends the
// process at once.
// The context owns the thread that waits for the signal: going, it ends the context and joins it.
struct ProcessContext {
  ProcessContext(base::Context c, base::CancelFunc f, std::thread w)
      : ctx(std::move(c)), cancel(std::move(f)), watch(std::move(w)) {}
  ProcessContext(ProcessContext&&) = default;
  ~ProcessContext() {
    if (cancel) cancel();
    if (watch.joinable()) watch.join();
  }
  base::Context ctx;
  base::CancelFunc cancel;
  std::thread watch;
};
ProcessContext ContextWithSigterm(const base::Context& parent);

}  // namespace vusk::app
