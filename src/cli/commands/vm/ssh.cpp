// tavro vm ssh [VM] [-- COMMAND...]: ssh with the VM's own configuration, in place of tavro.

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/commands/vm/args.hpp"
#include "cli/commands/vm/target.hpp"
#include "cli/commands/vm/vm_cli.hpp"

namespace tavro::cli::vm {

int SSHCommand(const std::vector<std::string>& args) {
  auto parsed = ParseArgs(args, {});
  if (!parsed) return UsageError("ssh", parsed.error().Message());
  if (parsed->positionals.size() > 1) return UsageError("ssh", "name one VM; the command goes after --");
  std::optional<std::string> name;
  if (!parsed->positionals.empty()) name = parsed->positionals[0];
  auto target = PrepareTarget(name);
  if (!target) return ReportFor("ssh", target.error());
  const VMRecord& vm = target->record;
  if (vm.SSHHost.empty() || vm.SSHConfigPath.empty()) {
    return Report(Failure{kExitFailed, fmt::format("VM {} never finished its setup and has no SSH access; "
                                                   "`tavro vm close {}` deletes it",
                                                   vm.PublicID, vm.PublicID)});
  }
  // The host after "--", so that nothing of it is read as an option; what follows is the
  // command, as ssh takes it.
  std::vector<std::string> argv = {"ssh", "-F", vm.SSHConfigPath, "--", vm.SSHHost};
  argv.insert(argv.end(), parsed->rest.begin(), parsed->rest.end());
  std::vector<char*> c_argv;
  for (auto& a : argv) c_argv.push_back(a.data());
  c_argv.push_back(nullptr);
  std::fflush(nullptr);
  ::execvp("ssh", c_argv.data());
  return Report(Failure{kExitFailed, fmt::format("could not start ssh: {}", std::strerror(errno))});
}

}  // namespace tavro::cli::vm
