// Every screen fits the window, from 60x20 to 200x50: no row wider than the window (only
// a border or the title bar's fill reaches the last column), no more rows than it has,
// the key hints and the focused field in sight, every menu entry shown, and long values
// a user copies (paths, identifiers, the SSH command) whole, wrapped over rows. Each
// screen is filled the way it looks at its busiest: long paths, many status lines, the
// focus on the last field.

#include <gtest/gtest.h>

#include <functional>

#include "base/strings.hpp"
#include "cli/app/messages.hpp"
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
#include "shell_fixture.hpp"
#include "tui/style/width.hpp"

namespace tavro::testing {
namespace {

using namespace cli;

// A window size in terminal columns and rows.
struct Size {
  int width, height;
};
// Five sizes from the smallest to the largest window; every case is checked at each one.
const Size kSizes[] = {{60, 20}, {80, 24}, {100, 30}, {120, 40}, {200, 50}};

// What only a border or the title bar's fill may put in a window's last column.
bool Decoration(const std::string& row) {
  // Only the end of the row is checked, after trailing spaces are trimmed by the caller.
  for (std::string_view end : {"/", "│", "╮", "╯", "─"}) {
    if (row.ends_with(end)) return true;
  }
  return false;
}

// The text without white space and box sides, so that a value wrapped over rows (in a
// box or not) can be found whole.
std::string Squeezed(const std::string& text) {
  // Splits on white space and joins with nothing, then removes every "│". For example, "ssh -F
  // /a/b\n│ c sandbox" becomes "ssh-F/a/bcsandbox". The expected text is squeezed the same way, so
  // a match ignores where the value was broken and how it was spaced.
  return base::Join(base::Split(base::Join(base::Fields(text), ""), "│"), "");
}

// One screen in one state: how to build it for a window, what must show, and what must
// show in the VM screen's information panel (whose rows stand beside the action list).
struct ScreenCase {
  // Names the case in the trace of a failing check.
  std::string name;
  // Builds the screen for a window of the given size and returns its rendered view.
  std::function<std::string(Size)> view;
  // Texts that must each appear whole in the view, compared squeezed.
  std::vector<std::string> shown;
  // Set only for the VM screen cases; when empty, `inPanel` is searched in an empty string.
  std::function<std::string(Size)> panel = {};
  // Texts that must appear whole in the panel's full text, which can be longer than the rows in
  // sight.
  std::vector<std::string> inPanel = {};
};

class ScreenFitTest : public ShellTest {
 protected:
  // A long working directory: the header shows it whole.
  std::string Dir() const { return work_.path(); }

  // A simulator whose description is longer than 60 columns, so narrow windows must wrap or cut
  // it.
  static sdk::SimulatorListItem Sim(int i) {
    sdk::SimulatorListItem sim;
    sim.ID = i;
    sim.Name = "simulator-" + std::to_string(i);
    sim.Description = "A simulator with a description long enough to reach past a narrow window's edge " + std::to_string(i);
    sim.Enabled = true;
    return sim;
  }

  // A project config with three datasets for service "shop", the names the dataset screens must
  // list.
  static sdk::TavroConfig Config() {
    sdk::TavroConfig config;
    config.Service = "shop";
    for (const char* name : {"base", "sales", "support"}) config.Datasets[name].Compute.Cpus = 1;
    return config;
  }

  // The VM screen with the SSH command of a long HOME and a long worker id in its status.
  VMInfoModel VM() {
    // The public id and URL are long so that they have to wrap in narrow windows.
    sdk::Sandbox sandbox{.JobId = "job-1", .PublicId = "sbx-7f3a9c21-0d4e-4b1a-9a77-5c2e8f1d3b60",
                         .JobGroupId = "jg-1", .Url = "https://vm.example/sbx-7f3a9c21-0d4e-4b1a-9a77-5c2e8f1d3b60/"};
    auto vm = NewVMInfoModel(Client(), sandbox, "base", false, std::nullopt, std::nullopt, {.heartbeatPeriod = std::chrono::hours(1)});
    // The SSH setup uses the deep config path, so the panel's "ssh -F <config> sandbox-1" command
    // is long enough to wrap.
    vm.CompleteSetup("ssh://x@proxy:22", "sandbox-1", SSHConfig(), home_.Path(".tavro/ssh_1_key"));
    // Twelve step lines and the worker lines fill the status more than a small window can show.
    for (int i = 0; i < 12; ++i) vm.AddStatus("✓ step " + std::to_string(i));
    vm.AddStatus("✓ Worker start initiated!");
    vm.AddStatus("   Monitoring progress via correlation ID: " + kCorrelation);
    vm.AddStatus("");
    vm.AddStatus("Starting service: shop");
    // Called after the last status line is added, so the panel reflects all of them.
    vm.RefreshPanel();
    return vm;
  }
  // A config path under a long HOME, so the SSH command built from it is long.
  std::string SSHConfig() const { return home_.Path("a/rather/deep/home/directory/.tavro/ssh_1.conf"); }

  // `n` recorded VMs, each from a project with a long path.
  static std::vector<VMRecord> Records(int n) {
    // Each id gets a six-digit suffix (100000 + i), so all ids have the same long length. The
    // records have no SSH fields and are all ready.
    std::vector<VMRecord> records;
    for (int i = 0; i < n; ++i) {
      VMRecord r;
      r.PublicID = "sbx-7f3a9c21-0d4e-4b1a-9a77-" + std::to_string(100000 + i);
      r.Alias = "crm-" + std::to_string(i);
      r.Dataset = "base";
      r.ProjectDir = "/home/developer/work/clients/a-rather-long-client-name/simulators/crm-" + std::to_string(i);
      r.State = kVMStateReady;
      records.push_back(std::move(r));
    }
    return records;
  }

  // Longer than a 60-column window, so the checks that want it whole prove that it wraps instead
  // of being cut.
  static inline const std::string kCorrelation = "corr-7f3a9c21-0d4e-4b1a-9a77-5c2e8f1d3b60-0123456789abcdef";

  template <typename M>
  static std::string Sized(M model, Size size, const std::function<void(tui::Headless<M>&)>& drive = {}) {
    // Tasks are not run: only the view matters, and the messages a task would bring are sent by
    // `drive` instead.
    tui::Headless<M> h(std::move(model), {.run_tasks = false});
    // The size is set before `drive`, so the keys and messages act on the layout of this window.
    h.Resize(size.width, size.height);
    if (drive) drive(h);
    return h.View();
  }
  // The whole text of the VM screen's panel (which scrolls through it), driven as its
  // view is; every row within the panel's width.
  std::string Panel(Size size, const std::function<void(tui::Headless<VMInfoModel>&)>& drive) {
    // A fresh VM screen, driven the same way as the view of the same case.
    tui::Headless<VMInfoModel> h(VM(), {.run_tasks = false});
    h.Resize(size.width, size.height);
    drive(h);
    // The panel's whole markdown rather than the rows the panel shows, since the panel scrolls
    // through it.
    const std::string text = h.model().renderVMInfoMarkdown();
    // Each row of the panel's text must fit the panel's own width, not just the window's.
    for (const auto& row : base::Split(text, "\n")) EXPECT_LE(tui::DisplayWidth(row), h.model().Panel().Width()) << row;
    return text;
  }

  std::vector<ScreenCase> Cases() {
    const std::vector<std::string> mainEntries = {"Launch Environment", "Configuration", "Quit"};
    std::vector<ScreenCase> cases;
    // The main menu at its plainest. The header must show the long working directory whole.
    cases.push_back({"main menu", [](Size s) { return Sized(NewMainMenuModel(), s); },
                     {"Tavro Sandbox CLI", Dir(), "Launch Environment", "Configuration", "Quit"}});
    // Without an API key the menu shows only the export hint and an exit prompt.
    cases.push_back({"main menu without a key", [](Size s) { return Sized(MainMenuModel(true), s); },
                     {"Tavro Sandbox CLI", "export TAVRO_API_KEY=your-api-key-here", "Press any key to exit..."}});
    cases.push_back({"configuration",
                     [this](Size s) {
                       // The base URL is long enough to need several rows at 60 columns, and it
                       // must still be found whole.
                       ConfigModel config(sdk::NewClient(kTestKey, {sdk::WithBaseURL(
                                                                       "https://api.example.com/a/rather/long/path/"
                                                                       "to/the/platform/api/of/this/installation")}));
                       // This screen is sized through SetWidth and rendered directly, with no
                       // harness and no height.
                       config.SetWidth(s.width);
                       return config.View();
                     },
                     {"Tavro Sandbox CLI", "https://api.example.com/a/rather/long/path/to/the/platform/api/of/this/installation",
                      "Press 'esc' or 'q' to go back"}});
    cases.push_back({"launch menu", [this](Size s) { return Sized(NewLaunchModel(Client()), s); },
                     {"Tavro Sandbox CLI", "Launch Blank VM", "Launch from Tavro Config", "Resume From Existing Artifact",
                      "Enter: Select • Esc: Back to Main Menu"}});
    cases.push_back({"simulator picker",
                     [this](Size s) {
                       auto picker = NewSimSelectorModel(Client());
                       // The origin is read before the picker moves into Sized, so the loaded
                       // message is addressed to that screen.
                       const Origin origin = picker.origin();
                       return Sized<SimSelectorModel>(std::move(picker), s, [&](auto& h) {
                         // Six simulators with long descriptions; the first must stay in sight.
                         h.Send(simulatorsLoadedMsg{{Sim(1), Sim(2), Sim(3), Sim(4), Sim(5), Sim(6)}, std::nullopt, origin});
                       });
                     },
                     {"Tavro Sandbox CLI", "simulator-1", "Enter: Select • /: Filter • Esc/q: Back"}});
    cases.push_back({"simulator picker that could not load",
                     [this](Size s) {
                       auto picker = NewSimSelectorModel(Client());
                       const Origin origin = picker.origin();
                       return Sized<SimSelectorModel>(std::move(picker), s, [&](auto& h) {
                         // The ENOTCONN error must show with the hint that the platform could not
                         // be reached.
                         h.Send(simulatorsLoadedMsg{{}, base::Error("GET \"http://127.0.0.1:9/api/simulator/list\": "
                                                                    "Failed to connect to 127.0.0.1 port 9", ENOTCONN),
                                                    origin});
                       });
                     },
                     {"Error: GET \"http://127.0.0.1:9/api/simulator/list\": Failed to connect to 127.0.0.1 port 9",
                      "→ the platform could not be reached", "Esc/q: Back"}});
    cases.push_back({"simulator launch options", [this](Size s) { return Sized(NewSimLaunchOptionsModel(Client(), Sim(1)), s); },
                     {"Simulator: simulator-1", "Launch Latest", "By Artifact ID", "Enter: Select • Esc/q: Back"}});
    cases.push_back({"artifact picker",
                     [this](Size s) {
                       auto picker = NewArtifactIDModel(Client(), Sim(1));
                       const Origin origin = picker.origin();
                       std::vector<sdk::SimulatorVersion> versions;
                       // Twelve versions, more than fit in the smallest window; the first must
                       // stay in sight.
                       for (int i = 0; i < 12; ++i) {
                         versions.push_back({.ArtifactID = "art-7f3a9c21-0d4e-4b1a-" + std::to_string(i), .Version = "v" + std::to_string(i),
                                             .Dataset = "base", .CreatedAt = "2025-01-10T09:00:00Z"});
                       }
                       return Sized<ArtifactIDModel>(std::move(picker), s, [&](auto& h) {
                         h.Send(versionsLoadedMsg{versions, std::nullopt, origin});
                       });
                     },
                     {"Select an Artifact:", "art-7f3a9c21-0d4e-4b1a-0", "↑/↓: Navigate • /: Filter • Enter: Select • Esc: Back"}});
    cases.push_back({"project-config launch",
                     [this](Size s) {
                       auto screen = NewTavroConfigModel(Client());
                       const Origin origin = screen.origin();
                       return Sized<TavroConfigModel>(std::move(screen), s, [&](auto& h) {
                         h.Send(configLoadedMsg{Config(), std::nullopt, origin});
                       });
                     },
                     {"Select Dataset", "base", "sales", "support", "Enter: Launch • Esc: Back"}});
    // ENOENT must show the hint to run tavro in the project directory.
    cases.push_back({"project-config launch without the file",
                     [this](Size s) {
                       auto screen = NewTavroConfigModel(Client());
                       const Origin origin = screen.origin();
                       return Sized<TavroConfigModel>(std::move(screen), s, [&](auto& h) {
                         h.Send(configLoadedMsg{std::nullopt, base::Error("open tavro-config.yml: No such file or directory", ENOENT), origin});
                       });
                     },
                     {"open tavro-config.yml: No such file or directory", "→ run tavro in the project directory",
                      "Press Esc to go back"}});
    cases.push_back({"configuration form, last field",
                     [this](Size s) {
                       return Sized<VMConfigModel>(NewVMConfigModel(Client()), s, [](auto& h) {
                         // Six enters move the focus to the form's last field, where the "Create!"
                         // button must still show.
                         for (int i = 0; i < 6; ++i) h.Key("enter");
                       });
                     },
                     {"Configure Virtual Machine", "Create VM", "Create!", "esc: launch menu"}});
    cases.push_back({"configuration form, a field with its error",
                     [this](Size s) {
                       return Sized<VMConfigModel>(NewVMConfigModel(Client()), s, [](auto& h) {
                         // Moves to the second field, erases three characters and types a letter,
                         // so enter leaves the field with its number error shown.
                         h.Keys({"enter", "backspace", "backspace", "backspace", "x", "enter"});
                       });
                     },
                     {"Configure Virtual Machine", "Memory (MB)", "* must be a number", "enter: next"}});
    cases.push_back({"provisioning",
                     [this](Size s) {
                       auto screen = NewVMConfigModelFromConfig(Client(), "base", {}, "shop");
                       const Origin origin = screen.origin();
                       return Sized<VMConfigModel>(std::move(screen), s, [&](auto& h) {
                         // Starts the screen's timer by its own id, so the elapsed line shows.
                         h.Send(StartStopMsg{h.model().Timer().ID(), true});
                         // A multi-line status followed by thirty more lines overflows every size;
                         // the newest line and the debug line must still be in sight.
                         h.Send(statusUpdateMsg{"Config:\n{\n  \"compute\": {\n    \"cpus\": 1\n  }\n}", origin});
                         for (int i = 0; i < 30; ++i) h.Send(statusUpdateMsg{"step " + std::to_string(i), origin});
                         h.Send(statusUpdateMsg{"[DEBUG] SSE connected", origin});
                       });
                     },
                     {"Tavro Sandbox CLI", "elapsed", "step 29", "[DEBUG] SSE connected",
                      "ctrl+c: quit (the VM keeps running)"}});
    cases.push_back({"provisioning that failed",
                     [this](Size s) {
                       auto screen = NewVMConfigModelFromConfig(Client(), "base", {}, "shop");
                       const Origin origin = screen.origin();
                       return Sized<VMConfigModel>(std::move(screen), s, [&](auto& h) {
                         for (int i = 0; i < 30; ++i) h.Send(statusUpdateMsg{"step " + std::to_string(i), origin});
                         // The failure comes after thirty status lines, and its long message must
                         // still show whole with its hint.
                         h.Send(sandboxCreatedMsg{{}, base::Error("POST \"http://localhost:1/api/public-build/vm\": Failed to "
                                                                   "connect to localhost port 1 after 0 ms: Couldn't connect to server",
                                                                   ENOTCONN),
                                                  origin});
                       });
                     },
                     {"Tavro Sandbox CLI",
                      "❌ VM provisioning failed: POST \"http://localhost:1/api/public-build/vm\": Failed to connect to "
                      "localhost port 1 after 0 ms: Couldn't connect to server",
                      "→ the platform could not be reached", "q/esc: back"}});
    // Focuses the panel, scrolls it to the top, then returns focus to the actions, so the action
    // hints show.
    const auto top = [](tui::Headless<VMInfoModel>& h) { h.Keys({"i", "home", "i"}); };
    // Leaves the panel focused and scrolled to its end, so the scroll hints show instead.
    const auto end = [](tui::Headless<VMInfoModel>& h) { h.Keys({"i", "end"}); };
    cases.push_back({"VM screen",
                     [this, top](Size s) { return Sized<VMInfoModel>(VM(), s, top); },
                     {"Virtual Machine Management", "Start Service", "Start Tavro Worker", "Connect to Cursor/VSCode",
                      "Snapshot VM", "Advanced", "Close VM", "enter: select action • i: focus info • ctrl+c: quit"},
                     [this, top](Size s) { return Panel(s, top); },
                     {"VM INFORMATION", "ssh -F " + SSHConfig() + " sandbox-1"}});
    cases.push_back({"VM screen, the panel focused at its end",
                     [this, end](Size s) { return Sized<VMInfoModel>(VM(), s, end); },
                     {"↑/↓: scroll • pgup/pgdn: page • i: focus actions"},
                     [this, end](Size s) { return Panel(s, end); },
                     {"Monitoring progress via correlation ID: " + kCorrelation, "Starting service: shop"}});
    cases.push_back({"VM screen, busy",
                     [this](Size s) {
                       // Starts a busy run with no action and ignores what it returns; the status
                       // must keep the correlation id whole and the last line in sight.
                       return Sized<VMInfoModel>(VM(), s, [](auto& h) { (void)h.model().RunBusy({}); });
                     },
                     {"Virtual Machine Management", kCorrelation, "Starting service: shop", "ctrl+c: quit (the VM keeps running)"}});
    cases.push_back({"dataset selector",
                     [](Size s) {
                       auto selector = NewDatasetSelectorModel("shop", {});
                       // The origin is read before the selector moves, as for the other loaded
                       // messages.
                       const Origin origin = selector.GetOrigin();
                       return Sized<DatasetSelectorModel>(std::move(selector), s, [&](auto& h) {
                         h.Send(refreshDatasetsMsg{Config(), std::nullopt, origin});
                       });
                     },
                     {"Select Dataset for Snapshot", "base", "sales", "support", "Refresh Datasets", "esc: back"}});
    cases.push_back({"database settings form, last field",
                     [](Size s) {
                       return Sized<DBEntryModel>(NewDBEntryModel("shop"), s, [](auto& h) {
                         // Four tabs move the focus to the last field, and enter then brings up
                         // the type warning.
                         h.Keys({"tab", "tab", "tab", "tab"});
                         h.Key("enter");
                       });
                     },
                     {"Enter Database Info for 'shop'", "Database Names:", "⚠ DB type must be 'postgresql' or 'mysql'",
                      "esc: back without a snapshot"}});
    cases.push_back({"advanced menu", [](Size s) { return Sized(NewAdvancedMenuModel(), s); },
                     {"Advanced VM Management", "Authenticate ECR", "Open Proxytunnel", "Audit Ignore UI", "Run Flow",
                      "Get State", "Create Checkpoint", "Set up root SSH", "Back", "esc: back to the VM screen"}});
    cases.push_back({"flow form, last field",
                     [](Size s) {
                       return Sized<FlowEntryModel>(NewFlowEntryModel("https://vm.example/", "/a/long/project/dir/flows.yml"), s,
                                                    [](auto& h) { h.Keys({"tab", "tab"}); });
                     },
                     {"Run Flow Configuration", "Flow Name:", "login", "esc: back"}});
    cases.push_back({"main menu with running VMs",
                     [](Size s) {
                       // Three records make the main menu show "Running VMs (3)".
                       return Sized<MainMenuModel>(NewMainMenuModel(), s, [](auto& h) { h.Send(vmRecordsLoadedMsg{{Records(3)}}); });
                     },
                     {"Launch Environment", "Running VMs (3)", "Configuration", "Quit"}});
    cases.push_back({"running VMs, closing one",
                     [this](Size s) {
                       return Sized<RunningVMsModel>(NewRunningVMsModel(Client(), std::chrono::seconds(1)), s, [](auto& h) {
                         h.Send(vmRecordsLoadedMsg{{Records(9)}});
                         // End selects the last of nine records and d asks to close it, so the
                         // confirmation names the longest id and its project directory in full.
                         h.Key("end");
                         h.Key("d");
                       });
                     },
                     {"Running VMs", "Project: " + Records(9).back().ProjectDir,
                      "Close VM " + Records(9).back().PublicID + ": delete it on the platform and remove its local files? (y/n)",
                      "enter: resume • d: close VM"}});
    cases.push_back({"tunnel port form", [](Size s) { return Sized(NewProxytunnelPortModel("sbx-1"), s); },
                     {"Enter Remote Port for Proxytunnel", "Remote port:", "enter: open tunnel"}});
    return cases;
  }
};

// Each case is built afresh for every size, so no state carries over from one window to the next.
TEST_F(ScreenFitTest, EveryScreenFitsEveryWindow) {
  for (const auto& c : Cases()) {
    for (const Size size : kSizes) {
      SCOPED_TRACE(fmt::format("{} at {}x{}", c.name, size.width, size.height));
      // ANSI styling is removed first, so widths count only the characters shown.
      const std::string view = tui::StripAnsi(c.view(size));
      const auto rows = base::Split(view, "\n");
      // The view may not have more rows than the window.
      EXPECT_LE(static_cast<int>(rows.size()), size.height) << view;
      for (const auto& raw : rows) {
        // Trailing spaces are trimmed, so padding alone does not count as reaching the edge.
        const std::string row = base::TrimRight(raw, " ");
        const int width = tui::DisplayWidth(row);
        EXPECT_LE(width, size.width) << row;
        // Only a row that fills the whole width has to end in a decoration.
        if (width == size.width) {
          EXPECT_TRUE(Decoration(row)) << "reaches the edge: " << row;
        }
      }
      // Both the view and the expected text are squeezed, so a value wrapped over rows still
      // matches.
      for (const auto& text : c.shown) EXPECT_NE(Squeezed(view).find(Squeezed(text)), std::string::npos) << text << "\n" << view;
      // Cases without a panel search an empty text.
      const std::string panel = c.panel ? c.panel(size) : "";
      for (const auto& text : c.inPanel) {
        EXPECT_NE(Squeezed(panel).find(Squeezed(text)), std::string::npos) << text << "\n" << panel;
      }
    }
  }
}

}  // namespace
}  // namespace tavro::testing
