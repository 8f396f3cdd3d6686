#pragma once

#include <utility>

#include "pkg/base/context.h"

namespace vusk::app {

// The process context: the first SIGINT or SIGTERM cancels it. After that signal, or once the
// context ends otherwise, both signals take their default action again, so a second one ends the
// process at once.
std::pair<base::Context, base::CancelFunc> ContextWithSigterm(const base::Context& parent);

}  // namespace vusk::app
