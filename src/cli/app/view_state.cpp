/*
 * Maps each ViewState to the spelling of its own enumerator.
 */
#include "cli/app/view_state.hpp"

namespace tavro::cli {

const char* ViewStateName(ViewState view) {
  switch (view) {
    case ViewMainMenu: return "ViewMainMenu";
    case ViewConfig: return "ViewConfig";
    case ViewLaunchEnvironment: return "ViewLaunchEnvironment";
    case ViewVMConfig: return "ViewVMConfig";
    case ViewTavroConfig: return "ViewTavroConfig";
    case ViewSimSelector: return "ViewSimSelector";
    case ViewSimLaunchOptions: return "ViewSimLaunchOptions";
    case ViewArtifactID: return "ViewArtifactID";
    case ViewVMInfo: return "ViewVMInfo";
    case ViewProxytunnelPort: return "ViewProxytunnelPort";
    case ViewDBEntry: return "ViewDBEntry";
    case ViewDatasetSelector: return "ViewDatasetSelector";
    case ViewAdvanced: return "ViewAdvanced";
    case ViewFlowEntry: return "ViewFlowEntry";
    case ViewRunningVMs: return "ViewRunningVMs";
  }
  // Reached only for an int cast to ViewState outside the enumerators. The switch has no default,
  // so the compiler can warn when a new view lacks a case.
  return "ViewState(?)";
}

}  // namespace tavro::cli
