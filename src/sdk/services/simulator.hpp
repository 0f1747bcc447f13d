#pragma once

#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/result.hpp"
#include "sdk/client/client_interface.hpp"
#include "sdk/models/records.hpp"

namespace tavro::sdk {

// The platform's simulator catalogue and the artifacts of one simulator (API base URL).
// Stateless: any number of calls may run at once.
class SimulatorService {
 public:
  explicit SimulatorService(const ClientInterface& client) : client_(client) {}

  // GET /simulator/list (200): a JSON array.
  base::Result<std::vector<SimulatorListItem>> List(const base::Context& ctx) const;
  // GET /simulator/<name>/versions (200): the "versions" list. The name goes into the
  // path percent-encoded as one segment; the body must hold exactly one JSON value.
  base::Result<std::vector<SimulatorVersion>> GetVersions(const base::Context& ctx,
                                                          const std::string& simulatorName) const;

 private:
  const ClientInterface& client_;
};

inline SimulatorService NewSimulatorService(const ClientInterface& client) { return SimulatorService(client); }

}  // namespace tavro::sdk
