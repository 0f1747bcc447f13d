#pragma once

#include "sdk/client/client_interface.hpp"

namespace tavro::sdk {

class SimulatorService {
 public:
  explicit SimulatorService(const ClientInterface& client) : client_(client) {}

 private:
  [[maybe_unused]] const ClientInterface& client_;
};

inline SimulatorService NewSimulatorService(const ClientInterface& client) { return SimulatorService(client); }

}  // namespace tavro::sdk
