#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "base/result.hpp"
#include "base/stop_signal.hpp"
#include "sdk/client/client.hpp"

namespace tavro::cli {

// Everything "Close VM" releases, copied out of the VM screen when the user chooses it.
struct CloseVMPlan {
  std::shared_ptr<const sdk::TavroClient> client;
  std::string publicID;
  std::shared_ptr<base::StopSignal> heartbeatStop;  // null when the heartbeats were stopped before
  std::vector<std::shared_ptr<base::Process>> tunnels;  // in the order they were opened
  std::string sshHost;
  std::string sshConfigPath;
  std::string sshPrivateKeyPath;
  std::chrono::milliseconds deleteTimeout{10000};
};

// Ends the VM's life in this program, in this order: stops the heartbeats, kills the
// tunnels, ends the shared SSH connection (EndSSHMaster), removes the VM's host block
// from ~/.ssh/config, its temporary configuration and its key pair (with the files that
// go with it), deletes the VM on the platform (bounded by `deleteTimeout`) and, once it
// is deleted, removes .sandbox.yaml. A failing local step is written to the debug log
// and the next one runs. The error is the deletion's: the VM may still run, so
// .sandbox.yaml keeps its record.
base::Result<void> CloseVM(const CloseVMPlan& plan);

}  // namespace tavro::cli
