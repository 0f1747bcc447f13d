#include "cli/screens/vm_info.hpp"

#include <algorithm>

#include "base/strings.hpp"
#include "cli/app/messages.hpp"
#include "cli/components/palette.hpp"
#include "cli/components/status_lines.hpp"
#include "cli/project/tavro_config.hpp"
#include "cli/screens/vm_commands.hpp"
#include "cli/utils/logger.hpp"
#include "cli/workflows/vm_heartbeat.hpp"

namespace tavro::cli {
namespace {

tui::List NewActionList() {
  auto item = [](const char* title, const char* description) { return std::make_shared<vmAction>(title, description); };
  tui::List list(
      {
          item("Start Service", "Start the service defined in tavro-config.yml"),
          item("Start Tavro Worker", "Start the Tavro worker process"),
          item("Connect to Cursor/VSCode", "Open Cursor/VSCode editor connected to VM via SSH"),
          item("Snapshot VM", "Create snapshot of current VM state"),
          item("Advanced", "Advanced VM management options"),
          item("Close VM", "Shutdown and cleanup VM"),
      },
      tui::NewDefaultDelegate());
  list.SetTitle("Actions");
  list.SetShowStatusBar(false);
  list.SetFilteringEnabled(false);
  list.SetShowHelp(false);
  list.SetShowPagination(false);
  return list;
}

}  // namespace

VMInfoModel::VMInfoModel() : actionList_(NewActionList()), spinner_(NewStatusSpinner()) { ApplyLayout(); }

VMInfoModel::VMInfoModel(std::shared_ptr<const sdk::TavroClient> client, sdk::Sandbox sandbox, std::string dataset,
                         bool fromExistingSim, std::optional<std::string> artifactID,
                         std::optional<std::string> version, VMInfoOptions options)
    : client_(std::move(client)),
      sandbox_(std::move(sandbox)),
      dataset_(std::move(dataset)),
      artifactID_(std::move(artifactID)),
      version_(std::move(version)),
      actionList_(NewActionList()),
      spinner_(NewStatusSpinner()),
      fromExistingSim_(fromExistingSim),
      options_(std::move(options)) {
  // The panel draws what the platform sent: made terminal-safe as it enters, so no field
  // can move the cursor, clear the screen or retitle the window. Real values pass as
  // they are.
  sandbox_.PublicId = base::TerminalSafe(sandbox_.PublicId);
  sandbox_.Url = base::TerminalSafe(sandbox_.Url);
  dataset_ = base::TerminalSafe(dataset_);
  if (artifactID_) artifactID_ = base::TerminalSafe(*artifactID_);
  if (version_) version_ = base::TerminalSafe(*version_);
  if (auto config = LoadTavroConfig(options_.projectDir)) config_ = std::move(*config);
  ApplyLayout();
}

VMInfoModel NewVMInfoModel(std::shared_ptr<const sdk::TavroClient> client, sdk::Sandbox sandbox, std::string dataset,
                           bool fromExistingSim, std::optional<std::string> artifactID,
                           std::optional<std::string> version, VMInfoOptions options) {
  return VMInfoModel(std::move(client), std::move(sandbox), std::move(dataset), fromExistingSim,
                     std::move(artifactID), std::move(version), std::move(options));
}

void VMInfoModel::CompleteSetup(std::string sshURL, std::string sshHost, std::string sshConfigPath,
                                std::string sshPrivateKeyPath) {
  setupComplete_ = true;
  sshURL_ = base::TerminalSafe(sshURL);  // "root@<VM id>"
  sshHost_ = std::move(sshHost);
  sshConfigPath_ = std::move(sshConfigPath);
  sshPrivateKeyPath_ = std::move(sshPrivateKeyPath);
}

tui::Cmd VMInfoModel::Init() {
  if (!HasVM() || closing_) return {};
  startHeartbeat();
  tui::Cmd login;
  if (setupComplete_ && !ecrAuthenticated_ && !sshHost_.empty() && !sshConfigPath_.empty()) {
    login = tui::Emit(triggerECRAuthMsg{origin_});
  }
  tui::Cmd lookup;
  if (config_ && !config_->Service.empty()) lookup = fetchHubRepoURL(client_, config_->Service, origin_);
  return tui::Batch(std::move(login), std::move(lookup));
}

void VMInfoModel::startHeartbeat() {
  // A return to the screen keeps the task it has: one heartbeat per period is enough.
  if (heartbeatStarted_ || heartbeatStopped_) return;
  heartbeatStarted_ = true;
  HeartbeatLoop loop;
  loop.period = options_.heartbeatPeriod;
  loop.send = [client = client_, jobGroup = sandbox_.JobGroupId](const base::Context& ctx) {
    auto sent = client->Sandbox.SendHeartbeat(ctx, jobGroup);
    if (!sent && !ctx.Done()) LogDebug("Heartbeat failed for {}: {}", jobGroup, sent.error());
    return sent;
  };
  if (options_.sender) {
    loop.report = [sender = options_.sender, origin = origin_](const HeartbeatHealth& health) {
      sender(heartbeatHealthMsg{health.failing, health.error, origin});
    };
  }
  StartHeartbeatTask(std::move(loop), heartbeatStop_);
}

tui::Cmd VMInfoModel::RunBusy(tui::Cmd work) {
  runningCommand_ = true;
  return tui::Batch(spinner_.Tick(), std::move(work));
}

void VMInfoModel::AddStatus(std::string line) {
  statusMessages_.push_back(base::TerminalSafe(line));
  // On the panel at once: a result that arrives with no key pressed is drawn by the next
  // frame.
  RefreshPanel();
}

void VMInfoModel::RefreshPanel() {
  viewport_.SetContent(renderVMInfoMarkdown());
  if (statusMessages_.size() != statusLinesShown_) {
    statusLinesShown_ = statusMessages_.size();
    viewport_.GotoBottom();
  }
}

tui::Cmd VMInfoModel::Update(const tui::Msg& msg) {
  if (auto handled = UpdateResult(msg)) return *handled;
  if (const auto* key = msg.As<tui::KeyMsg>()) return UpdateKey(*key, msg);
  if (msg.Is<tui::SpinnerTickMsg>()) return UpdateSpinner(msg);
  if (const auto* size = msg.As<tui::WindowSizeMsg>()) {
    width_ = std::min(size->width, kMaxWidth);
    height_ = size->height;
    ApplyLayout();
    // The panel's text is wrapped to its width.
    RefreshPanel();
    return {};
  }
  if (runningCommand_) return {};
  return infoPanelFocused_ ? viewport_.Update(msg) : actionList_.Update(msg);
}

tui::Cmd VMInfoModel::UpdateSpinner(const tui::Msg& msg) {
  auto next = spinner_.Update(msg);
  // Idle, the spinner is not drawn: let its chain end (RunBusy starts a new one).
  return runningCommand_ ? next : tui::Cmd{};
}

tui::Cmd VMInfoModel::UpdateKey(const tui::KeyMsg& key, const tui::Msg& msg) {
  if (!key.paste) {
    if (key.text == "ctrl+c") return tui::Quit();
    if (key.text == "i") {
      infoPanelFocused_ = !infoPanelFocused_;
      if (infoPanelFocused_) RefreshPanel();
      return {};
    }
    if (key.text == "enter") {
      if (runningCommand_ || closing_) return {};
      if (auto action = actionList_.SelectedAs<vmAction>()) return handleAction(*action);
      return actionList_.Update(msg);
    }
  }
  if (runningCommand_) return {};
  if (infoPanelFocused_) return viewport_.Update(msg);
  if (!key.paste && (key.text == "q" || key.text == "esc")) {
    // The list's own quit keys would leave the VM running with nothing to reach it by:
    // Close VM and ctrl+c are the ways out. Without a VM there is nothing to keep.
    return HasVM() ? tui::Cmd{} : tui::Emit(NavigateMsg{ViewMainMenu});
  }
  return actionList_.Update(msg);
}

}  // namespace tavro::cli
