#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/result.hpp"
#include "sdk/client/http.hpp"

namespace tavro::sdk {

// What every service holds instead of the concrete client.
class ClientInterface {
 public:
  virtual ~ClientInterface() = default;

  // Sends with the retry policy and writes one API line to the error log.
  virtual base::Result<Response> Do(Request request) const = 0;
  virtual std::string GetBaseURL() const = 0;
  // A request to the Hub base URL followed directly by `path`.
  virtual base::Result<Request> NewHubRequest(const base::Context& ctx, std::string_view method,
                                              std::string_view path,
                                              std::optional<std::string> body) const = 0;
  // A request to the API base URL followed directly by `path`.
  virtual base::Result<Request> NewRequest(const base::Context& ctx, std::string_view method,
                                           std::string_view path,
                                           std::optional<std::string> body) const = 0;
};

}  // namespace tavro::sdk
