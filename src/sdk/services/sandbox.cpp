/*
 * Sends the VM lifecycle requests: create, setup, root access, heartbeat, delete, snapshot,
 * checkpoint and worker start. Each one builds a JSON body, either an object assembled here or a
 * record encoded by MarshalRecord. It then sends the body through SendRequest and checks the
 * status against that operation's accepted list. Finally it decodes the answer or turns the
 * refusal into an error. Create and setup embed the dataset configuration through ConfigMap and
 * read refusals with CreateFailure and SetupFailure. The rest use APIStatusError, while heartbeat
 * and delete tag a 404 with kVMNotFoundCode.
 */
#include "sdk/services/sandbox.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <initializer_list>
#include <utility>

#include "base/strings.hpp"
#include "sdk/models/codec.hpp"
#include "sdk/services/payload_copy.hpp"
#include "sdk/services/plain_value.hpp"
#include "sdk/services/response_checks.hpp"
#include "sdk/services/sandbox_envelopes.hpp"

namespace tavro::sdk {
namespace {

// Request objects built here are std::map based, so their keys go out in byte order.
using Json = nlohmann::json;

// Sent as wait_time in every create payload.
constexpr std::int64_t kCreateWaitTime = 600;
// Sent as timeout in every root-access payload.
constexpr std::int64_t kRootAccessTimeout = 60;
// A refused setup whose body explains nothing is shown whole only when it is this short.
constexpr std::size_t kShortErrorBody = 100;

// Compact JSON; a string that is not valid UTF-8 goes out with replacement characters
// rather than failing the request.
template <typename J>
base::Result<std::string> Compact(const J& value) {
  // Indent -1 means no newlines at all. With the replace handler, invalid UTF-8 no longer throws,
  // and any other dump exception becomes the error "json: <what>".
  try {
    return value.dump(-1, ' ', false, J::error_handler_t::replace);
  } catch (const nlohmann::json::exception& e) {
    return base::Failf("json: {}", e.what());
  }
}

// Adds the "failed to marshal request" context to a Compact failure.
base::Result<std::string> MarshalRequest(const Json& body) {
  auto text = Compact(body);
  if (!text) return base::FailWrapped(text.error(), "failed to marshal request: {}", text.error());
  return text;
}

// Records go through EncodeJSONValue first, so their field names and layout come from the codec.
template <typename T>
base::Result<std::string> MarshalRecord(const T& record) {
  auto text = Compact(EncodeJSONValue(record));
  if (!text) return base::FailWrapped(text.error(), "failed to marshal request: {}", text.error());
  return text;
}

// The dataset configuration as the generic object the platform takes: the record's JSON
// read back into a map, so nested keys too are in byte order.
base::Result<Json> ConfigMap(const SimConfigDataset& config) {
  // The record is encoded, written as text and parsed back into a Json object. A parse failure is
  // reported as "failed to unmarshal config: invalid JSON: ...".
  auto text = Compact(EncodeJSONValue(config));
  if (!text) return base::FailWrapped(text.error(), "failed to marshal config: {}", text.error());
  try {
    return Json::parse(*text);
  } catch (const nlohmann::json::exception& e) {
    const base::Error cause(fmt::format("invalid JSON: {}", e.what()));
    return base::FailWrapped(cause, "failed to unmarshal config: {}", cause);
  }
}

// The body must decode whole as CreateErrorBody. Then the first non-empty of Error, Message and
// Detail, in that order, becomes the detail. For example, status 400 with only Message "bad alias"
// gives "API error (400): bad alias". Otherwise the raw body is the detail.
base::Error CreateFailure(int status, const std::string& body) {
  if (auto parsed = envelopes::Decode<envelopes::CreateErrorBody>(body, JsonInput::kWhole)) {
    for (const std::string* reason : {&parsed->Error, &parsed->Message, &parsed->Detail}) {
      if (!reason->empty()) return APIError(status, *reason);
    }
  }
  return APIError(status, body);
}

// Unlike CreateFailure, a found reason is returned bare, with no status. A Detail list uses only
// its first entry: the last Loc element and Msg give e.g. "dataset: field required". Msg alone is
// used when Loc is empty, and if both are empty it falls through to the body checks.
base::Error SetupFailure(int status, const std::string& body) {
  if (auto parsed = envelopes::Decode<envelopes::SetupErrorBody>(body, JsonInput::kWhole)) {
    if (!parsed->Error.empty()) return base::Error(parsed->Error);
    if (!parsed->Message.empty()) return base::Error(parsed->Message);
    if (!parsed->Detail.empty()) {
      const auto& first = parsed->Detail.front();
      if (!first.Loc.empty()) return base::Errorf("{}: {}", PlainValue(first.Loc.back()), first.Msg);
      if (!first.Msg.empty()) return base::Error(first.Msg);
    }
  }
  // A refusal that says nothing still gets its status: an empty error text would reach
  // the user as a failure without a word.
  if (!base::TrimView(body).empty() && body.size() <= kShortErrorBody) return base::Error(body);
  // A blank body, or one longer than 100 bytes, gives just the status, e.g. "API error 502", with
  // no colon.
  return base::Errorf("API error {}", status);
}

// Builds and sends one request; a failed exchange is wrapped with `what`.
base::Result<Response> SendRequest(const ClientInterface& client, const base::Context& ctx,
                                   std::string_view method, std::string_view path, std::optional<std::string> body,
                                   std::string_view what = "request failed", bool repeatable = false) {
  // A failure to build the request is passed on as the client reported it, without the `what`
  // prefix.
  auto request = client.NewRequest(ctx, method, path, std::move(body));
  if (!request) return base::Fail(request.error());
  // In this file only SendHeartbeat passes true.
  request->repeatable = repeatable;
  auto response = client.Do(std::move(*request));
  if (!response) {
    // The message becomes "<what>: <cause message>" with the cause kept attached.
    return base::Fail(base::Error::Wrapped(fmt::format("{}: {}", what, response.error().Message()), response.error()));
  }
  return response;
}

}  // namespace

// Builds the create payload, shows a masked copy to the observer if one is set, and sends it. Only
// 200 and 201 succeed. The decoded CreateResponse fields are then moved into a Sandbox.
base::Result<Sandbox> SandboxService::Create(const base::Context& ctx, const SimConfigDataset& config,
                                             std::string_view dataset, std::string_view alias,
                                             const std::optional<std::string>& artifact_id, std::string_view service,
                                             std::optional<std::int64_t> timeout,
                                             const PayloadObserver& payload_observer) const {
  auto config_map = ConfigMap(config);
  if (!config_map) return base::Fail(config_map.error());

  Json payload = Json::object();
  payload["dataset"] = std::string(dataset);
  payload["tavro_dataset_config"] = std::move(*config_map);
  payload["wait_time"] = kCreateWaitTime;
  payload["alias"] = std::string(alias);
  // Optional members are sent only when given; an empty service is left out.
  if (timeout) payload["sandbox_timeout"] = *timeout;
  if (artifact_id) payload["artifact_id"] = *artifact_id;
  if (!service.empty()) payload["service"] = std::string(service);

  auto body = MarshalRequest(payload);
  if (!body) return base::Fail(body.error());

  static constexpr std::string_view kPath = "/public-build/vm/create";
  // MaskDBPasswords receives a copy of payload, so the body already marshalled and sent keeps the
  // real password; the copy is shown before the request goes out.
  if (payload_observer) payload_observer(FormatPayloadCopy(fmt::format("POST {}", kPath), MaskDBPasswords(payload)));

  auto response = SendRequest(client_, ctx, "POST", kPath, std::move(*body));
  if (!response) return base::Fail(response.error());
  if (!StatusAccepted(response->status, {200, 201})) {
    return base::Fail(CreateFailure(response->status, RefusalBody(*response)));
  }

  // DecodeResponse is given the envelope decoder instead of its default DecodeJSON.
  auto created = DecodeResponse(*response, &envelopes::Decode<envelopes::CreateResponse>);
  if (!created) return base::Fail(created.error());

  Sandbox sandbox;
  sandbox.PublicId = std::move(created->JobPublicId);
  sandbox.JobGroupId = std::move(created->JobGroupId);
  sandbox.Url = std::move(created->Url);
  sandbox.Status = std::move(created->Status);
  sandbox.CorrelationId = std::move(created->CorrelationId);
  return sandbox;
}

// Returns the setup's correlation identifier, or job_id when none could be read. A decoded but
// empty identifier comes back as "".
base::Result<std::string> SandboxService::SetupSandbox(const base::Context& ctx, std::string_view job_id,
                                                       const SimConfigDataset& config, std::string_view dataset,
                                                       std::string_view ssh_public_key) const {
  auto named = SetupSandboxOperation(ctx, job_id, config, dataset, ssh_public_key);
  if (!named) return base::Fail(named.error());
  // The setup has started either way; without a readable identifier its stream is
  // named after the VM.
  return named->value_or(std::string(job_id));
}

// A refusal is an error. An accepted answer (200, 201 or 202) whose body cannot be read or decoded
// still succeeds, with nullopt.
base::Result<std::optional<std::string>> SandboxService::SetupSandboxOperation(const base::Context& ctx,
                                                                               std::string_view job_id,
                                                                               const SimConfigDataset& config,
                                                                               std::string_view dataset,
                                                                               std::string_view ssh_public_key) const {
  auto config_map = ConfigMap(config);
  if (!config_map) return base::Fail(config_map.error());

  Json payload = Json::object();
  payload["dataset"] = std::string(dataset);
  payload["tavro_dataset_config"] = std::move(*config_map);
  // The key is left out when no public key is given.
  if (!ssh_public_key.empty()) payload["ssh_public_key"] = std::string(ssh_public_key);

  auto body = MarshalRequest(payload);
  if (!body) return base::Fail(body.error());

  auto response =
      SendRequest(client_, ctx, "POST", fmt::format("/public-build/vm/{}/setup-sandbox", job_id), std::move(*body));
  if (!response) return base::Fail(response.error());
  if (!StatusAccepted(response->status, {200, 201, 202})) {
    return base::Fail(SetupFailure(response->status, RefusalBody(*response)));
  }

  auto text = response->ReadAll();
  // A read failure after acceptance is not an error; nullopt lets the caller choose a fallback
  // name.
  if (!text) return std::optional<std::string>();
  auto setup = envelopes::Decode<envelopes::SetupResponse>(*text, JsonInput::kFirstValue);
  if (!setup) return std::optional<std::string>();
  // CorrelationId is returned as decoded, even when empty.
  return std::optional<std::string>(std::move(setup->CorrelationId));
}

// ssh_public_key is sent even when empty. Only 200 and 202 succeed, so 201 is a refusal, and the
// answer body is never read on success.
base::Result<void> SandboxService::SetupRootPassword(const base::Context& ctx, std::string_view public_id,
                                                     std::string_view ssh_public_key) const {
  Json payload = Json::object();
  payload["ssh_public_key"] = std::string(ssh_public_key);
  payload["timeout"] = kRootAccessTimeout;
  auto body = MarshalRequest(payload);
  if (!body) return base::Fail(body.error());

  const std::string path = fmt::format("/public-build/vm/{}/setup-root-access", public_id);
  auto response = SendRequest(client_, ctx, "POST", path, std::move(*body));
  if (!response) return base::Fail(response.error());
  if (!StatusAccepted(response->status, {200, 202})) return base::Fail(APIStatusError(*response));
  return {};
}

// Recognises the code that SendHeartbeat and DeleteVM attach to a 404 refusal.
bool IsVMNotFound(const base::Error& err) { return err.Has(kVMNotFoundCode); }

base::Result<void> SandboxService::SendHeartbeat(const base::Context& ctx, std::string_view job_group_id) const {
  // A heartbeat only says "still here"; a second one does no harm.
  auto response = SendRequest(client_, ctx, "POST", fmt::format("/env/{}/heartbeat", job_group_id), std::nullopt,
                              "heartbeat request failed", /*repeatable=*/true);
  if (!response) return base::Fail(response.error());
  // A 404 carries kVMNotFoundCode so callers can tell an absent VM through IsVMNotFound; other
  // refusals carry code 0.
  if (!StatusAccepted(response->status, {200, 204})) {
    return base::Fail(base::Error(fmt::format("heartbeat failed ({}): {}", response->status, RefusalBody(*response)),
                                  response->status == 404 ? kVMNotFoundCode : 0));
  }
  return {};
}

base::Result<void> SandboxService::DeleteVM(const base::Context& ctx, std::string_view public_id) const {
  // A 404 is tagged with kVMNotFoundCode exactly as in SendHeartbeat.
  auto response = SendRequest(client_, ctx, "DELETE", fmt::format("/public-build/vm/{}", public_id), std::nullopt);
  if (!response) return base::Fail(response.error());
  if (!StatusAccepted(response->status, {200, 204})) {
    return base::Fail(base::Error(fmt::format("failed to delete VM ({}): {}", response->status, RefusalBody(*response)),
                                  response->status == 404 ? kVMNotFoundCode : 0));
  }
  return {};
}

// Shared by CreateSnapshot and CreateCheckpoint, which differ only in path; 200, 201 and 202
// succeed and the body decodes as CreateSnapshotResponse.
base::Result<CreateSnapshotResponse> SandboxService::PostSnapshot(const base::Context& ctx, std::string_view path,
                                                                  const CreateSnapshotRequest& req) const {
  auto body = MarshalRecord(req);
  if (!body) return base::Fail(body.error());
  auto response = SendRequest(client_, ctx, "POST", path, std::move(*body));
  if (!response) return base::Fail(response.error());
  if (!StatusAccepted(response->status, {200, 201, 202})) {
    return base::Fail(APIStatusError(*response));
  }
  return DecodeResponse<CreateSnapshotResponse>(*response);
}

base::Result<CreateSnapshotResponse> SandboxService::CreateSnapshot(const base::Context& ctx,
                                                                    std::string_view public_id,
                                                                    const CreateSnapshotRequest& req) const {
  return PostSnapshot(ctx, fmt::format("/public-build/vm/{}/snapshot", public_id), req);
}

base::Result<CreateSnapshotResponse> SandboxService::CreateCheckpoint(const base::Context& ctx,
                                                                      std::string_view public_id,
                                                                      CreateSnapshotRequest& req) const {
  // Renamed in the caller's record itself, so what the caller holds afterwards is the
  // name that was sent.
  if (!req.Dataset.empty()) req.Dataset = fmt::format("ckpt-{}", req.Dataset);
  // Each call adds the prefix again: sending the same record twice makes "orders" into
  // "ckpt-orders", then "ckpt-ckpt-orders"; an empty Dataset stays empty.
  return PostSnapshot(ctx, fmt::format("/public-build/vm/{}/checkpoint", public_id), req);
}

// Same pattern as PostSnapshot: the record is encoded, 200, 201 or 202 are accepted and the body
// decodes as StartWorkerResponse.
base::Result<StartWorkerResponse> SandboxService::StartWorker(const base::Context& ctx, std::string_view public_id,
                                                              const StartWorkerRequest& req) const {
  auto body = MarshalRecord(req);
  if (!body) return base::Fail(body.error());
  auto response =
      SendRequest(client_, ctx, "POST", fmt::format("/public-build/vm/{}/start-worker", public_id), std::move(*body));
  if (!response) return base::Fail(response.error());
  if (!StatusAccepted(response->status, {200, 201, 202})) {
    return base::Fail(APIStatusError(*response));
  }
  return DecodeResponse<StartWorkerResponse>(*response);
}

}  // namespace tavro::sdk
