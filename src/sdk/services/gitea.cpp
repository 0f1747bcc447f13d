#include "sdk/services/gitea.hpp"

#include <fmt/format.h>

#include <initializer_list>
#include <string>

#include "sdk/models/codec.hpp"
#include "sdk/services/response_checks.hpp"

namespace tavro::sdk {
namespace {

// The shape all four Hub operations share: a Hub request without a body, the accepted
// statuses, the first JSON value of the body as the result, "API error" otherwise.
// A failure to build the request is passed on as the client reported it.
template <typename T>
base::Result<T> HubCall(const ClientInterface& client, const base::Context& ctx, std::string_view method,
                        const std::string& path, std::initializer_list<int> accepted) {
  auto request = client.NewHubRequest(ctx, method, path, std::nullopt);
  if (!request) return base::Fail(request.error());
  auto response = client.Do(std::move(*request));
  if (!response) return base::FailWrapped(response.error(), "request failed: {}", response.error());
  if (!StatusAccepted(response->status, accepted)) return base::Fail(APIStatusError(*response));
  return DecodeResponse<T>(*response);
}

}  // namespace

base::Result<GiteaCredentials> GiteaService::GetCredentials(const base::Context& ctx) const {
  auto creds = HubCall<GiteaCredentials>(client_, ctx, "GET", "/gitea/credentials", {200});
  if (!creds) return creds;
  // An account without a name or a password cannot log in anywhere; passing it on would
  // only move the failure to a confusing git prompt or an empty printout.
  if (creds->Username.empty()) return base::Failf("incomplete credentials: the answer has no username");
  if (creds->Password.empty()) return base::Failf("incomplete credentials: the answer has no password");
  return creds;
}

base::Result<std::vector<GiteaSimulator>> GiteaService::ListSimulators(const base::Context& ctx) const {
  return HubCall<std::vector<GiteaSimulator>>(client_, ctx, "GET", "/gitea/simulators", {200});
}

base::Result<GiteaRepository> GiteaService::GetSimulatorRepository(const base::Context& ctx,
                                                                   int64_t simulatorID) const {
  return HubCall<GiteaRepository>(client_, ctx, "GET", fmt::format("/gitea/simulators/{}/repo", simulatorID),
                                  {200});
}

base::Result<GiteaRepository> GiteaService::CreateSimulatorRepository(const base::Context& ctx,
                                                                      int64_t simulatorID) const {
  return HubCall<GiteaRepository>(client_, ctx, "POST", fmt::format("/gitea/simulators/{}/repo", simulatorID),
                                  {200, 201});
}

}  // namespace tavro::sdk
