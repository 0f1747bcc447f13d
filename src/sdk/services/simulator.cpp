/*
 * Calls the two catalogue endpoints through the shared client and turns their answers into
 * records. Each call builds a request, sends it, requires status 200 and decodes the body. A
 * failed send is wrapped as "request failed", and any other status becomes the error that
 * UnexpectedStatusError builds. List hands the whole body to DecodeResponse as an array, while
 * GetVersions parses the body itself and takes the list out of a one-field envelope.
 */
#include "sdk/services/simulator.hpp"

#include <fmt/format.h>

#include "base/strings.hpp"
#include "sdk/models/codec.hpp"
#include "sdk/models/field_codec.hpp"
#include "sdk/services/response_checks.hpp"

namespace tavro::sdk {
namespace {

// {"versions": [...]}
struct VersionsEnvelope {
  // The only field GetVersions decodes the body into; the list is then moved out as the result.
  std::vector<SimulatorVersion> Versions;
};

template <typename V, RecordOf<VersionsEnvelope> R>
void VisitFields(V& v, R& r) {
  v("versions", r.Versions, kAlways);
}

}  // namespace

base::Result<std::vector<SimulatorListItem>> SimulatorService::List(const base::Context& ctx) const {
  auto request = client_.NewRequest(ctx, "GET", "/simulator/list", std::nullopt);
  // A request that cannot be built is passed on as it is, unlike a failed send, which gets a
  // "request failed" prefix.
  if (!request) return base::Fail(request.error());
  auto response = client_.Do(std::move(*request));
  if (!response) return base::FailWrapped(response.error(), "request failed: {}", response.error());
  if (response->status != 200) return base::Fail(UnexpectedStatusError(*response));
  return DecodeResponse<std::vector<SimulatorListItem>>(*response);
}

base::Result<std::vector<SimulatorVersion>> SimulatorService::GetVersions(const base::Context& ctx,
                                                                          const std::string& simulatorName) const {
  // One path segment whatever the name holds: a "/" or "?" in it must not address
  // another resource.
  const std::string path = fmt::format("/simulator/{}/versions", base::PercentEncode(simulatorName));
  auto request = client_.NewRequest(ctx, "GET", path, std::nullopt);
  if (!request) return base::Fail(request.error());
  auto response = client_.Do(std::move(*request));
  if (!response) return base::FailWrapped(response.error(), "request failed: {}", response.error());
  if (response->status != 200) return base::Fail(UnexpectedStatusError(*response));
  // The body is read whole before parsing; JsonInput::kWhole makes the parse take the text as one
  // JSON value.
  auto body = response->ReadAll();
  if (!body) return base::FailWrapped(body.error(), "failed to read response body: {}", body.error());
  auto parsed = ParseJSON(*body, JsonInput::kWhole);
  // Parse and decode failures both go through DecodeError, so callers get the same kind of error
  // for any malformed body.
  if (!parsed) return base::Fail(DecodeError(parsed.error()));
  VersionsEnvelope envelope;
  if (auto decoded = codec::DecodeJsonValue(*parsed, envelope, ""); !decoded) {
    return base::Fail(DecodeError(decoded.error()));
  }
  return std::move(envelope.Versions);
}

}  // namespace tavro::sdk
