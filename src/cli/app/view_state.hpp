#pragma once

namespace tavro::cli {

// Which screen the root shows. The numbers are fixed; a value outside them shows
// "Unknown view".
enum ViewState : int {
  ViewMainMenu = 0,
  ViewConfig = 1,
  ViewLaunchEnvironment = 2,
  ViewVMConfig = 3,
  ViewTavroConfig = 4,
  ViewSimSelector = 5,
  ViewSimLaunchOptions = 6,
  ViewArtifactID = 7,
  ViewVMInfo = 8,
  ViewProxytunnelPort = 9,
  ViewDBEntry = 10,
  ViewDatasetSelector = 11,
  ViewAdvanced = 12,
  ViewFlowEntry = 13,
  ViewRunningVMs = 14,
};

// "ViewMainMenu" and so on, "ViewState(?)" for a value outside them. For logs and test output.
const char* ViewStateName(ViewState view);

}  // namespace tavro::cli
