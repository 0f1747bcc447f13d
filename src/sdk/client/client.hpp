#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sdk/client/client_interface.hpp"
#include "sdk/debug_observer.hpp"
#include "sdk/services/environment.hpp"
#include "sdk/services/gitea.hpp"
#include "sdk/services/organization.hpp"
#include "sdk/services/proxytunnel.hpp"
#include "sdk/services/sandbox.hpp"
#include "sdk/services/simulator.hpp"

namespace tavro::sdk {

struct RetryConfig {
  int MaxRetries = 3;  // repetitions after the first attempt
  std::chrono::milliseconds RetryDelay{1000};
};

class TavroClient;

// Changes a client while NewClient builds it (after the defaults, before the services).
using ClientOption = std::function<void(TavroClient&)>;

ClientOption WithBaseURL(std::string url);
ClientOption WithHubBaseURL(std::string url);
ClientOption WithRetryConfig(RetryConfig retry);
// The overall time-out of a non-streaming request (30 seconds by default).
ClientOption WithTimeout(std::chrono::milliseconds timeout);
// An extra header set on every request after the fixed ones.
ClientOption WithHeader(std::string name, std::string value);

// How the client waits between attempts; the default sleeps, cut short if the
// request's context ends. Tests replace it to observe the waits without sleeping.
using Sleeper = std::function<void(const base::Context&, std::chrono::milliseconds)>;
ClientOption WithSleeper(Sleeper sleeper);

// The one gateway to the platform's API. Built by NewClient and shared read-only by
// every screen and task; requests may run concurrently.
class TavroClient final : public ClientInterface {
 public:
  explicit TavroClient(std::string api_key);
  TavroClient(const TavroClient&) = delete;
  TavroClient& operator=(const TavroClient&) = delete;

  base::Result<Response> Do(Request request) const override;
  std::string GetBaseURL() const override { return baseURL_; }
  base::Result<Request> NewHubRequest(const base::Context& ctx, std::string_view method,
                                      std::string_view path,
                                      std::optional<std::string> body) const override;
  base::Result<Request> NewRequest(const base::Context& ctx, std::string_view method,
                                   std::string_view path,
                                   std::optional<std::string> body) const override;

  const std::string& APIKey() const { return apiKey_; }
  const std::string& HubBaseURL() const { return hubBaseURL_; }
  const RetryConfig& Retry() const { return retryConfig_; }
  std::chrono::milliseconds Timeout() const { return timeout_; }

  // The services, each bound to this client.
  SandboxService Sandbox{*this};
  OrganizationService Organization{*this};
  SimulatorService Simulator{*this};
  EnvironmentService Environment{*this};
  GiteaService Gitea{*this};
  ProxyTunnelService ProxyTunnel{*this};

 private:
  friend ClientOption WithBaseURL(std::string);
  friend ClientOption WithHubBaseURL(std::string);
  friend ClientOption WithRetryConfig(RetryConfig);
  friend ClientOption WithTimeout(std::chrono::milliseconds);
  friend ClientOption WithHeader(std::string, std::string);
  friend ClientOption WithSleeper(Sleeper);

  base::Result<Request> BuildRequest(const std::string& base, const base::Context& ctx,
                                     std::string_view method, std::string_view path,
                                     std::optional<std::string> body) const;

  std::string baseURL_;
  std::string hubBaseURL_;
  std::string apiKey_;
  std::chrono::milliseconds timeout_{30000};
  std::map<std::string, std::string> headers_;
  RetryConfig retryConfig_;
  Sleeper sleep_;
};

std::shared_ptr<const TavroClient> NewClient(std::string api_key, const std::vector<ClientOption>& options = {});

// The client the program uses: `.env` of the working directory loaded into the
// environment first (set variables win; what it does not take goes to `observe`), then
// TAVRO_API_KEY, TAVRO_BASE_URL and TAVRO_HUB_API_URL. The Hub base does not follow
// TAVRO_BASE_URL. Fails when the API or Hub URL, from wherever it came, would send the API
// key in the clear to another machine (see CheckServiceURL), and when `.env` sets either
// URL while the key comes from the shell: the project would choose where the user's own
// key goes.
base::Result<std::shared_ptr<const TavroClient>> NewClientFromEnvironment(const std::vector<ClientOption>& extra = {},
                                                                          const DebugObserver& observe = {});

}  // namespace tavro::sdk
