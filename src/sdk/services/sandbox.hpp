#pragma once

#include "sdk/client/client_interface.hpp"

namespace tavro::sdk {

class SandboxService {
 public:
  explicit SandboxService(const ClientInterface& client) : client_(client) {}

 private:
  [[maybe_unused]] const ClientInterface& client_;
};

inline SandboxService NewSandboxService(const ClientInterface& client) { return SandboxService(client); }

}  // namespace tavro::sdk
