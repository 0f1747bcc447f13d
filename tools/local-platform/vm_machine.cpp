/*
 * Runs a local VM as a directory plus an sshd process. Prepare lays out the directory
 * (authorized_keys, bin with a docker script, docker-calls, and optionally a home). StartSshd
 * writes a config and starts sshd on a free loopback port, and Stop or Destroy end it. The docker
 * script records each call as a subdirectory of docker-calls, which DockerCalls reads back in time
 * order. With private_home, sshd runs in its own mount namespace with the home bound on kVmHome,
 * and Stop kills what is left in that namespace. The mutex guards the sshd child, its port, the
 * namespace name and the authorized_keys files.
 */
#include "local-platform/vm_machine.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"
#include "local-platform/host_support.hpp"
#include "local-platform/net_util.hpp"

namespace tavro::local_platform {
namespace {

// The key types AuthorizeKey accepts as the first field of a line.
constexpr std::string_view kKeyTypes[] = {
    "ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521",
    "sk-ssh-ed25519@openssh.com", "sk-ecdsa-sha2-nistp256@openssh.com",
};

std::string ReadTrimmed(const std::string& path) {
  auto text = base::ReadFile(path);
  return text ? base::Trim(*text) : std::string();
}

// The namespace is known by the text of this /proc link, such as "mnt:[<inode>]". The result is
// empty when the process is gone or the link cannot be read.
std::string MountNamespace(pid_t pid) {
  char buf[64];
  const std::string link = fmt::format("/proc/{}/ns/mnt", pid);
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// `args` run in a mount namespace of their own where `home` is mounted on /home/tavro:
// what the VM's sessions write there stays in the VM's directory, and the namespace,
// with the mount, goes when its last process ends.
std::vector<std::string> WithPrivateHome(const std::string& home, const std::vector<std::string>& args) {
  // sh -c gets home as $0 and kVmHome as $1. After the bind mount, shift drops $1 so "$@" is
  // exactly args, and exec runs it in place of the shell. If the mount fails, args never run.
  std::vector<std::string> wrapped = {"unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                                      "mount --bind \"$0\" \"$1\" && shift && exec \"$@\"", home, kVmHome};
  wrapped.insert(wrapped.end(), args.begin(), args.end());
  return wrapped;
}

// Kills every process in the mount namespace `ns` but `keeper`, whose life holds the
// namespace (and so its name) while the others are looked for.
void KillNamespace(const std::string& ns, pid_t keeper) {
  // Passes repeat until one finds no process, since new ones may appear between passes, but they
  // stop after three seconds even if some remain.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < until) {
    int found = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
      long long pid = 0;
      // Skips non-numeric /proc entries, the keeper and pid 1.
      if (!base::ParseInt(entry.path().filename().string(), pid) || pid == keeper || pid <= 1) continue;
      if (MountNamespace(static_cast<pid_t>(pid)) != ns) continue;
      ::kill(static_cast<pid_t>(pid), SIGKILL);
      ++found;
    }
    if (found == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

// Accepts a single line of at most 16384 bytes whose first field is a known key type and whose
// second is base64 text. A trailing comment is allowed and not checked, while lines that begin
// with options are refused.
bool IsPlainPublicKeyLine(const std::string& key) {
  if (key.find_first_of("\r\n") != std::string::npos || key.size() > 16384) return false;
  const auto fields = base::Fields(key);
  if (fields.size() < 2) return false;
  if (std::find(std::begin(kKeyTypes), std::end(kKeyTypes), fields[0]) == std::end(kKeyTypes)) return false;
  return std::all_of(fields[1].begin(), fields[1].end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=';
  });
}

// On any failure the half-made VM object is destroyed, which runs Stop.
base::Result<std::unique_ptr<VmMachine>> VmMachine::Prepare(VmMachineConfig config) {
  std::unique_ptr<VmMachine> vm(new VmMachine(std::move(config)));
  const auto& c = vm->config_;
  // The empty entry is the VM directory itself. The chmod after MkdirAll gives 0755 even when a
  // umask narrowed it or the directory already existed.
  for (const char* sub : {"", "authorized_keys", "bin", "docker-calls"}) {
    const std::string d = base::JoinPath(c.dir, sub);
    if (auto r = base::MkdirAll(d, 0755); !r) return base::Fail(r.error());
    ::chmod(d.c_str(), 0755);
  }
  // Only the directories the VM user must write to are handed over: docker-calls, where the script
  // records calls, and the home when it is private.
  std::vector<std::string> owned = {base::JoinPath(c.dir, "docker-calls")};
  if (c.private_home) {
    owned.push_back(vm->HomeDir());
    if (auto r = base::MkdirAll(vm->HomeDir(), 0755); !r) return base::Fail(r.error());
  }
  for (const auto& d : owned) {
    if (c.chown_to_vm_user && ::chown(d.c_str(), c.vm_uid, c.vm_gid) != 0) {
      return base::Fail(base::ErrnoError("chown " + d, errno));
    }
  }
  const std::string docker = base::JoinPath(c.dir, "bin/docker");
  // The script is rewritten on every Prepare, so it carries the current failure settings.
  if (auto r = base::WriteFile(docker, vm->DockerScript(), 0755); !r) return base::Fail(r.error());
  ::chmod(docker.c_str(), 0755);
  return vm;
}

// Destruction stops sshd and removes a private home but keeps the rest of the directory; Destroy
// removes all of it.
VmMachine::~VmMachine() { Stop(); }

std::string VmMachine::HomeDir() const { return base::JoinPath(config_.dir, "home"); }

// Values are baked into the script: calls is shell-quoted and each failure switch becomes 0 or 1.
std::string VmMachine::DockerScript() const {
  const std::string calls = base::JoinPath(config_.dir, "docker-calls");
  // Doubled braces are fmt escapes that come out single in the shell. Each call directory is named
  // by nanoseconds and pid, and if mkdir fails the script exits 125 without recording anything.
  // Appending x and stripping it again keeps trailing newlines that command substitution would
  // drop, so stdin_bytes matches what was sent.
  return fmt::format(R"sh(#!/bin/sh
# docker on a local platform VM: records each call for the platform's observers, then
# answers as Docker would, or fails where the VM was told to.
calls={calls}
fail_login={fail_login}
fail_compose={fail_compose}

call="$calls/$(date +%s%N)-$$"
mkdir "$call" || exit 125
printf '%s\0' "$@" >"$call/args"
if [ -n "${{DOCKER_HOST+set}}" ]; then printf '%s' "$DOCKER_HOST" >"$call/docker_host"; fi
printf '%s' "$PWD" >"$call/cwd"

is_login=0 is_compose=0 password_stdin=0
for arg in "$@"; do
  case "$arg" in
    login) is_login=1 ;;
    compose) is_compose=1 ;;
    --password-stdin) password_stdin=1 ;;
    # One call can be told to fail: a compose file named "...fail-docker-compose...".
    *fail-docker-compose*) fail_compose=1 ;;
  esac
done

if [ "$is_login" = 1 ] && [ "$password_stdin" = 1 ]; then
  # Only a digest and the length of the password are kept.
  input=$(cat; printf x)
  input=${{input%x}}
  printf '%s' "$input" | sha256sum | cut -c1-64 >"$call/stdin_sha256"
  printf '%s' "$input" | wc -c | tr -d ' ' >"$call/stdin_bytes"
fi

code=0
if [ "$is_login" = 1 ]; then
  if [ "$fail_login" = 1 ]; then
    echo "Error response from daemon: login refused (local platform: scripted failure fail-docker-login)" >&2
    code=1
  else
    echo "Login Succeeded"
  fi
elif [ "$is_compose" = 1 ]; then
  if [ "$fail_compose" = 1 ]; then
    echo "Error response from daemon: compose failed (local platform: scripted failure fail-docker-compose)" >&2
    code=1
  else
    echo " Container started (local platform stand-in: nothing runs)"
  fi
fi
printf '%s' "$code" >"$call/exit_code"
exit "$code"
)sh",
                     fmt::arg("calls", base::ShellQuote(calls)), fmt::arg("fail_login", config_.fail_docker_login ? 1 : 0),
                     fmt::arg("fail_compose", config_.fail_docker_compose ? 1 : 0));
}

// sshd reads each user's keys from authorized_keys/<user> in the VM directory. Only tavro and root
// may log in, root only with a key. PATH puts the VM's bin first, so its docker script is found
// before any other.
std::string VmMachine::SshdConfig(int port) const {
  const std::string& d = config_.dir;
  return fmt::format(
      "# sshd of local platform VM {id}\n"
      "ListenAddress 127.0.0.1:{port}\n"
      "HostKey {dir}/ssh_host_ed25519_key\n"
      "PidFile none\n"
      "AuthorizedKeysFile {dir}/authorized_keys/%u\n"
      "AllowUsers tavro root\n"
      "PermitRootLogin prohibit-password\n"
      "PubkeyAuthentication yes\n"
      "PasswordAuthentication no\n"
      "KbdInteractiveAuthentication no\n"
      // PAM's session modules (loginuid and friends) fail in containers; without PAM only
      // keys count, which is all a VM offers.
      "UsePAM no\n"
      // The keys live in the state directory, whose parents other users may write to.
      "StrictModes no\n"
      "PermitUserEnvironment no\n"
      "PrintMotd no\n"
      "PrintLastLog no\n"
      "X11Forwarding no\n"
      "AllowTcpForwarding yes\n"
      "AcceptEnv LANG LC_*\n"
      "Subsystem sftp internal-sftp\n"
      "SetEnv PATH={dir}/bin:/usr/local/bin:/usr/bin:/bin GIT_SSL_CAINFO={cert} TAVRO_LOCAL_VM={id}\n"
      "LogLevel VERBOSE\n",
      fmt::arg("id", config_.public_id), fmt::arg("port", port), fmt::arg("dir", d),
      fmt::arg("cert", config_.hub_cert_path));
}

// The host key is made once and kept, so clients see the same host key across restarts. Up to
// three ports are tried, and a retry happens only when the log shows the port was taken.
base::Result<void> VmMachine::StartSshd(ChildRegistry* registry) {
  if (config_.sshd_path.empty()) return base::Failf("this platform gives VMs no sshd");
  const std::string key = base::JoinPath(config_.dir, "ssh_host_ed25519_key");
  if (!base::Exists(key)) {
    base::Command keygen;
    keygen.args = {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "local-vm-" + config_.public_id, "-f", key};
    auto r = base::Run(keygen);
    if (!r) return base::FailWrapped(r.error(), "ssh-keygen: {}", r.error());
    if (!r->status.Success()) return base::Failf("ssh-keygen: {}: {}", r->status.Text(), base::Trim(r->output));
  }
  const std::string conf = base::JoinPath(config_.dir, "sshd_config");
  const std::string log = base::JoinPath(config_.dir, "sshd.log");
  // Returned if no attempt succeeds; each failed attempt replaces it with its own error.
  base::Error last("sshd did not start");
  // The port is free when chosen but another program may take it before sshd binds it.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto port = FreeLoopbackPort();
    if (!port) return base::Fail(port.error());
    if (auto r = base::WriteFile(conf, SshdConfig(*port), 0644); !r) return base::Fail(r.error());
    ChildSpec spec;
    spec.args = {config_.sshd_path, "-D", "-f", conf, "-E", log};
    if (config_.private_home) spec.args = WithPrivateHome(HomeDir(), spec.args);
    auto child = Child::Start(spec, registry);
    if (!child) return base::Fail(child.error());
    Child* raw = child->get();
    // Waits up to ten seconds for the port to listen; the callback lets the wait end early once
    // sshd has exited.
    auto up = WaitListening(*port, std::chrono::seconds(10), [raw] { return raw->Running(); });
    if (up) {
      std::lock_guard lock(mu_);
      sshd_ = std::move(*child);
      ssh_port_ = *port;
      // Listening, so past the mount: the namespace is its own.
      if (config_.private_home) mount_ns_ = MountNamespace(sshd_->Pid());
      return {};
    }
    (*child)->Stop(SIGTERM, std::chrono::milliseconds(500));
    std::string tail = ReadTrimmed(log);
    if (tail.size() > 400) tail = tail.substr(tail.size() - 400);
    last = base::Errorf("sshd did not start: {}{}", up.error().Message(), tail.empty() ? "" : "; its log: " + tail);
    // Any failure other than a taken port ends the attempts at once.
    if (tail.find("Address already in use") == std::string::npos) break;
  }
  return base::Fail(last);
}

// 0 when sshd was never started or has exited.
int VmMachine::SshPort() const {
  std::lock_guard lock(mu_);
  return sshd_ && sshd_->Running() ? ssh_port_ : 0;
}

bool VmMachine::SshdRunning() const {
  std::lock_guard lock(mu_);
  return sshd_ && sshd_->Running();
}

// Only tavro and root, matching AllowUsers in the sshd config. The key is stored trimmed and
// appended only when no existing line equals it, so adding the same key twice leaves one line.
base::Result<void> VmMachine::AuthorizeKey(const std::string& user, const std::string& key_line) {
  if (user != "tavro" && user != "root") return base::Failf("no such VM user: {}", user);
  if (!IsPlainPublicKeyLine(key_line)) return base::Failf("not a public key line");
  std::lock_guard lock(mu_);
  const std::string path = base::JoinPath(config_.dir, "authorized_keys/" + user);
  const std::string key = base::Trim(key_line);
  auto existing = base::ReadFile(path);
  if (existing) {
    for (const auto& line : base::Split(*existing, "\n")) {
      if (base::Trim(line) == key) return {};
    }
  }
  return base::AppendFile(path, key + "\n", 0644);
}

// A missing file gives no keys; blank lines are skipped and each key is trimmed.
std::vector<std::string> VmMachine::AuthorizedKeys(const std::string& user) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> keys;
  auto text = base::ReadFile(base::JoinPath(config_.dir, "authorized_keys/" + user));
  if (!text) return keys;
  for (const auto& line : base::Split(*text, "\n")) {
    if (!base::Trim(line).empty()) keys.push_back(base::Trim(line));
  }
  return keys;
}

// Each subdirectory of docker-calls becomes one object. A file missing from a call, such as
// exit_code while the call still runs, gives null or leaves the member out instead of causing an
// error.
Json VmMachine::DockerCalls() const {
  Json calls = Json::array();
  const std::string root = base::JoinPath(config_.dir, "docker-calls");
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
    if (entry.is_directory(ec)) names.push_back(entry.path().filename().string());
  }
  // "<nanoseconds>-<pid>": the same number of digits for centuries, so text order is time order.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const std::string d = base::JoinPath(root, name);
    Json call = Json::object();
    long long ns = 0;
    const auto dash = name.find('-');
    // The part before the first dash is the call's time in nanoseconds.
    if (base::ParseInt(name.substr(0, dash), ns)) call["time_ns"] = ns;
    Json args = Json::array();
    if (auto raw = base::ReadFile(base::JoinPath(d, "args"))) {
      // The file holds each argument followed by a NUL, so splitting on NUL rebuilds them. After
      // the final NUL nothing is left, which ends the loop; "a\0b\0" gives "a" and "b".
      std::string_view rest(*raw);
      while (!rest.empty()) {
        const auto nul = rest.find('\0');
        args.push_back(std::string(rest.substr(0, nul)));
        if (nul == std::string_view::npos) break;
        rest.remove_prefix(nul + 1);
      }
    }
    call["args"] = std::move(args);
    auto host = base::ReadFile(base::JoinPath(d, "docker_host"));
    // null marks DOCKER_HOST as unset, because the script writes this file only when the variable
    // is set, even to an empty value.
    call["docker_host"] = host ? Json(*host) : Json(nullptr);
    call["cwd"] = base::ReadFile(base::JoinPath(d, "cwd")).value_or("");
    const std::string digest = ReadTrimmed(base::JoinPath(d, "stdin_sha256"));
    if (!digest.empty()) {
      call["stdin_sha256"] = digest;
      long long bytes = 0;
      if (base::ParseInt(ReadTrimmed(base::JoinPath(d, "stdin_bytes")), bytes)) call["stdin_bytes"] = bytes;
    }
    long long code = -1;
    // null while the call has not finished or its file holds no number.
    call["exit_code"] = base::ParseInt(ReadTrimmed(base::JoinPath(d, "exit_code")), code) ? Json(code) : Json(nullptr);
    calls.push_back(std::move(call));
  }
  return calls;
}

// The child, port and namespace are taken out under the lock and used without it, so a second Stop
// finds no child to stop.
void VmMachine::Stop() {
  std::unique_ptr<Child> sshd;
  std::string ns;
  {
    std::lock_guard lock(mu_);
    sshd = std::move(sshd_);
    ssh_port_ = 0;
    ns.swap(mount_ns_);
  }
  // Connections outlive the listening sshd (each has a session of its own), and so would
  // what they started: the VM is gone only when its namespace is empty.
  if (sshd && sshd->Running() && !ns.empty() && ns != MountNamespace(::getpid())) KillNamespace(ns, sshd->Pid());
  if (sshd) sshd->Stop(SIGTERM, std::chrono::seconds(2));
  // The home is removed only after the namespace is empty and sshd has stopped, so nothing is
  // still writing into it.
  if (config_.private_home) (void)base::RemoveAll(HomeDir());
}

void VmMachine::Destroy() {
  // Stop comes first, so no VM process is left using the directory being removed.
  Stop();
  (void)base::RemoveAll(config_.dir);
}

}  // namespace tavro::local_platform
