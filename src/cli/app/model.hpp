#pragma once

// The root of the interactive interface. It holds one value per screen and the view
// state that says which is shown. It builds screens on the navigation and hand-over
// messages, starts the work the advanced menu and the snapshot and flow forms ask for,
// answers "q", "esc" and "ctrl+c" on some screens, and passes every other message
// (window sizes included) to the current screen only.
//
// The hand-overs to the screens past the menus live in launch_handovers.cpp,
// vm_screen_handovers.cpp, snapshot_handovers.cpp and advanced_actions.cpp.

#include <memory>
#include <optional>
#include <string>

#include "cli/app/messages.hpp"
#include "cli/app/view_state.hpp"
#include "cli/screens/advanced_menu.hpp"
#include "cli/screens/artifact_picker.hpp"
#include "cli/screens/config_screen.hpp"
#include "cli/screens/dataset_selector.hpp"
#include "cli/screens/db_entry.hpp"
#include "cli/screens/flow_entry.hpp"
#include "cli/screens/launch_menu.hpp"
#include "cli/screens/main_menu.hpp"
#include "cli/screens/proxytunnel_port.hpp"
#include "cli/screens/running_vms.hpp"
#include "cli/screens/sim_launch_options.hpp"
#include "cli/screens/sim_selector.hpp"
#include "cli/screens/tavro_config_screen.hpp"
#include "cli/screens/vm_config.hpp"
#include "cli/screens/vm_info.hpp"
#include "sdk/client/client.hpp"
#include "tui/model.hpp"

namespace tavro::cli {

// The flow form's defaults for a VM screen: the VM's URL, and the flows file of its
// dataset in the project configuration (a relative path joined to the project directory).
struct FlowDefaults {
  std::string url;
  std::string flowPath;
};
FlowDefaults FlowDefaultsFor(const VMInfoModel& vm);

class Model final : public tui::Model {
 public:
  // Builds the screens that live for the whole run around `config`, which holds the
  // client (so the client, and the `.env` it loads, come before the main menu's key check).
  explicit Model(ConfigModel config);

  // Reads the VM records, so the main menu can offer Running VMs.
  tui::Cmd Init() override;
  tui::Cmd Update(const tui::Msg& msg) override;
  std::string View() const override;

  ViewState CurrentView() const { return currentView_; }
  bool Quitting() const { return quitting_; }
  // The program's one API client.
  const std::shared_ptr<const sdk::TavroClient>& Client() const { return config_.Client(); }

  // Where work that must report while it runs prints its lines: above the frame of the
  // running program (tui::Program::Printer). Without one, such lines are dropped.
  void SetPrinter(tui::LinePrinter printer) { printer_ = std::move(printer); }
  const tui::LinePrinter& Printer() const { return printer_; }
  // How work that runs beside the event loop (the VM screen's heartbeat) reaches the
  // screens (tui::Program::Sender). Without one, such messages are dropped.
  void SetSender(tui::MsgSender sender) { sender_ = std::move(sender); }

  const MainMenuModel& MainMenu() const { return mainMenu_; }
  const ConfigModel& Config() const { return config_; }
  const LaunchModel& Launch() const { return launch_; }
  const VMConfigModel& VMConfig() const { return vmConfig_; }
  const TavroConfigModel& TavroConfig() const { return tavroConfig_; }
  const SimSelectorModel& SimSelector() const { return simSelector_; }
  const SimLaunchOptionsModel& SimLaunchOptions() const { return simLaunchOptions_; }
  const ArtifactIDModel& ArtifactID() const { return artifactID_; }
  const AdvancedMenuModel& AdvancedMenu() const { return advancedMenu_; }
  const ProxytunnelPortModel& ProxytunnelPort() const { return proxytunnelPort_; }
  const FlowEntryModel& FlowEntry() const { return flowEntry_; }
  const DatasetSelectorModel& DatasetSelector() const { return datasetSelector_; }
  const DBEntryModel& DBEntry() const { return dbEntry_; }
  const VMInfoModel& VMInfo() const { return vmInfo_; }
  const RunningVMsModel& RunningVMs() const { return runningVMs_; }

  // The VMs this run holds that may still be running: the one on the VM screen unless it
  // was closed, and one a launch made and did not delete. The exit lines name them with
  // the recorded ones.
  std::vector<VMRecord> VMsHeld() const;

 private:
  // Every message but the window's size, which Update also keeps.
  tui::Cmd Route(const tui::Msg& msg);
  // The root's own keys; nullopt lets the key go on to the current screen.
  std::optional<tui::Cmd> RootKey(const tui::KeyMsg& key);
  // "q" or "esc" on a screen the launch menu opened.
  std::optional<tui::Cmd> BackToLaunchMenu(const tui::KeyMsg& key);
  // What entering `view` through NavigateMsg starts.
  tui::Cmd EnterView(ViewState view);
  tui::Cmd UpdateCurrentScreen(const tui::Msg& msg);

  // The hand-overs to the screens past the menus, each consuming its messages.
  std::optional<tui::Cmd> HandOver(const tui::Msg& msg);
  // launch_handovers.cpp: the artifact picker and the VM configuration screen.
  std::optional<tui::Cmd> HandOverLaunches(const tui::Msg& msg);
  tui::Cmd EnterBlankVMConfig();
  tui::Cmd EnterSimSelector();
  // vm_screen_handovers.cpp: the VM screen (launched or resumed), its tunnel and flow forms.
  std::optional<tui::Cmd> HandOverVMScreen(const tui::Msg& msg);
  tui::Cmd ResumeVM(const VMRecord& record);
  // advanced_actions.cpp: the advanced tools started for the VM screen.
  tui::Cmd RunAdvancedAction(const std::string& action);
  tui::Cmd OpenTunnel(const openTunnelMsg& m);
  tui::Cmd RunFlow(const flowConfigEnteredMsg& m);
  // An opened tunnel goes to its VM screen, or is ended when that screen is gone.
  tui::Cmd TakeTunnel(const proxytunnelOpenedMsg& m);
  // snapshot_handovers.cpp: the dataset selector, the database settings form and the
  // commands of snapshots and checkpoints, acting on the VM screen.
  std::optional<tui::Cmd> HandOverSnapshots(const tui::Msg& msg);
  // The snapshot of the chosen dataset on the busy VM screen, with settings the user
  // entered or, without them, the ones the cleanup resolves itself.
  tui::Cmd StartSnapshot(const datasetSelectedMsg& selection, std::optional<DBConfig> entered);
  tui::Cmd StartCheckpoint();
  // What a VM screen built now gets: the settings' periods, the printer and the sender,
  // and the project it works on.
  VMInfoOptions VMInfoOptionsNow(std::string projectDir = "") const;

  ViewState currentView_ = ViewMainMenu;
  MainMenuModel mainMenu_;
  ConfigModel config_;
  LaunchModel launch_;
  VMConfigModel vmConfig_;
  TavroConfigModel tavroConfig_;
  SimSelectorModel simSelector_;
  SimLaunchOptionsModel simLaunchOptions_;
  ArtifactIDModel artifactID_;
  VMInfoModel vmInfo_;  // without a VM until the first is provisioned
  RunningVMsModel runningVMs_;
  ProxytunnelPortModel proxytunnelPort_ = NewProxytunnelPortModel("");
  DBEntryModel dbEntry_{""};
  DatasetSelectorModel datasetSelector_{"", {}};
  AdvancedMenuModel advancedMenu_;
  FlowEntryModel flowEntry_ = NewFlowEntryModel("", "");
  // The dataset chosen for a snapshot while the database settings form is open, and the
  // VM screen it was chosen on: the snapshot taken after entry is stored under it, with
  // its pushed branch merged first, as on the path where the settings were found.
  struct PendingSnapshot {
    datasetSelectedMsg selection;
    Origin origin = 0;
  };
  std::optional<PendingSnapshot> pendingSnapshot_;
  bool quitting_ = false;
  // The window's size as last reported, for the screen that comes into view next.
  std::optional<tui::WindowSizeMsg> window_;
  tui::LinePrinter printer_;
  tui::MsgSender sender_;
};

// The root as the program starts it: the client from the environment and `.env`.
base::Result<Model> newModel();

}  // namespace tavro::cli
