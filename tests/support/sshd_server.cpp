#include "support/sshd_server.hpp"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "sdk/utils/network.hpp"
#include "support/loopback_tcp.hpp"
#include "support/proc_state.hpp"

namespace tavro::testing {
namespace {

// Prefers the fixed system path, then a PATH lookup, and falls back to the bare name when neither
// finds it.
std::string SshdPath() {
  if (base::Exists("/usr/sbin/sshd")) return "/usr/sbin/sshd";
  return base::LookPath("sshd").value_or("sshd");
}

}  // namespace

// Uses the effective uid, the one sshd will see logging in; gives "" when that uid has no passwd
// entry.
std::string CurrentUserName() {
  const passwd* pw = ::getpwuid(::geteuid());
  return pw != nullptr ? pw->pw_name : "";
}

SshdServer::SshdServer(const std::string& authorized_key) {
  // -N "" leaves the host key without a passphrase so sshd can load it unattended; -f writes both
  // host_key and host_key.pub, the second read later by HostPublicKey.
  auto keygen = base::Run({.args = {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "test-host", "-f",
                                    dir_.Path("host_key")}});
  if (!keygen || !keygen->status.Success()) throw std::runtime_error("ssh-keygen for the host key failed");
  dir_.Write("authorized_keys", authorized_key + "\n", 0600);
  if (::geteuid() == 0) {
    // sshd started by root insists on its privilege separation directory.
    (void)base::MkdirAll("/run/sshd", 0755);
  }

  // The free port may be taken between the test and sshd's bind: try a few.
  for (int attempt = 0; attempt < 5 && !process_; ++attempt) {
    // A failed lookup still uses up one of the five attempts.
    auto port = sdk::FindFreePort();
    if (!port) continue;
    port_ = *port;
    const std::string config = dir_.Write(
        "sshd_config",
        "Port " + std::to_string(port_) + "\n" +
            "ListenAddress 127.0.0.1\n"
            "HostKey " + dir_.Path("host_key") + "\n" +
            "AuthorizedKeysFile " + dir_.Path("authorized_keys") + "\n" +
            "PidFile " + dir_.Path("sshd.pid") + "\n" +
            "AllowUsers " + CurrentUserName() + "\n" +
            // A root test run logs in as root, with the key only.
            "PermitRootLogin prohibit-password\n"
            "PubkeyAuthentication yes\n"
            "PasswordAuthentication no\n"
            "KbdInteractiveAuthentication no\n"
            // The temporary directories are not laid out the way StrictModes wants.
            "StrictModes no\n"
            "UsePAM no\n",
        0600);
    // -D keeps sshd in the foreground, so the started process is the server itself and can be
    // killed directly; -E sends its log to sshd.log, which the final error message includes.
    auto started = base::Process::Start({.args = {SshdPath(), "-D", "-f", config, "-E", dir_.Path("sshd.log")}});
    if (!started) throw std::runtime_error("cannot start sshd: " + started.error().Message());
    auto process = *started;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls every 50 ms for up to 20 s, and stops early once sshd has exited, for example after
    // losing the port, so the next attempt can start.
    while (std::chrono::steady_clock::now() < deadline && StateOf(process->Pid()) == ProcState::kAlive) {
      if (ConnectLoopback(port_).valid()) {
        process_ = process;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // An attempt that never connected is killed and reaped before the next port is tried, so no
    // stray sshd outlives the constructor.
    if (!process_) {
      (void)process->Kill();
      (void)process->Wait();
    }
  }
  if (!process_) throw std::runtime_error("sshd did not come up: " + Log());
}

SshdServer::~SshdServer() {
  (void)process_->Kill();
  (void)process_->Wait();
}

std::string SshdServer::HostPublicKey() const {
  return base::Trim(base::ReadFile(dir_.Path("host_key.pub")).value_or(""));
}

std::string SshdServer::Log() const { return base::ReadFile(dir_.Path("sshd.log")).value_or(""); }

}  // namespace tavro::testing
