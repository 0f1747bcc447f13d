#pragma once

#include "sdk/client/client_interface.hpp"

namespace tavro::sdk {

class EnvironmentService {
 public:
  explicit EnvironmentService(const ClientInterface& client) : client_(client) {}

 private:
  [[maybe_unused]] const ClientInterface& client_;
};

inline EnvironmentService NewEnvironmentService(const ClientInterface& client) { return EnvironmentService(client); }

}  // namespace tavro::sdk
