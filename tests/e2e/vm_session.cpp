/*
 * Builds a test session around a local platform and one of its VMs. Start first makes the home,
 * tmp, bin and calls folders in a temporary root and writes the recording wrappers into bin. It
 * then starts the platform, replaces the process environment, creates the logger and client, and
 * adds the first VM. The platform must start before the environment changes because it keeps the
 * environment it started with. Calls reads back what the wrappers wrote, and OnVM reaches the VM
 * through the SSH configuration that AddVm produced.
 */
#include "e2e/vm_session.hpp"

#include "e2e/screen_test_support.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "cli/utils/logger.hpp"
#include "sdk/models/codec.hpp"

namespace tavro::testing {

std::string VmSession::Unavailable() { return VMTestsUnavailable({"proxytunnel", "ssh", "git"}); }

base::Result<std::unique_ptr<VmSession>> VmSession::Start(VmSessionOptions options) {
  std::unique_ptr<VmSession> s(new VmSession());
  s->home_ = s->root_.Path("home");
  s->tmp_ = s->root_.Path("tmp");
  s->bin_ = s->root_.Path("bin");
  s->calls_ = s->root_.Path("calls");
  for (const auto& dir : {s->home_, s->tmp_, s->bin_, s->calls_}) {
    if (auto made = base::MkdirAll(dir, 0755); !made) return base::Fail(made.error());
  }
  for (const auto& program : options.wrapped) {
    auto real = base::LookPath(program);
    if (!real) return base::Fail(real.error());
    // Each wrapper writes its program name and arguments, each ending in a NUL, to a calls file
    // named by nanosecond time and shell pid, then execs the real program. LookPath runs before
    // PATH is replaced, so it finds the real program and not the wrapper.
    s->root_.Write("bin/" + program,
                   fmt::format("#!/bin/sh\n"
                               "printf '%s\\0' {name} \"$@\" >{calls}/$(date +%s%N)-$$\n"
                               "exec {real} \"$@\"\n",
                               fmt::arg("name", program), fmt::arg("calls", base::ShellQuote(s->calls_)),
                               fmt::arg("real", base::ShellQuote(*real))),
                   0755);
  }

  auto platform = LocalPlatform::Start(options.platform);
  if (!platform) return base::Fail(platform.error());
  s->platform_ = std::move(*platform);

  // Only now is the environment ours: the platform keeps the one it started with.
  auto set = [&](const std::string& name, std::optional<std::string> value) {
    // Each ScopedEnv is kept in env_, so every setting lasts as long as the session.
    s->env_.push_back(std::make_unique<ScopedEnv>(name, std::move(value)));
  };
  for (const auto& [name, value] : s->platform_->Env()) set(name, value);
  set("HOME", s->home_);
  set("XDG_CACHE_HOME", std::nullopt);  // the kept Hub clones go below HOME too
  set("TMPDIR", s->tmp_);
  set("PATH", s->bin_ + ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
  set("GIT_CONFIG_NOSYSTEM", "1");
  for (const char* name : {"EMAIL", "GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME",
                           "GIT_COMMITTER_EMAIL", "TAVRO_ECR_REGISTRY"}) {
    set(name, std::nullopt);
  }
  // These come after the environment is set, so they read the session's HOME and the platform's
  // variables.
  if (auto logger = cli::InitLogger(); !logger) return base::Fail(logger.error());
  auto client = sdk::NewClientFromEnvironment();
  if (!client) return base::Fail(client.error());
  s->client_ = *client;

  auto vm = s->AddVm(options.alias, options.dataset_config, options.service);
  if (!vm) return base::Fail(vm.error());
  s->public_id_ = vm->public_id;
  s->job_group_id_ = vm->job_group_id;
  s->ssh_ = vm->ssh;
  return s;
}

base::Result<VmSession::OtherVm> VmSession::AddVm(const std::string& alias, const nlohmann::json& dataset_config,
                                                  const std::string& service) {
  // A null configuration falls back to the platform's default dataset configuration.
  const nlohmann::json config = dataset_config.is_null() ? LocalPlatform::DatasetConfig() : dataset_config;
  auto vm = platform_->CreateVm(alias, "base", config, service);
  if (!vm) return base::Fail(vm.error());
  auto setup = cli::SetupSSHConfig(platform_->ApiURL(), 2222, vm->public_id, "tavro");
  if (!setup) return base::Fail(setup.error());
  auto dataset = sdk::DecodeJSONValue<sdk::SimConfigDataset>(config);
  if (!dataset) return base::Fail(dataset.error());
  auto ready = client_->Sandbox.SetupSandbox({}, vm->public_id, *dataset, "base", setup->public_key);
  if (!ready) return base::Fail(ready.error());
  return OtherVm{vm->public_id, vm->job_group_id, *setup};
}

VmSession::~VmSession() = default;

base::CommandResult VmSession::OnVM(const std::string& command) const {
  auto r = base::Run({.args = {"ssh", "-F", ssh_.config_path, ssh_.host, command}, .capture = base::Capture::kSeparate});
  // When ssh cannot be started, the result has a default status and the error message in
  // error_output, so callers check a single type.
  if (!r) return {.status = {}, .output = "", .error_output = r.error().Message()};
  return *r;
}

nlohmann::json VmSession::DockerCalls() const { return platform_->Local("vms/" + public_id_)["docker_calls"]; }

std::vector<std::vector<std::string>> VmSession::Calls() const {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(calls_)) names.push_back(e.path().string());
  // File names begin with the timestamp, so a lexical sort gives time order while timestamps keep
  // the same digit count: "100-7" comes before "200-3".
  std::sort(names.begin(), names.end());
  std::vector<std::vector<std::string>> calls;
  for (const auto& name : names) {
    auto text = base::ReadFile(name);
    // Redirection creates the file before printf writes, so a file may still be empty while its
    // call is starting.
    if (!text || text->empty()) continue;
    auto args = base::Split(*text, std::string(1, '\0'));
    // "git\0status\0" splits into {"git","status",""}, and only the trailing empty piece is
    // dropped.
    args.pop_back();  // after the last NUL
    calls.push_back(std::move(args));
  }
  return calls;
}

std::string VmSession::DebugLog() const {
  // A missing log reads as an empty string.
  return base::ReadFile(base::JoinPath(home_, ".tavro/debug.log")).value_or("");
}

std::map<std::string, std::string> FileTree(const std::string& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // .git is skipped without descending into it; the other folders are walked in full.
    if (it->is_directory() && it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) {
      // Keys are relative to root, so root/a/b.txt becomes "a/b.txt"; a file that cannot be read
      // maps to "<unreadable>".
      out[fs::relative(it->path(), root).string()] = base::ReadFile(it->path().string()).value_or("<unreadable>");
    }
  }
  return out;
}

}  // namespace tavro::testing
