#pragma once

#include <cstdint>
#include <vector>

#include "base/context.hpp"
#include "base/result.hpp"
#include "sdk/client/client_interface.hpp"
#include "sdk/models/records.hpp"

namespace tavro::sdk {

// The user's Hub account, the simulators the Hub knows and their repositories. Every
// request goes to the Hub base URL. Stateless: any number of calls may run at once.
class GiteaService {
 public:
  explicit GiteaService(const ClientInterface& client) : client_(client) {}

  // GET /gitea/credentials (200).
  base::Result<GiteaCredentials> GetCredentials(const base::Context& ctx) const;
  // GET /gitea/simulators (200): a JSON array.
  base::Result<std::vector<GiteaSimulator>> ListSimulators(const base::Context& ctx) const;
  // GET /gitea/simulators/<id>/repo (200).
  base::Result<GiteaRepository> GetSimulatorRepository(const base::Context& ctx, int64_t simulatorID) const;
  // POST /gitea/simulators/<id>/repo without a body (200 or 201).
  base::Result<GiteaRepository> CreateSimulatorRepository(const base::Context& ctx, int64_t simulatorID) const;

 private:
  const ClientInterface& client_;
};

inline GiteaService NewGiteaService(const ClientInterface& client) { return GiteaService(client); }

}  // namespace tavro::sdk
