#pragma once

#include "sdk/client/client_interface.hpp"

namespace tavro::sdk {

class GiteaService {
 public:
  explicit GiteaService(const ClientInterface& client) : client_(client) {}

 private:
  [[maybe_unused]] const ClientInterface& client_;
};

inline GiteaService NewGiteaService(const ClientInterface& client) { return GiteaService(client); }

}  // namespace tavro::sdk
