#pragma once

// The local API's listener from the `listen` flag: "http..." and "https..." addresses listen on
// TCP, "unix..." addresses on a unix stream socket.

#include <memory>
#include <string_view>
#include <utility>

#include "pkg/base/failure.h"
#include "pkg/base/result.h"
#include "restapi/listener.h"

namespace vusk::restapi {

using ListenerPtr = std::unique_ptr<Listener>;

// Failures: "parse listen addr: ...", "create tcp listener: ...", "create IPC listener: ...",
// "invalid listen addr: <addr>".
base::Result<ListenerPtr> createListener(std::string_view addr);

// Listens on a unix stream socket at `path`, created with mode 0600. A stale socket file at the
// path is removed first; any other kind of file there is refused, never removed.
base::Result<ListenerPtr> createIPCListener(std::string_view path);

// Whether the listen address asks for TLS.
bool IsSecureListenAddr(std::string_view addr);

}  // namespace vusk::restapi
