#include "cli/app/model.hpp"

#include "base/strings.hpp"
#include "cli/app/messages.hpp"
#include "cli/screens/running_vms_commands.hpp"
#include "sdk/settings.hpp"

namespace tavro::cli {

Model::Model(ConfigModel config)
    : mainMenu_(NewMainMenuModel()),
      config_(std::move(config)),
      launch_(NewLaunchModel(config_.Client())),
      vmConfig_(NewVMConfigModel(config_.Client())),
      tavroConfig_(NewTavroConfigModel(config_.Client())),
      simSelector_(NewSimSelectorModel(config_.Client())),
      simLaunchOptions_(config_.Client(), std::nullopt),
      artifactID_(NewArtifactIDModel(config_.Client(), std::nullopt)) {}

base::Result<Model> newModel() {
  auto config = NewConfigModel();
  if (!config) return base::Fail(config.error());
  return Model(std::move(*config));
}

VMInfoOptions Model::VMInfoOptionsNow(std::string projectDir) const {
  return VMInfoOptions{.heartbeatPeriod = sdk::settings::HeartbeatPeriod(),
                       .deleteTimeout = sdk::settings::VMDeleteTimeout(),
                       .printer = printer_,
                       .sender = sender_,
                       .projectDir = std::move(projectDir)};
}

tui::Cmd Model::Init() { return loadVMRecords(); }

std::vector<VMRecord> Model::VMsHeld() const {
  std::vector<VMRecord> held;
  if (auto launched = vmConfig_.LaunchedVM()) held.push_back(*launched);
  if (vmInfo_.HasVM() && !vmInfo_.Closing()) {
    VMRecord shown;
    shown.PublicID = vmInfo_.Sandbox().PublicId;
    held.push_back(std::move(shown));
  }
  return held;
}

std::optional<tui::Cmd> Model::HandOver(const tui::Msg& msg) {
  if (auto cmd = HandOverSnapshots(msg)) return cmd;
  if (auto cmd = HandOverVMScreen(msg)) return cmd;
  return HandOverLaunches(msg);
}

tui::Cmd Model::Update(const tui::Msg& msg) {
  const auto* size = msg.As<tui::WindowSizeMsg>();
  if (size != nullptr) window_ = *size;
  const ViewState before = currentView_;
  tui::Cmd cmd = Route(msg);
  // A screen learns the window's size only while it is shown: one that comes into view
  // (built now or kept from before) gets the size the window has now, not the one it
  // was built with or last saw.
  if (currentView_ != before && window_ && size == nullptr) cmd = tui::Batch(std::move(cmd), UpdateCurrentScreen(*window_));
  return cmd;
}

tui::Cmd Model::Route(const tui::Msg& msg) {
  if (auto cmd = HandOver(msg)) return *cmd;
  // The VM screen's heartbeat reports whichever screen is shown: it is that screen's news.
  if (msg.Is<heartbeatHealthMsg>()) return vmInfo_.Update(msg);
  // The menu counts the records, the list shows them: both hear of every read.
  if (msg.Is<vmRecordsLoadedMsg>()) return tui::Batch(mainMenu_.Update(msg), runningVMs_.Update(msg));
  if (const auto* m = msg.As<proxytunnelOpenedMsg>()) return TakeTunnel(*m);

  if (const auto* m = msg.As<navigateToSimLaunchOptionsMsg>()) {
    simLaunchOptions_ = NewSimLaunchOptionsModel(Client(), m->simulator);
    currentView_ = ViewSimLaunchOptions;
    return {};
  }
  if (const auto* m = msg.As<NavigateMsg>()) {
    currentView_ = m->view;
    tui::Cmd entered = EnterView(m->view);
    if (m->printAbove.empty()) return entered;
    return tui::Batch(std::move(entered), tui::Println(base::Join(m->printAbove, "\n")));
  }
  if (const auto* m = msg.As<executeAdvancedActionMsg>()) {
    currentView_ = ViewVMInfo;
    return RunAdvancedAction(m->action);
  }
  if (const auto* key = msg.As<tui::KeyMsg>()) {
    if (auto cmd = RootKey(*key)) return *cmd;
  }
  return UpdateCurrentScreen(msg);
}

std::optional<tui::Cmd> Model::RootKey(const tui::KeyMsg& key) {
  // Pasted text is typed into a field, never taken as a command.
  if (key.paste) return std::nullopt;
  const bool back = key.text == "q" || key.text == "esc";
  switch (currentView_) {
    case ViewConfig:
    case ViewLaunchEnvironment:
      if (back) {
        currentView_ = ViewMainMenu;
        return loadVMRecords();
      }
      break;
    case ViewVMConfig:
    case ViewTavroConfig:
    case ViewArtifactID:
      if (back) return BackToLaunchMenu(key);
      break;
    case ViewMainMenu:
      if (key.text == "ctrl+c") {
        quitting_ = true;
        return tui::Quit();
      }
      break;
    default:
      break;
  }
  return std::nullopt;
}

std::optional<tui::Cmd> Model::BackToLaunchMenu(const tui::KeyMsg& key) {
  if (currentView_ == ViewVMConfig) {
    // Leaving while a VM is created or set up would leave it running with nothing that
    // holds it alive or deletes it.
    if (vmConfig_.Busy()) return tui::Cmd{};
    if (key.text == "q" && vmConfig_.TypingText()) return std::nullopt;
  }
  // A filter being typed takes "q" as a letter; "esc" still leaves.
  if (currentView_ == ViewArtifactID && key.text == "q" && artifactID_.Filtering()) return std::nullopt;
  // Whatever the screen left started keeps running; a result that arrives while another
  // screen is shown is dropped there.
  currentView_ = ViewLaunchEnvironment;
  return tui::Cmd{};
}

tui::Cmd Model::EnterView(ViewState view) {
  switch (view) {
    case ViewVMConfig:
      return EnterBlankVMConfig();
    case ViewTavroConfig:
      // The screen keeps showing what it had until the new result arrives.
      return tavroConfig_.Init();
    case ViewSimSelector:
      return EnterSimSelector();
    case ViewVMInfo:
      return vmInfo_.Init();
    case ViewAdvanced:
      advancedMenu_ = NewAdvancedMenuModel();
      return {};
    case ViewMainMenu:
      return loadVMRecords();
    case ViewRunningVMs:
      runningVMs_ = NewRunningVMsModel(Client(), sdk::settings::VMDeleteTimeout());
      return runningVMs_.Init();
    default:
      return {};
  }
}

tui::Cmd Model::UpdateCurrentScreen(const tui::Msg& msg) {
  switch (currentView_) {
    case ViewMainMenu: return mainMenu_.Update(msg);
    case ViewConfig:  // read-only: the root answers its keys
      if (const auto* size = msg.As<tui::WindowSizeMsg>()) config_.SetWidth(size->width);
      return {};
    case ViewLaunchEnvironment: return launch_.Update(msg);
    case ViewVMConfig: return vmConfig_.Update(msg);
    case ViewTavroConfig: return tavroConfig_.Update(msg);
    case ViewSimSelector: return simSelector_.Update(msg);
    case ViewSimLaunchOptions: return simLaunchOptions_.Update(msg);
    case ViewArtifactID: return artifactID_.Update(msg);
    case ViewVMInfo: return vmInfo_.Update(msg);
    case ViewProxytunnelPort: return proxytunnelPort_.Update(msg);
    case ViewDBEntry: return dbEntry_.Update(msg);
    case ViewDatasetSelector: return datasetSelector_.Update(msg);
    case ViewAdvanced: return advancedMenu_.Update(msg);
    case ViewFlowEntry: return flowEntry_.Update(msg);
    case ViewRunningVMs: return runningVMs_.Update(msg);
  }
  return {};
}

std::string Model::View() const {
  if (quitting_) return "bye!\n";
  switch (currentView_) {
    case ViewMainMenu: return mainMenu_.View();
    case ViewConfig: return config_.View();
    case ViewLaunchEnvironment: return launch_.View();
    case ViewVMConfig: return vmConfig_.View();
    case ViewTavroConfig: return tavroConfig_.View();
    case ViewSimSelector: return simSelector_.View();
    case ViewSimLaunchOptions: return simLaunchOptions_.View();
    case ViewArtifactID: return artifactID_.View();
    case ViewVMInfo: return vmInfo_.View();
    case ViewProxytunnelPort: return proxytunnelPort_.View();
    case ViewDBEntry: return dbEntry_.View();
    case ViewDatasetSelector: return datasetSelector_.View();
    case ViewAdvanced: return advancedMenu_.View();
    case ViewFlowEntry: return flowEntry_.View();
    case ViewRunningVMs: return runningVMs_.View();
  }
  return "Unknown view\n";
}

}  // namespace tavro::cli
