/*
 * Keeps only a reference to the shared client, so that client must outlive every
 * OrganizationService built from it.
 */
#pragma once

#include "sdk/client/client_interface.hpp"

namespace tavro::sdk {

class OrganizationService {
 public:
  explicit OrganizationService(const ClientInterface& client) : client_(client) {}

 private:
  [[maybe_unused]] const ClientInterface& client_;
};

inline OrganizationService NewOrganizationService(const ClientInterface& client) { return OrganizationService(client); }

}  // namespace tavro::sdk
