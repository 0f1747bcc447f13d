/*
 * Fetches an environment's state with a single GET and returns the object found under data.state
 * as a map of keys to JSON values. The body is parsed as JSON and then decoded into a two-level
 * record. The VisitFields overloads tell the codec that "data" fills StateEnvelope::Data and
 * "state" fills StateData::State. A larger body limit applies to this request only.
 */
#include "sdk/services/environment.hpp"

#include <fmt/format.h>

#include "sdk/models/codec.hpp"
#include "sdk/models/field_codec.hpp"
#include "sdk/services/response_checks.hpp"

namespace tavro::sdk {
namespace {

// An environment's state holds its database's content and can be far larger than any
// other answer, but not without limit.
constexpr std::size_t kMaxStateBody = std::size_t{256} << 20;

// {"data": {"state": {...}}}
struct StateData {
  std::map<std::string, AnyValue> State;
};
struct StateEnvelope {
  StateData Data;
};

template <typename V, RecordOf<StateData> R>
void VisitFields(V& v, R& r) {
  v("state", r.State, kAlways);
}

template <typename V, RecordOf<StateEnvelope> R>
void VisitFields(V& v, R& r) {
  v("data", r.Data, kAlways);
}

}  // namespace

base::Result<std::map<std::string, AnyValue>> EnvironmentService::GetState(const base::Context& ctx,
                                                                           const std::string& jobID,
                                                                           bool mergeMutations) const {
  // The query is always present, e.g. jobID "j1" with mergeMutations true gives
  // "/env/j1/state?merge_mutations=true".
  const std::string path =
      fmt::format("/env/{}/state{}", jobID, fmt::format("?merge_mutations={}", mergeMutations ? "true" : "false"));
  auto request = client_.NewRequest(ctx, "GET", path, std::nullopt);
  if (!request) return base::FailWrapped(request.error(), "failed to create request: {}", request.error());
  // 256 << 20 allows 268,435,456 bytes of body, set on this request alone.
  request->max_body = kMaxStateBody;
  auto response = client_.Do(std::move(*request));
  if (!response) return base::FailWrapped(response.error(), "request failed: {}", response.error());
  // Only 200 succeeds; any other status, other 2xx codes included, becomes "API error" with a body
  // excerpt.
  if (response->status != 200) return base::Fail(APIStatusError(*response));
  auto body = response->ReadAll();
  if (!body) return base::Fail(DecodeError(body.error()));
  auto parsed = ParseJSON(*body, JsonInput::kFirstValue);
  if (!parsed) return base::Fail(DecodeError(parsed.error()));
  StateEnvelope envelope;
  if (auto decoded = codec::DecodeJsonValue(*parsed, envelope, ""); !decoded) {
    return base::Fail(DecodeError(decoded.error()));
  }
  return std::move(envelope.Data.State);
}

}  // namespace tavro::sdk
