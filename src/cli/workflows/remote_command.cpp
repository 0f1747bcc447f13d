#include "cli/workflows/remote_command.hpp"

#include <cstdint>
#include <thread>

#include <fmt/format.h>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "cli/utils/logger.hpp"
#include "cli/utils/ssh_config_quote.hpp"
#include "cli/utils/tavro_dir.hpp"

namespace tavro::cli {
namespace {

// Long enough for a sequence of Start Services and their edits in between; a master with
// nothing to do ends after it.
constexpr const char* kControlPersist = "300";
// sun_path holds 108 bytes with the NUL, and a starting master binds a temporary name of
// 17 more characters (".XXXXXXXXXXXXXXXX") before it renames it into place.
constexpr std::size_t kMaxControlPath = 107 - 17;
constexpr std::chrono::milliseconds kEndMasterDeadline = std::chrono::seconds(10);
constexpr std::chrono::milliseconds kSocketGoneDeadline = std::chrono::seconds(2);

// FNV-1a: stable across builds, so a later tavro finds the master an earlier one started.
std::uint64_t Fnv1a(std::string_view data) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : data) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// The -o options that put ssh on the shared connection, or none.
std::vector<std::string> MasterOptions(const std::string& ssh_config_path, const std::string& ssh_host,
                                       bool start_master) {
  const auto path = SSHControlPath(ssh_config_path, ssh_host);
  if (!path) return {};
  auto quoted = ConfigFileArgument("control path", *path);
  if (!quoted) return {};
  std::vector<std::string> options = {"-o", "ControlPath=" + *quoted};
  if (start_master) {
    options.insert(options.end(),
                   {"-o", "ControlMaster=auto", "-o", std::string("ControlPersist=") + kControlPersist});
  }
  return options;
}

}  // namespace

std::optional<std::string> SSHControlPath(const std::string& ssh_config_path, const std::string& ssh_host) {
  if (!base::RequireHome()) return std::nullopt;
  std::string key = ssh_config_path;
  key += '\n';
  key += ssh_host;
  std::string path = base::JoinPath(TavroDir(), fmt::format("cm-{:016x}", Fnv1a(key)));
  if (path.size() > kMaxControlPath) {
    LogDebug("No shared SSH connection: the socket path {} would be too long", path);
    return std::nullopt;
  }
  return path;
}

base::Result<base::CommandResult> RunOnVM(const std::string& ssh_config_path, const std::string& ssh_host,
                                          const std::string& command, std::optional<std::string> input,
                                          std::chrono::milliseconds deadline) {
  // The master's socket lives in ~/.tavro, which must be private before it is made.
  (void)MakeTavroDir();
  // BatchMode on our own command line only: the user's configuration stays theirs.
  // "--" ends ssh's options, so a host alias can never be read as one.
  std::vector<std::string> args = {"ssh", "-o", "BatchMode=yes"};
  for (auto& option : MasterOptions(ssh_config_path, ssh_host, /*start_master=*/true)) {
    args.push_back(std::move(option));
  }
  args.insert(args.end(), {"-F", ssh_config_path, "--", ssh_host, command});
  return base::Run({.args = std::move(args), .input = std::move(input), .timeout = deadline});
}

base::Result<void> EndSSHMaster(const std::string& ssh_config_path, const std::string& ssh_host) {
  auto options = MasterOptions(ssh_config_path, ssh_host, /*start_master=*/false);
  if (options.empty()) return {};
  const auto path = SSHControlPath(ssh_config_path, ssh_host);
  // No socket, no master: ssh would only say so at length.
  if (!path || !base::Exists(*path)) return {};
  std::vector<std::string> args = {"ssh", "-o", "BatchMode=yes"};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"-F", ssh_config_path, "-O", "exit", "--", ssh_host});
  auto ended = base::Run({.args = std::move(args), .timeout = kEndMasterDeadline});
  if (ended && ended->status.Success()) {
    // The master removes its socket on its way out, a moment after it answered.
    const auto until = std::chrono::steady_clock::now() + kSocketGoneDeadline;
    while (base::Exists(*path) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // A master that died left its socket behind (ssh would replace it on the next
  // connection); it goes now, so that closing the VM leaves nothing in ~/.tavro.
  (void)base::RemoveFile(*path);
  if (ended && ended->status.Success()) return {};
  if (!ended) return base::Fail(ended.error());
  return base::Failf("ssh -O exit: {}: {}", ended->status.Text(), base::Trim(ended->output));
}

}  // namespace tavro::cli
