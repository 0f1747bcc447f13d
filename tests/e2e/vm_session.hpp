#pragma once

// A local platform and one of its VMs, reached the way the VM screen reaches it: the
// platform's environment lines, a private HOME, a key pair and SSH configuration from
// SetupSSHConfig whose key the VM authorized through SetupSandbox. The programs tavro
// starts (ssh, git, aws) are found through a PATH whose first directory holds
// recording wrappers, so tests can read every argument list they were given.

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "base/result.hpp"
#include "cli/utils/ssh_setup.hpp"
#include "sdk/client/client.hpp"
#include "support/local_platform.hpp"
#include "support/temp_env.hpp"

namespace tavro::testing {

struct VmSessionOptions {
  LocalPlatformOptions platform;
  std::string alias = "workflows";
  nlohmann::json dataset_config = nullptr;  // null: a small configuration without services
  std::string service;
  std::vector<std::string> wrapped = {"ssh", "git"};  // programs whose calls are recorded
};

class VmSession {
 public:
  // Why the VM cannot be reached on this machine (no root for the VM's sshd, a missing
  // program), or empty.
  static std::string Unavailable();
  static base::Result<std::unique_ptr<VmSession>> Start(VmSessionOptions options = {});
  ~VmSession();

  LocalPlatform& Platform() { return *platform_; }
  const sdk::TavroClient& Client() const { return *client_; }
  const std::string& PublicId() const { return public_id_; }
  const std::string& JobGroupId() const { return job_group_id_; }
  const cli::SSHSetup& SSH() const { return ssh_; }
  const std::string& Home() const { return home_; }
  const std::string& TmpDir() const { return tmp_; }
  const std::string& BinDir() const { return bin_; }

  // One more VM of the same platform, reachable the same way (its own sandbox number).
  struct OtherVm {
    std::string public_id;
    std::string job_group_id;
    cli::SSHSetup ssh;
  };
  base::Result<OtherVm> AddVm(const std::string& alias, const nlohmann::json& dataset_config = nullptr,
                              const std::string& service = "");

  // A command run on the VM as tavro (standard output in `output`, error apart).
  base::CommandResult OnVM(const std::string& command) const;
  // What the VM's docker recorded, oldest first.
  nlohmann::json DockerCalls() const;
  // Every recorded call of the wrapped programs so far: program name, then arguments.
  std::vector<std::vector<std::string>> Calls() const;
  // The debug log written so far.
  std::string DebugLog() const;

 private:
  VmSession() = default;

  TempDir root_;
  std::string home_, tmp_, bin_, calls_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  std::unique_ptr<LocalPlatform> platform_;
  std::shared_ptr<const sdk::TavroClient> client_;
  std::string public_id_, job_group_id_;
  cli::SSHSetup ssh_;
};

// Lists every regular file below `root` (relative paths) with its content, leaving out
// the ".git" directory.
std::map<std::string, std::string> FileTree(const std::string& root);

}  // namespace tavro::testing
