/*
 * Keeps only a reference to the shared client, so that client must outlive every
 * ProxyTunnelService built from it.
 */
#pragma once

#include "sdk/client/client_interface.hpp"

namespace tavro::sdk {

class ProxyTunnelService {
 public:
  explicit ProxyTunnelService(const ClientInterface& client) : client_(client) {}

 private:
  [[maybe_unused]] const ClientInterface& client_;
};

inline ProxyTunnelService NewProxyTunnelService(const ClientInterface& client) { return ProxyTunnelService(client); }

}  // namespace tavro::sdk
