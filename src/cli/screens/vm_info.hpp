#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "base/stop_signal.hpp"
#include "cli/app/origin.hpp"
#include "cli/components/list_items.hpp"
#include "cli/workflows/project_checks.hpp"
#include "sdk/client/client.hpp"
#include "sdk/models/records.hpp"
#include "tui/cmd.hpp"
#include "tui/msg.hpp"
#include "tui/widgets/list.hpp"
#include "tui/widgets/spinner.hpp"
#include "tui/widgets/viewport.hpp"

namespace tavro::cli {

// The ports of a tunnel opened from the VM screen.
struct proxytunnelMapping {
  int localPort = 0;
  int remotePort = 0;
  bool operator==(const proxytunnelMapping&) const = default;
};

// What the VM screen needs from the program around it.
struct VMInfoOptions {
  std::chrono::milliseconds heartbeatPeriod{30000};
  // How long Close VM waits for the platform to delete the VM.
  std::chrono::milliseconds deleteTimeout{10000};
  // Lines above the frame (a VM that could not be deleted, an unwritable error log).
  tui::LinePrinter printer;
  // Messages from the heartbeat task, which runs beside the event loop.
  tui::MsgSender sender;
  // The project the VM was launched from: its tavro-config.yml, working tree and
  // .sandbox.yaml. Empty: the working directory.
  std::string projectDir;
};

// The screen the user works in while a VM is up: the actions on the left, the VM's
// details and the latest status lines on the right; while work runs, only the status
// lines with a spinner. It keeps the VM alive with heartbeats, logs Docker on the VM
// into the registry when it opens, and shows the results of everything started from it
// (by itself, the advanced tools and the snapshot pipeline). It acts only on results of
// its own origin.
class VMInfoModel {
 public:
  static constexpr int kMaxWidth = 120;  // vmInfoMaxWidth
  // The panels' height while the window's height is not known.
  static constexpr int kPanelHeight = 24;
  // From this width on, the action list shows its descriptions beside the panel.
  static constexpr int kWideLayout = 110;
  static constexpr std::chrono::minutes kWorkerSetupTimeout{10};

  // A screen without a VM (before any was provisioned): it shows the empty panels and
  // starts nothing.
  VMInfoModel();
  VMInfoModel(std::shared_ptr<const sdk::TavroClient> client, sdk::Sandbox sandbox, std::string dataset,
              bool fromExistingSim, std::optional<std::string> artifactID, std::optional<std::string> version,
              VMInfoOptions options = {});

  // Provisioning is done and SSH was prepared: the root sets these once, right after
  // building the screen.
  void CompleteSetup(std::string sshURL, std::string sshHost, std::string sshConfigPath,
                     std::string sshPrivateKeyPath);

  // Starts the heartbeat (once per screen), the registry login while none succeeded, and
  // the Hub lookup. Run again on every return to the screen.
  tui::Cmd Init();
  tui::Cmd Update(const tui::Msg& msg);
  std::string View() const;

  // ---- For the root's tools (advanced menu, snapshots) ----
  // Work started for this screen stamps this on its result, or the screen ignores it.
  Origin GetOrigin() const { return origin_; }
  // Every status line goes through here, made terminal-safe (many carry what a server or
  // a program on the VM printed), and is on the panel at once.
  void AddStatus(std::string line);
  // Marks the screen busy and returns `work` with the spinner's tick.
  tui::Cmd RunBusy(tui::Cmd work);
  // The information panel's text from the fields as they are now.
  void RefreshPanel();
  // A resumed VM's branch from its record: the next snapshot still merges it.
  void SetLastPushedBranch(std::string branch) { lastPushedBranch_ = std::move(branch); }

  const std::shared_ptr<const sdk::TavroClient>& Client() const { return client_; }
  bool HasVM() const { return client_ != nullptr; }
  const sdk::Sandbox& Sandbox() const { return sandbox_; }
  const std::string& Dataset() const { return dataset_; }
  const std::optional<std::string>& ArtifactID() const { return artifactID_; }
  const std::optional<std::string>& Version() const { return version_; }
  bool FromExistingSim() const { return fromExistingSim_; }
  const std::optional<sdk::TavroConfig>& Config() const { return config_; }
  bool SetupComplete() const { return setupComplete_; }
  const std::string& SSHURL() const { return sshURL_; }
  const std::string& SSHHost() const { return sshHost_; }
  const std::string& SSHConfigPath() const { return sshConfigPath_; }
  const std::string& SSHPrivateKeyPath() const { return sshPrivateKeyPath_; }
  const std::string& LastPushedBranch() const { return lastPushedBranch_; }
  const std::string& HubRepoURL() const { return hubRepoURL_; }
  bool RootPasswordSetup() const { return rootPasswordSetup_; }
  bool ECRAuthenticated() const { return ecrAuthenticated_; }
  bool RunningCommand() const { return runningCommand_; }
  bool InfoPanelFocused() const { return infoPanelFocused_; }
  bool HeartbeatStopped() const { return heartbeatStopped_; }
  bool Closing() const { return closing_; }
  const std::string& ProjectDir() const { return options_.projectDir; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  // The folder the editor opens on the VM: the service's worktree once Start Service
  // has put it there, else the SSH user's home (empty: the editor's workflow decides).
  const std::string& EditorFolder() const { return serviceWorktree_; }
  const std::vector<std::string>& StatusMessages() const { return statusMessages_; }
  const std::vector<proxytunnelMapping>& ProxytunnelMappings() const { return proxytunnelMappings_; }
  const std::vector<std::shared_ptr<base::Process>>& ProxytunnelProcesses() const { return proxytunnelProcesses_; }
  const tui::List& ActionList() const { return actionList_; }
  const tui::Viewport& Panel() const { return viewport_; }

  // The information panel's text: the VM, its SSH access, open tunnels, the last pushed
  // Hub branch and the last ten status lines.
  std::string renderVMInfoMarkdown() const;

 private:
  // Heartbeats until Close VM: one task for the life of the screen.
  void startHeartbeat();
  tui::Cmd UpdateKey(const tui::KeyMsg& key, const tui::Msg& msg);
  tui::Cmd UpdateSpinner(const tui::Msg& msg);
  // The result messages of work started for this screen (vm_info_results.cpp); nullopt
  // for any other message.
  std::optional<tui::Cmd> UpdateResult(const tui::Msg& msg);
  struct Results;
  // The action chosen with enter (vm_actions.cpp).
  tui::Cmd handleAction(const vmAction& action);
  tui::Cmd StartServiceAction();
  tui::Cmd StartWorkerAction();
  tui::Cmd ConnectEditorAction();
  tui::Cmd SnapshotAction();
  tui::Cmd CloseAction();
  // Adds "   <line>" for every non-blank line of `text`.
  void AddIndentedLines(const std::string& text);
  // The top of every view: the shared header and the screen's title bar.
  std::string TopView() const;
  std::string HelpView() const;
  std::string BusyView() const;
  std::string ReadyView() const;
  // Sizes the action list and the panel to the room the window leaves them.
  void ApplyLayout();
  // Adds `line` and, when there is one, the step that says what to do about it.
  void AddWithStep(std::string line, const std::string& step);
  // A failed check of the project: its line and its step.
  void AddFailure(const ProjectCheckFailure& failure);

  std::shared_ptr<const sdk::TavroClient> client_;
  sdk::Sandbox sandbox_;
  std::string dataset_;
  std::optional<std::string> artifactID_;
  std::optional<std::string> version_;
  int width_ = kMaxWidth;
  int height_ = 0;  // 0 until the window's size is known
  tui::List actionList_;
  bool setupComplete_ = false;
  tui::Spinner spinner_;
  std::vector<std::string> statusMessages_;
  // Status lines the panel showed at its last refresh: when more came, the panel scrolls
  // to them, since they are what the user waits for.
  std::size_t statusLinesShown_ = 0;
  std::string sshURL_, sshHost_, sshConfigPath_, sshPrivateKeyPath_;
  tui::Viewport viewport_;
  std::shared_ptr<base::StopSignal> heartbeatStop_ = std::make_shared<base::StopSignal>();
  bool heartbeatStarted_ = false;
  bool heartbeatStopped_ = false;
  bool fromExistingSim_ = false;
  bool rootPasswordSetup_ = false;
  std::vector<std::shared_ptr<base::Process>> proxytunnelProcesses_;
  std::vector<proxytunnelMapping> proxytunnelMappings_;
  std::optional<sdk::TavroConfig> config_;
  std::string lastPushedBranch_;
  // The service Start Service was last started for, and its worktree on the VM once it ran.
  std::string startingService_;
  std::string serviceWorktree_;
  std::string hubRepoURL_;
  bool infoPanelFocused_ = false;
  bool runningCommand_ = false;
  bool ecrAuthenticated_ = false;
  bool closing_ = false;  // Close VM chosen: its command is under way
  Origin origin_ = NewOrigin();
  VMInfoOptions options_;
};

VMInfoModel NewVMInfoModel(std::shared_ptr<const sdk::TavroClient> client, sdk::Sandbox sandbox, std::string dataset,
                           bool fromExistingSim, std::optional<std::string> artifactID,
                           std::optional<std::string> version, VMInfoOptions options = {});

}  // namespace tavro::cli
