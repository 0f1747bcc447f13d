// The root's hand-overs to the screens the launch menu leads to: the artifact picker and
// the VM configuration screen of each kind of launch.

#include "cli/app/messages.hpp"
#include "cli/app/model.hpp"

namespace tavro::cli {

std::optional<tui::Cmd> Model::HandOverLaunches(const tui::Msg& msg) {
  if (const auto* m = msg.As<navigateToArtifactIDMsg>()) {
    artifactID_ = NewArtifactIDModel(Client(), m->simulator);
    currentView_ = ViewArtifactID;
    return artifactID_.Init();
  }
  if (const auto* m = msg.As<launchEnvironmentMsg>()) {
    vmConfig_ = NewVMConfigModel(Client(), m->simulator, m->artifactID, m->version, m->dataset, printer_);
    currentView_ = ViewVMConfig;
    return vmConfig_.Init();
  }
  if (const auto* m = msg.As<launchFromConfigMsg>()) {
    vmConfig_ = NewVMConfigModelFromConfig(Client(), m->datasetName, m->datasetConfig, m->service, printer_);
    currentView_ = ViewVMConfig;
    return vmConfig_.Init();
  }
  return std::nullopt;
}

tui::Cmd Model::EnterBlankVMConfig() {
  // A screen left by an earlier launch is never re-entered this way.
  vmConfig_ = NewVMConfigModel(Client(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, printer_);
  return vmConfig_.Init();
}

tui::Cmd Model::EnterSimSelector() {
  // The held picker keeps its content until the result arrives.
  return simSelector_.Init();
}

}  // namespace tavro::cli
