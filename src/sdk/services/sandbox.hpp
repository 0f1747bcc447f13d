#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/channel.hpp"
#include "base/context.hpp"
#include "base/result.hpp"
#include "sdk/client/client_interface.hpp"
#include "sdk/models/records.hpp"

namespace tavro::sdk {

// The code of the error of an answer "404 Not Found" to a request about one VM or its
// environment. Not an errno value, so no transport failure can carry it.
inline constexpr int kVMNotFoundCode = 0x7a0194;
// The platform answered that the VM (or its environment) does not exist.
bool IsVMNotFound(const base::Error& err);

// The platform's VMs (sandboxes): create, prepare for SSH, hold alive, snapshot,
// start a worker, delete; and following the event stream of work they start on the
// server. Stateless: every call is one exchange through the shared client, so any
// number of tasks may use it at once.
class SandboxService {
 public:
  explicit SandboxService(const ClientInterface& client) : client_(client) {}

  // Receives the copy of a request made for the user to see, with every database
  // password masked (the request itself carries the real values). The SDK never writes
  // to standard output itself: the caller decides where the copy goes.
  using PayloadObserver = std::function<void(const std::string& copy)>;

  // Starts a new VM, handing `payload_observer` (when given) the copy of the request
  // before sending it. `timeout` is the VM's lifetime in seconds, sent as
  // "sandbox_timeout" when given.
  base::Result<Sandbox> Create(const base::Context& ctx, const SimConfigDataset& config, std::string_view dataset,
                               std::string_view alias, const std::optional<std::string>& artifact_id,
                               std::string_view service, std::optional<std::int64_t> timeout,
                               const PayloadObserver& payload_observer = {}) const;

  // Prepares the VM for SSH and the dataset; returns the correlation identifier of the
  // work it starts (the VM's own identifier when the server names none readably).
  base::Result<std::string> SetupSandbox(const base::Context& ctx, std::string_view job_id,
                                         const SimConfigDataset& config, std::string_view dataset,
                                         std::string_view ssh_public_key) const;

  // The same request for callers that follow the setup's event stream: the identifier
  // only when the answer named one readably (possibly empty, when it had no such key),
  // nullopt where SetupSandbox falls back to the VM's own identifier.
  base::Result<std::optional<std::string>> SetupSandboxOperation(const base::Context& ctx, std::string_view job_id,
                                                                 const SimConfigDataset& config,
                                                                 std::string_view dataset,
                                                                 std::string_view ssh_public_key) const;

  // Grants root SSH access with the key. A refusal for lack of rights keeps its status
  // (403) in the error text, which is how callers tell it apart.
  base::Result<void> SetupRootPassword(const base::Context& ctx, std::string_view public_id,
                                       std::string_view ssh_public_key) const;

  // Keeps the VM of the job group alive. An answer that the environment does not exist
  // is an error that IsVMNotFound recognises.
  base::Result<void> SendHeartbeat(const base::Context& ctx, std::string_view job_group_id) const;

  // Deletes the VM. An answer that it does not exist is an error that IsVMNotFound
  // recognises; for a caller that wants the VM gone, that is success.
  base::Result<void> DeleteVM(const base::Context& ctx, std::string_view public_id) const;

  base::Result<CreateSnapshotResponse> CreateSnapshot(const base::Context& ctx, std::string_view public_id,
                                                      const CreateSnapshotRequest& req) const;

  // Like CreateSnapshot, but a non-empty req.Dataset is first renamed "ckpt-<name>" in
  // the caller's record, and stays renamed after the call.
  base::Result<CreateSnapshotResponse> CreateCheckpoint(const base::Context& ctx, std::string_view public_id,
                                                        CreateSnapshotRequest& req) const;

  base::Result<StartWorkerResponse> StartWorker(const base::Context& ctx, std::string_view public_id,
                                                const StartWorkerRequest& req) const;

  // Follows the event stream of the operation until it ends, passing progress lines to
  // `event_chan` as they arrive (each send waits for room). `timeout` is the stream's only
  // time limit. The queue belongs to the caller and is never closed here.
  base::Result<void> MonitorOperationWithEvents(const base::Context& ctx, std::string_view correlation_id,
                                                base::Context::Clock::duration timeout,
                                                base::Channel<std::string>& event_chan) const;
  // The same with each progress line handed to `on_line` on the reading thread; it must
  // not hold the reading up for long.
  base::Result<void> MonitorOperationWithEvents(const base::Context& ctx, std::string_view correlation_id,
                                                base::Context::Clock::duration timeout,
                                                const std::function<void(std::string)>& on_line) const;

  // The same wait without progress lines.
  base::Result<void> MonitorOperation(const base::Context& ctx, std::string_view correlation_id,
                                      base::Context::Clock::duration timeout) const;

 private:
  base::Result<void> FollowEventStream(const base::Context& ctx, std::string_view correlation_id,
                                       base::Context::Clock::duration timeout,
                                       base::Channel<std::string>* event_chan,
                                       const std::function<void(std::string)>* on_line) const;
  base::Result<CreateSnapshotResponse> PostSnapshot(const base::Context& ctx, std::string_view path,
                                                    const CreateSnapshotRequest& req) const;

  const ClientInterface& client_;
};

// True when a Monitor error says the operation itself failed (an error event, or a final
// event without success), as opposed to a stream that could not be opened, broke off,
// ended without a final event or outlived its deadline.
bool IsOperationFailure(const base::Error& err);

inline SandboxService NewSandboxService(const ClientInterface& client) { return SandboxService(client); }

}  // namespace tavro::sdk
