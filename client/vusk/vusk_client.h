#pragma once

#include <memory>

#include "client/links/links.h"
#include "client/runtime/runtime.h"

namespace vusk::client {

// The root client of the backend: one service client per service over one shared transport.
// Immutable once built; shared by every task without a lock.
struct Vusk {
  std::shared_ptr<links::ClientService> Links;
  runtime::CloudTransportPtr Transport;

  // Stores the transport here and in every service client.
  void SetTransport(runtime::CloudTransportPtr transport);
};

using VuskPtr = std::shared_ptr<const Vusk>;

// formats null: the default registry.
VuskPtr New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats = nullptr);

// A transport for the backend URL's scheme and host (with its port); the URL's own path is not
// used. Null when the URL has no scheme or host.
runtime::CloudTransportPtr NewTransportForURL(const std::string& backend_url);

}  // namespace vusk::client
