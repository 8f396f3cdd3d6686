#include "client/vusk/vusk_client.h"

namespace vusk::client {

void Vusk::SetTransport(runtime::CloudTransportPtr transport) {
  Transport = transport;
  Links->SetTransport(transport);
}

VuskPtr New(runtime::CloudTransportPtr transport, const jsonmodel::Formats* formats) {
  auto v = std::make_shared<Vusk>();
  v->Links = links::New(transport, formats);
  v->Transport = std::move(transport);
  return v;
}

runtime::CloudTransportPtr NewTransportForURL(const std::string& backend_url) {
  size_t sep = backend_url.find("://");
  if (sep == std::string::npos || sep == 0) return nullptr;
  std::string scheme = backend_url.substr(0, sep);
  std::string rest = backend_url.substr(sep + 3);
  std::string host = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
  if (host.empty()) return nullptr;
  return std::make_shared<const runtime::CloudTransport>(runtime::TransportConfig{host, "", {scheme}});
}

}  // namespace vusk::client
