#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tavro::local_platform {

inline constexpr const char* kVmUser = "tavro";
inline constexpr const char* kVmHome = "/home/tavro";

// What this machine offers for VMs: an sshd per VM needs root (it logs users "tavro"
// and "root" in), the user "tavro" with the home /home/tavro, and a state directory
// that the unprivileged users can reach.
struct HostSupport {
  bool root = false;
  bool vm_ssh = false;                 // VMs get an sshd
  std::string sshd_path;
  // Each VM's sessions see a /home/tavro of their own (a mount namespace per VM sshd),
  // so no two VMs, and no VM and this machine, share a worktree.
  bool private_homes = false;
  uid_t vm_uid = 0;                    // of "tavro", when it exists
  gid_t vm_gid = 0;
  std::vector<std::string> problems;   // why VMs get no sshd, each a full sentence
  std::vector<std::string> warnings;   // what works only in part
  std::vector<std::string> changes;    // what was set up on this machine
  std::string state_unreachable;       // set when other users cannot reach the state directory
};

// Checks the machine and, when running as root, makes what is missing: the user
// "tavro" (home /home/tavro, no password, so key logins only) and sshd's
// privilege-separation directory. Nothing is changed for an existing user.
HostSupport PrepareHost(const std::string& state_dir);

// Empty when every directory from / down to `dir` can be entered by other users,
// else the sentence that says which one cannot and how to fix it.
std::string CheckReachableByOthers(const std::string& dir, const std::string& who);

}  // namespace tavro::local_platform
