/*
 * Prepares what ssh needs to reach a VM: a sandbox number, its key pair, a proxy pass file and a
 * per-VM configuration holding one host block. SetupSSHConfig sets the order: ClaimSandboxNumber
 * reserves N by creating the key file exclusively, GenerateSSHKeyPair fills it, then
 * CreateTempSSHConfig checks every value, builds the ProxyCommand and renders the block before
 * writing the pass file and the configuration. The files carry N in their names, so on failure
 * SetupSSHConfig finds and removes them from the number alone.
 */
#include "cli/utils/ssh_setup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "cli/utils/logger.hpp"
#include "cli/utils/ssh_config.hpp"
#include "cli/utils/ssh_config_quote.hpp"
#include "cli/utils/ssh_keys.hpp"

namespace tavro::cli {
namespace {

// TempSSHConfigPath strips this to name the file: "sandbox-7" gives ssh_7.conf.
constexpr std::string_view kAliasPrefix = "sandbox-";
// ssh itself connects to port 22 of the VM; the proxy routes by this port.
constexpr int kVMSSHPort = 22;

// Lets unique_ptr close the directory stream on every return.
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

int getNextSandboxNumber() {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(TavroDir().c_str()));
  if (!dir) return 1;
  long long highest = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    // Only ssh_<N>.conf files count, not key files, so a claimed number whose configuration was
    // never written is passed over by ClaimSandboxNumber's exclusive create instead.
    if (!name.starts_with("ssh_") || !name.ends_with(".conf")) continue;
    name.remove_prefix(4);
    name.remove_suffix(5);
    long long n = 0;
    // Non-numeric names and N at or above INT_MAX are skipped, so highest + 1 still fits in an
    // int.
    if (!base::ParseInt(name, n) || n >= INT_MAX) continue;
    if (n > highest) highest = n;
  }
  return static_cast<int>(highest) + 1;
}

base::Result<int> ClaimSandboxNumber() {
  if (auto made = MakeTavroDir(); !made) {
    return base::FailWrapped(made.error(), "failed to create .tavro directory: {}", made.error());
  }
  for (int number = getNextSandboxNumber(); number < INT_MAX; ++number) {
    const std::string key = SandboxPrivateKeyPath(number);
    // O_EXCL makes the create fail with EEXIST when the file exists, so of two processes racing
    // for N only one succeeds and the other moves on to N+1.
    const int fd = ::open(key.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return number;
    }
    // Any error other than an existing file ends the search rather than skipping numbers.
    if (errno != EEXIST) return base::Fail(base::ErrnoError("failed to claim " + key, errno));
  }
  return base::Failf("no sandbox number left");
}

base::Result<std::string> BuildProxyCommand(std::string_view proxytunnelPath, const sdk::ProxyConfig& proxy,
                                            std::string_view passFilePath) {
  auto program = ProxyCommandWord("proxytunnel path", proxytunnelPath);
  if (!program) return base::Fail(program.error());
  auto address = ProxyCommandWord("proxy address", proxy.address);
  if (!address) return base::Fail(address.error());
  auto pass_file = ProxyCommandWord("proxy pass file path", passFilePath);
  if (!pass_file) return base::Fail(pass_file.error());
  std::string command = *program;
  if (proxy.secure) command += " -E";
  // %h:%p are left for ssh to expand to the host and port it connects to; the inserted words had
  // their '%' doubled so they are not expanded.
  command += fmt::format(" -p {} -F {} -d %h:%p", *address, *pass_file);
  for (const auto& arg : sdk::ProxyCertificateArgs(proxy, DebugLogObserver())) {
    auto word = ProxyCommandWord("proxy certificate option", arg);
    if (!word) return base::Fail(word.error());
    command += " " + *word;
  }
  return command;
}

base::Result<std::string> RenderSSHHostBlock(const SSHHostBlock& block) {
  if (auto ok = CheckConfigWord("host alias", block.host); !ok) return base::Fail(ok.error());
  if (auto ok = CheckConfigWord("user name", block.user); !ok) return base::Fail(ok.error());
  if (block.port <= 0 || block.port > 65535) return base::Failf("invalid SSH port {}", block.port);
  // The proxy command comes already quoted from BuildProxyCommand, so only line breaks are checked
  // here.
  if (auto ok = CheckConfigLine("proxy command", block.proxy_command); !ok) return base::Fail(ok.error());
  auto identity = ConfigFileArgument("private key path", block.identity_file);
  if (!identity) return base::Fail(identity.error());
  auto known_hosts = ConfigFileArgument("known hosts path", block.known_hosts_file);
  if (!known_hosts) return base::Fail(known_hosts.error());
  // With HostName localhost, the ProxyCommand's %h:%p expands to localhost and this port.
  return fmt::format(
      "Host {}\n"
      "    HostName localhost\n"
      "    Port {}\n"
      "    User {}\n"
      "    IdentityFile {}\n"
      "    IdentitiesOnly yes\n"
      "    StrictHostKeyChecking accept-new\n"
      "    UserKnownHostsFile {}\n"
      "    ConnectTimeout 10\n"
      "    ProxyCommand {}\n"
      "    ServerAliveInterval 30\n"
      "    ServerAliveCountMax 3\n"
      "    TCPKeepAlive yes\n",
      block.host, block.port, block.user, *identity, *known_hosts, block.proxy_command);
}

std::string TempSSHConfigPath(std::string_view hostname) {
  std::string_view rest = hostname;
  // An alias without the prefix is used whole: "box" gives ssh_box.conf.
  if (rest.starts_with(kAliasPrefix)) rest.remove_prefix(kAliasPrefix.size());
  return base::JoinPath(TavroDir(), fmt::format("ssh_{}.conf", rest));
}

base::Result<std::string> CreateTempSSHConfig(std::string_view baseURL, std::string_view hostname, int port,
                                              std::string_view jobGroupID, std::string_view username,
                                              std::string_view privateKeyPath) {
  auto proxytunnel = sdk::FindProxytunnelPath(sdk::TunnelRules::kLocal, DebugLogObserver());
  if (!proxytunnel) return base::FailWrapped(proxytunnel.error(), "SSH config setup failed: {}", proxytunnel.error());
  // The alias names the file too: it must be a plain word before it becomes a path.
  if (auto ok = CheckConfigWord("host alias", hostname); !ok) return base::Fail(ok.error());

  // The pass file holds the proxy login for port 22 of the VM, not for the local port.
  auto pass = sdk::ProxyPassFile(sdk::ProxyCredentials(jobGroupID, kVMSSHPort));
  if (!pass) return base::Fail(pass.error());
  const std::string key_path(privateKeyPath);
  // The pass file's path is made from the key's: a bad key path is reported as such.
  if (auto line = CheckConfigLine("private key path", key_path); !line) return base::Fail(line.error());
  // Example: ~/.tavro/ssh_7_key gives ~/.tavro/ssh_7.proxyauth.
  const std::string pass_path = ProxyAuthPathFor(key_path);
  auto proxy_command =
      BuildProxyCommand(*proxytunnel, sdk::ChooseProxy(baseURL, sdk::TunnelRules::kLocal), pass_path);
  if (!proxy_command) return base::Fail(proxy_command.error());
  auto block = RenderSSHHostBlock({std::string(hostname), port, std::string(username), key_path,
                                   KnownHostsPathFor(key_path), *proxy_command});
  if (!block) return base::Fail(block.error());

  // Every value is checked and rendered before any file is written, so a refused value leaves no
  // file behind.
  if (auto made = MakeTavroDir(); !made) {
    return base::FailWrapped(made.error(), "failed to create .tavro directory: {}", made.error());
  }
  // proxytunnel refuses a pass file that others can read; so do we.
  if (auto written = base::WritePrivateFileAtomic(pass_path, *pass); !written) {
    return base::FailWrapped(written.error(), "failed to write proxy pass file: {}", written.error());
  }
  const std::string path = TempSSHConfigPath(hostname);
  // The configuration is written last; its ssh_<N>.conf name is what getNextSandboxNumber counts.
  if (auto written = base::WritePrivateFileAtomic(path, *block); !written) {
    return base::FailWrapped(written.error(), "failed to write temp SSH config: {}", written.error());
  }
  return path;
}

base::Result<SSHSetup> SetupSSHConfig(std::string_view baseURL, int localPort, std::string_view jobPublicID,
                                      std::string_view username) {
  auto number = ClaimSandboxNumber();
  if (!number) return base::FailWrapped(number.error(), "failed to generate SSH key pair: {}", number.error());
  const std::string host = fmt::format("sandbox-{}", *number);
  const std::string key_path = SandboxPrivateKeyPath(*number);
  auto keys = GenerateSSHKeyPair(*number);
  if (!keys) {
    (void)CleanupSSHKeyPair(key_path);
    return base::FailWrapped(keys.error(), "failed to generate SSH key pair: {}", keys.error());
  }
  auto config = CreateTempSSHConfig(baseURL, host, localPort, jobPublicID, username, keys->private_key_path);
  if (!config) {
    (void)RemoveTempSSHConfig(TempSSHConfigPath(host));
    (void)CleanupSSHKeyPair(key_path);
    return base::FailWrapped(config.error(), "failed to create temp SSH config: {}", config.error());
  }
  return SSHSetup{*number, host, *config, keys->public_key, keys->private_key_path};
}

}  // namespace tavro::cli
