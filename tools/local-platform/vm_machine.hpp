#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "local-platform/child_process.hpp"

namespace tavro::local_platform {

using Json = nlohmann::ordered_json;

struct VmMachineConfig {
  std::string public_id;
  std::string dir;             // the VM's own directory in the state directory
  std::string sshd_path;       // empty: no sshd for this VM
  std::string hub_cert_path;   // trusted by git on the VM
  bool fail_docker_login = false;
  bool fail_docker_compose = false;
  // The VM's sessions get `dir`/home as their /home/tavro, in a mount namespace of
  // their own (HostSupport::private_homes).
  bool private_home = false;
  // Owner of the directories the VM's users write to (the docker call records, the home).
  bool chown_to_vm_user = false;
  uid_t vm_uid = 0;
  gid_t vm_gid = 0;
};

// The machine side of one VM: its directory, its sshd on a loopback port, the keys its
// users may log in with, and the `docker` stand-in on its sessions' PATH.
//
// Layout of the directory:
//   sshd_config, ssh_host_ed25519_key(.pub), sshd.log
//   authorized_keys/<user>        keys from setup-sandbox ("tavro") and setup-root-access ("root")
//   bin/docker                    the stand-in
//   home/                         /home/tavro as the VM's sessions see it (private_home);
//                                 removed when the VM stops
//   docker-calls/<time>-<pid>/    one per call: args (NUL-separated), docker_host, cwd,
//                                 stdin_sha256 and stdin_bytes (docker login), exit_code
class VmMachine {
 public:
  static base::Result<std::unique_ptr<VmMachine>> Prepare(VmMachineConfig config);
  ~VmMachine();
  VmMachine(const VmMachine&) = delete;
  VmMachine& operator=(const VmMachine&) = delete;

  // Makes the host key and the configuration and starts sshd; returns once it listens.
  base::Result<void> StartSshd(ChildRegistry* registry);
  // Loopback port of the sshd, 0 while there is none.
  int SshPort() const;
  bool SshdRunning() const;

  // Adds a key (one line in authorized-keys form, not yet present) for "tavro" or "root".
  base::Result<void> AuthorizeKey(const std::string& user, const std::string& key_line);
  std::vector<std::string> AuthorizedKeys(const std::string& user) const;

  // Every recorded docker call, oldest first.
  Json DockerCalls() const;

  // Stops sshd with every process of the VM (its sessions, what they started) and
  // removes the VM's home.
  void Stop();
  // Stops and removes the directory.
  void Destroy();

  const std::string& Dir() const { return config_.dir; }

 private:
  explicit VmMachine(VmMachineConfig config) : config_(std::move(config)) {}
  std::string DockerScript() const;
  std::string SshdConfig(int port) const;
  std::string HomeDir() const;

  VmMachineConfig config_;
  mutable std::mutex mu_;
  std::unique_ptr<Child> sshd_;
  int ssh_port_ = 0;
  std::string mount_ns_;  // the sshd's mount namespace ("mnt:[...]") when it has its own
};

// True for one line that an authorized-keys file takes as a plain key: a known key type,
// base64 data, an optional comment, no options and no line breaks.
bool IsPlainPublicKeyLine(const std::string& key);

}  // namespace tavro::local_platform
