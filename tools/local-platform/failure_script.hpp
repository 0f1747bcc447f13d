#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::local_platform {

// Where a VM can be told to fail. A VM's alias or dataset (or the dataset of a later
// request) names failures as words "fail-<point>", optionally with a status:
// "fail-setup", "fail-root", "fail-snapshot-500". A word starts after any character
// that is not a letter or digit, so "base-fail-setup" and "My Sim fail-root" both work.
enum class FailPoint {
  kCreate,          // POST create refused
  kCreateHold,      // POST create answered only after a few seconds (a slow platform)
  kProvision,       // provisioning stream ends with an error event
  kProvisionStall,  // provisioning stream never ends (keep-alive comments only)
  kProvisionDrop,   // provisioning stream closes without a final event
  kSetup,           // setup-sandbox refused
  kSetupRun,        // setup-sandbox accepted, its stream ends with an error event
  kRoot,            // setup-root-access refused (403, "authorized organizations")
  kSnapshot,        // snapshot refused
  kSnapshotStall,   // snapshot request held without an answer until the platform stops
  kCheckpoint,      // checkpoint refused
  kCheckpointStall, // checkpoint request held likewise
  kWorker,          // start-worker refused
  kWorkerRun,       // start-worker accepted, its stream ends without success
  kHeartbeat,       // heartbeats refused
  kDelete,          // delete refused
  kDeleteOnce,      // the first delete refused, later ones done
  kDeleteStall,     // delete never answered (until the platform stops)
  kState,           // environment state (read and clear) refused
  kDockerLogin,     // `docker login` on the VM exits 1
  kDockerCompose,   // `docker compose` on the VM exits 1
};

// "provision-stall" for kProvisionStall and so on: the text after "fail-".
std::string_view FailPointName(FailPoint point);
// Every point, in declaration order.
const std::vector<FailPoint>& AllFailPoints();

class FailureScript {
 public:
  // Collects every "fail-..." word of the texts.
  static FailureScript Parse(std::initializer_list<std::string_view> texts);

  bool Has(FailPoint point) const { return points_.contains(point); }
  // The status to answer with: the word's own ("fail-setup-500") or `fallback`.
  std::optional<int> Status(FailPoint point, int fallback) const;
  // Merged with another script (a later request's dataset adds to the VM's words).
  FailureScript With(const FailureScript& other) const;
  // The words found, in their canonical form ("fail-setup", "fail-snapshot-500").
  std::vector<std::string> Words() const;
  bool Empty() const { return points_.empty(); }

 private:
  std::map<FailPoint, int> points_;  // point -> status (0 when not given)
};

}  // namespace tavro::local_platform
