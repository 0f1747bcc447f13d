/*
 * Fetches a registry password with the local `aws ecr get-login-password` and feeds it to `docker
 * login` on the VM through RunOnVM. Each step tells a run that could not be started apart from one
 * that exited non-zero. The token is the only data passed from the first step to the second, and
 * it travels on standard input.
 */
#include "cli/workflows/registry_login.hpp"

#include "base/process.hpp"
#include "base/strings.hpp"
#include "cli/utils/logger.hpp"
#include "cli/utils/step_deadlines.hpp"
#include "cli/workflows/remote_command.hpp"
#include "sdk/settings.hpp"

namespace tavro::cli {
namespace {

// The region passed to get-login-password.
constexpr const char* kRegion = "us-west-1";

// The process error for a run that started: its exit status as an error.
base::Error ExitError(const base::CommandResult& r) { return base::Error(r.status.Text()); }

}  // namespace

// Both values are shell-quoted because the VM's shell parses this text. DOCKER_HOST points docker
// at the unprivileged user's socket.
std::string RegistryLoginCommand(const std::string& registry) {
  return "DOCKER_HOST=" + base::ShellQuote(kVMDockerSocket) + " docker login --username AWS --password-stdin " +
         base::ShellQuote(registry);
}

base::Result<void> LoginRegistryOnVM(const std::string& ssh_config_path, const std::string& ssh_host) {
  LogDebug("Starting ECR authentication process");
  LogDebug("Step 1: Getting ECR login token from local AWS CLI");
  // Separate capture keeps stderr out of `output`, so only the token is trimmed and sent.
  auto token_run = base::Run({.args = {"aws", "ecr", "get-login-password", "--region", kRegion},
                              .capture = base::Capture::kSeparate,
                              .timeout = kTokenCommandDeadline});
  // The aws tool could not be run at all.
  if (!token_run) return base::FailWrapped(token_run.error(), "failed to get ECR login token: {}", token_run.error());
  // It ran but failed; its exit status becomes the cause.
  if (!token_run->status.Success()) {
    const base::Error cause = ExitError(*token_run);
    return base::FailWrapped(cause, "failed to get ECR login token: {}", cause);
  }
  // Trimming drops the trailing newline; a token that is blank after trimming is refused rather
  // than sent.
  const std::string token = base::Trim(token_run->output);
  if (token.empty()) return base::Failf("ECR login token is empty");
  LogDebug("Successfully got ECR login token (length: {})", token.size());

  LogDebug("Step 2: Logging into ECR on VM");
  // The newline ends the password line that `--password-stdin` reads.
  auto login = RunOnVM(ssh_config_path, ssh_host, RegistryLoginCommand(sdk::settings::RegistryHost()), token + "\n");
  if (!login) return base::FailWrapped(login.error(), "failed to login to ECR on VM: {}\nOutput: {}", login.error(), "");
  if (!login->status.Success()) {
    const base::Error cause = ExitError(*login);
    // The VM's combined output goes into the error, since docker explains its refusal there.
    return base::FailWrapped(cause, "failed to login to ECR on VM: {}\nOutput: {}", cause, login->output);
  }
  LogDebug("ECR authentication successful: {}", login->output);
  return {};
}

}  // namespace tavro::cli
