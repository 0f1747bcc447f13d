#include "sdk/services/response_checks.hpp"

namespace tavro::sdk {

base::Error APIStatusError(Response& response) {
  const std::string body = response.ReadAll().value_or("");
  return base::Errorf("API error ({}): {}", response.status, body);
}

base::Error UnexpectedStatusError(const Response& response) {
  return base::Errorf("unexpected status code: {}", response.status);
}

base::Error DecodeError(const base::Error& cause) { return base::Wrapf(cause, "failed to decode response: {}", cause); }

}  // namespace tavro::sdk
