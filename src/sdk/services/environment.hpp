#pragma once

#include <map>
#include <string>

#include "base/context.hpp"
#include "base/result.hpp"
#include "sdk/client/client_interface.hpp"
#include "sdk/models/records.hpp"

namespace tavro::sdk {

// The current state of a VM's environment (API base URL). Stateless.
class EnvironmentService {
 public:
  explicit EnvironmentService(const ClientInterface& client) : client_(client) {}

  // GET /env/<jobID>/state?merge_mutations=<true|false> (200): the object under
  // "data"."state", empty when that is absent or null.
  base::Result<std::map<std::string, AnyValue>> GetState(const base::Context& ctx, const std::string& jobID,
                                                        bool mergeMutations) const;

 private:
  const ClientInterface& client_;
};

inline EnvironmentService NewEnvironmentService(const ClientInterface& client) { return EnvironmentService(client); }

}  // namespace tavro::sdk
