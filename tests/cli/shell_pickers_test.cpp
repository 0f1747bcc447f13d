// The launch pickers: the simulator picker, the artifact picker and the project-config
// launch screen, alone and through the root (entries, reloads, the keys it takes).

#include <gtest/gtest.h>

#include "base/strings.hpp"
#include "cli/app/messages.hpp"
#include "cli/app/model.hpp"
#include "cli/screens/artifact_picker.hpp"
#include "cli/screens/sim_selector.hpp"
#include "cli/screens/tavro_config_screen.hpp"
#include "shell_fixture.hpp"
#include "tui/style/width.hpp"

namespace tavro::testing {
namespace {

using namespace cli;

// By default an enabled simulator described as "about it"; the type "web" and the tag "latest"
// show only when the description is nullopt.
sdk::SimulatorListItem Listed(const std::string& name, bool enabled = true,
                              std::optional<std::string> description = "about " + std::string("it")) {
  sdk::SimulatorListItem sim;
  sim.Name = name;
  sim.Enabled = enabled;
  sim.Description = std::move(description);
  sim.SimType = "web";
  sim.VersionTag = "latest";
  return sim;
}

// Titles of the visible items only, so the result reflects filtering and the dropped disabled
// entries.
std::vector<std::string> Titles(const tui::List& list) {
  std::vector<std::string> out;
  for (const auto& item : list.VisibleItems()) out.push_back(item->Title());
  return out;
}

// Each entry holds an artifact ID, a version, a dataset and a timestamp. "beta" occurs in one ID
// and in one dataset, which the filter test relies on.
const std::vector<sdk::SimulatorVersion> kVersions = {
    {"art-beta-7", "v1", "base", "2025-01-10T09:00:00Z"},
    {"art-2", "v2", "beta-large", "2025-02-14T16:30:00Z"},
    {"art-3", "v3", "prod", "2025-03-01T12:00:00Z"},
};

class PickersTest : public ShellTest {
 protected:
  tui::Headless<SimSelectorModel> SimPicker() {
    // kKeepTasks keeps the load task from running, so the test decides which result arrives.
    tui::Headless<SimSelectorModel> h(NewSimSelectorModel(Client()), kKeepTasks);
    h.Init();
    return h;
  }
  static void Load(tui::Headless<SimSelectorModel>& h, std::vector<sdk::SimulatorListItem> sims) {
    // The result carries the picker's own origin; results with another origin are ignored, as
    // later tests check.
    h.Send(simulatorsLoadedMsg{std::move(sims), std::nullopt, h.model().origin()});
  }
  tui::Headless<ArtifactIDModel> ArtifactPicker(bool loaded = true) {
    tui::Headless<ArtifactIDModel> h(NewArtifactIDModel(Client(), Listed("espocrm")), kKeepTasks);
    h.Init();
    // With loaded false, the picker stays in its loading state.
    if (loaded) h.Send(versionsLoadedMsg{kVersions, std::nullopt, h.model().origin()});
    return h;
  }
  tui::Headless<Model> Root() {
    tui::Headless<Model> h{Model{ConfigModel{Client()}}, kKeepTasks};
    h.Init();
    // The records read that offers Running VMs: done before the test counts tasks.
    h.runner().RunTasks();
    h.Deliver();
    return h;
  }
};

TEST_F(PickersTest, SimulatorPickerListsTheEnabledOnesInTheirOrder) {
  auto h = SimPicker();
  // Before a result arrives, the picker shows its loading text.
  EXPECT_TRUE(Contains(h.View(), "Loading simulators..."));
  EXPECT_FALSE(h.Key("enter")) << "nothing to choose while loading";

  Load(h, {Listed("alpha"), Listed("bravo", false), Listed("charlie", true, std::nullopt)});
  // The disabled "bravo" is dropped, and the others keep the order given.
  EXPECT_EQ(Titles(h.model().List()), (std::vector<std::string>{"alpha", "charlie"}));
  const std::string view = h.View();
  EXPECT_TRUE(Contains(view, "Select Simulator"));
  // The cursor marker sits on the first entry; "charlie", having no description, shows its type
  // and version instead.
  EXPECT_TRUE(Contains(view, "> alpha\n    about it")) << view;
  EXPECT_TRUE(Contains(view, "    charlie\n    Type: web • Version: latest")) << view;
  EXPECT_FALSE(Contains(view, "bravo"));
  EXPECT_TRUE(Contains(view, "Enter: Select • /: Filter • Esc/q: Back"));

  h.Key("down");
  // One move down selects "charlie", the second visible entry.
  const auto chosen = Yields<navigateToSimLaunchOptionsMsg>(h.Key("enter"));
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->simulator.Name, "charlie");
}

TEST_F(PickersTest, SimulatorPickerFilterKeys) {
  auto h = SimPicker();
  Load(h, {Listed("espocrm"), Listed("calcom"), Listed("bugsink")});

  h.Key("/");
  h.Type("caq");  // "q" is typed into the filter, it does not leave
  EXPECT_TRUE(h.model().List().SettingFilter());
  EXPECT_EQ(h.model().List().FilterValue(), "caq");
  // Typing into the filter emits no messages at all.
  EXPECT_TRUE(h.Messages().empty());

  // Backspace leaves "ca", and the match then highlighted is "calcom".
  h.Key("backspace");
  const auto picked = Yields<navigateToSimLaunchOptionsMsg>(h.Key("enter"));  // the highlighted match at once
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->simulator.Name, "calcom");

  // An applied filter: esc clears it first, then leaves.
  h.Key("tab");
  // Tab applies the filter.
  EXPECT_TRUE(h.model().List().IsFiltered());
  // The first esc only clears the applied filter and yields no command; the second leaves for the
  // launch menu, as q does.
  EXPECT_FALSE(h.Key("esc"));
  EXPECT_EQ(h.model().List().FilterState(), tui::FilterState::kUnfiltered);
  EXPECT_EQ(Yields<NavigateMsg>(h.Key("esc"))->view, ViewLaunchEnvironment);
  EXPECT_EQ(Yields<NavigateMsg>(h.Key("q"))->view, ViewLaunchEnvironment);
  EXPECT_TRUE(Quits(h.Key("ctrl+c")));
}

TEST_F(PickersTest, SimulatorPickerKeepsItsContentBetweenVisitsAndReloads) {
  auto h = Root();
  h.Send(NavigateMsg{ViewSimSelector});
  // The origin is read once; every result below is stamped with it unless it is meant to be
  // foreign.
  const Origin picker = h.model().SimSelector().origin();
  EXPECT_EQ(h.runner().PendingTasks().size(), 1u) << "the load";

  // A failed first load, then a good one on the next entry.
  h.Send(simulatorsLoadedMsg{{}, base::Error("unexpected status code: 503"), picker});
  EXPECT_TRUE(Contains(h.View(), "Error: unexpected status code: 503"));
  // Enter does nothing while only an error is shown.
  EXPECT_FALSE(h.Key("enter"));
  h.Key("esc");
  // Esc yields a NavigateMsg that takes effect only when Deliver hands it to the root.
  h.Deliver();
  ASSERT_EQ(h.model().CurrentView(), ViewLaunchEnvironment);
  h.Send(NavigateMsg{ViewSimSelector});
  EXPECT_TRUE(Contains(h.View(), "Error: unexpected status code: 503")) << "until the new result";
  // The same picker accepts a later good result, which replaces the error.
  h.Send(simulatorsLoadedMsg{{Listed("espocrm"), Listed("calcom"), Listed("bugsink")}, std::nullopt, picker});
  EXPECT_FALSE(Contains(h.View(), "Error"));

  h.Key("/");
  h.Type("c");
  h.Key("tab");
  h.Key("down");
  // Filter "c" applied and the cursor moved down once; the index is kept to compare after the
  // round trip.
  const int index = h.model().SimSelector().List().Index();
  h.Key("enter");
  h.Deliver();
  ASSERT_EQ(h.model().CurrentView(), ViewSimLaunchOptions);
  h.Key("q");
  h.Deliver();
  ASSERT_EQ(h.model().CurrentView(), ViewSimSelector);
  // Coming back from the options menu does not reload: no loading text, the same filter and the
  // same cursor.
  EXPECT_FALSE(Contains(h.View(), "Loading simulators..."));
  EXPECT_EQ(h.model().SimSelector().List().FilterValue(), "c");
  EXPECT_EQ(h.model().SimSelector().List().Index(), index);

  // A result of another picker's load is not this one's.
  h.Send(simulatorsLoadedMsg{{Listed("zulu")}, std::nullopt, picker + 1000});
  EXPECT_FALSE(Contains(h.View(), "zulu"));
}

TEST_F(PickersTest, ArtifactFilterIsTrimmedAndIgnoresLetterCase) {
  auto h = ArtifactPicker();
  EXPECT_EQ(h.model().Table().Rows().size(), 3u);
  std::string view = h.View();
  EXPECT_TRUE(Contains(view, "Simulator: espocrm"));
  EXPECT_TRUE(Contains(view, "Select an Artifact:"));
  EXPECT_TRUE(Contains(view, "Artifact ID"));
  EXPECT_TRUE(Contains(view, "↑/↓: Navigate • /: Filter • Enter: Select • Esc: Back"));

  h.Key("/");
  h.Type(" Beta ");
  // The filter is trimmed and letter case is ignored: " Beta " matches "art-beta-7" by its ID and
  // "beta-large" by its dataset, two rows of three.
  ASSERT_EQ(h.model().Table().Rows().size(), 2u);
  EXPECT_EQ(h.model().Table().Rows()[0][0], "art-beta-7");
  EXPECT_EQ(h.model().Table().Rows()[1][2], "beta-large");
  view = h.View();
  EXPECT_TRUE(Contains(view, "Filter: > ")) << view;
  EXPECT_TRUE(Contains(view, "Enter/Esc: Exit filter"));

  // ctrl+c while typing does not quit the picker.
  EXPECT_FALSE(Quits(h.Key("ctrl+c"))) << "typed into the filter";
  h.Key("enter");  // ends typing; the filter still narrows
  EXPECT_FALSE(h.model().Filtering());
  EXPECT_EQ(h.model().Table().Rows().size(), 2u);

  h.Key("/");
  h.Type("nothing-like-it");
  // A filter matching nothing leaves no rows; after enter ends typing, a second enter launches
  // nothing.
  EXPECT_TRUE(h.model().Table().Rows().empty());
  h.Key("enter");
  EXPECT_FALSE(h.Key("enter")) << "no row, no launch";
}

TEST_F(PickersTest, EnterLaunchesExactlyTheRowShown) {
  auto h = ArtifactPicker();
  h.Key("down");
  // One move down selects the second row, so the launch carries art-2, v2 and beta-large.
  const auto launch = Yields<launchEnvironmentMsg>(h.Key("enter"));
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->simulator->Name, "espocrm");
  EXPECT_EQ(launch->artifactID, "art-2");
  EXPECT_EQ(launch->version, "v2");
  EXPECT_EQ(launch->dataset, "beta-large");
  // After the launch message, the picker shows its starting text.
  EXPECT_TRUE(Contains(h.View(), "Starting environment from artifact..."));
}

TEST_F(PickersTest, ArtifactPickerWhileLoadingAndAfterAFailure) {
  auto h = ArtifactPicker(false);
  EXPECT_TRUE(Contains(h.View(), "Loading versions..."));
  // While loading, enter, "/" and ctrl+c all yield nothing, and "/" does not start filtering.
  for (const char* key : {"enter", "/", "ctrl+c"}) EXPECT_FALSE(h.Key(key)) << key;
  EXPECT_FALSE(h.model().Filtering());

  // An origin one past this picker's is foreign, so the picker keeps loading.
  h.Send(versionsLoadedMsg{{}, base::Error("unexpected status code: 404"), h.model().origin() + 1});
  EXPECT_TRUE(h.model().Loading()) << "another picker's result";
  h.Send(versionsLoadedMsg{{}, base::Error("unexpected status code: 404"), h.model().origin()});
  EXPECT_TRUE(Contains(h.View(), "Error: unexpected status code: 404"));
}

TEST_F(PickersTest, TheRootLetsQIntoTheArtifactFilterButEscLeaves) {
  auto h = Root();
  // Navigating to the artifact picker starts exactly one versions load.
  h.Send(navigateToArtifactIDMsg{Listed("espocrm")});
  ASSERT_EQ(h.runner().PendingTasks().size(), 1u) << "the versions load";
  h.Send(versionsLoadedMsg{kVersions, std::nullopt, h.model().ArtifactID().origin()});
  h.Key("/");
  // Through the root, q while filtering is typed into the filter instead of leaving.
  h.Key("q");
  EXPECT_EQ(h.model().CurrentView(), ViewArtifactID);
  EXPECT_EQ(h.model().ArtifactID().FilterInput().Value(), "q");
  h.Key("esc");
  // Esc leaves for the launch menu directly, even while filtering.
  EXPECT_EQ(h.model().CurrentView(), ViewLaunchEnvironment);

  h.Send(navigateToArtifactIDMsg{Listed("espocrm")});
  // Each navigation builds a new picker, so it is loading again and not filtering, and q then
  // leaves.
  EXPECT_TRUE(h.model().ArtifactID().Loading()) << "a fresh picker every time";
  h.Key("q");
  EXPECT_EQ(h.model().CurrentView(), ViewLaunchEnvironment);
}

class TavroConfigScreenTest : public ShellTest {
 protected:
  tui::Headless<TavroConfigModel> Screen() {
    tui::Headless<TavroConfigModel> h(NewTavroConfigModel(Client()));
    h.Init();  // reads the file now
    return h;
  }
};

TEST_F(TavroConfigScreenTest, ListsTheDatasetsAndLaunchesTheChosenOne) {
  work_.Write("tavro-config.yml",
              "service: shop\ndatasets:\n  base:\n    compute: {cpus: 2, memory: 2048, disk: 10240}\n"
              "  sales:\n    compute: {cpus: 1, memory: 512, disk: 4096}\n");
  auto h = Screen();
  // The runner holds the file's result until Deliver, so the loading text shows first.
  EXPECT_TRUE(Contains(h.View(), "Loading tavro-config.yml...")) << "until the result is handed over";
  h.Deliver();
  const std::string view = h.View();
  EXPECT_TRUE(Contains(view, "Select Dataset"));
  EXPECT_TRUE(Contains(view, "CPUs: 2, Memory: 2048MB, Disk: 10240MB"));
  EXPECT_TRUE(Contains(view, "CPUs: 1, Memory: 512MB, Disk: 4096MB"));
  EXPECT_TRUE(Contains(view, "Enter: Launch • Esc: Back"));

  const auto* item = h.model().DatasetList().SelectedItem().get();
  ASSERT_NE(item, nullptr);
  // Enter sends the selected dataset's name, the file's service and that dataset's parsed config.
  const auto launch = Yields<launchFromConfigMsg>(h.Key("enter"));
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->datasetName, item->Title());
  EXPECT_EQ(launch->service, "shop");
  EXPECT_EQ(launch->datasetConfig, h.model().Config()->Datasets.at(item->Title()));
}

TEST_F(TavroConfigScreenTest, ErrorsAndEmptyFiles) {
  auto h = Screen();  // no file
  h.Deliver();
  std::string view = h.View();
  // A missing file shows an error together with a hint for going back.
  EXPECT_TRUE(Contains(view, "❌ Error:"));
  EXPECT_TRUE(Contains(view, "Press Esc to go back"));
  // 70 columns (80 less 10) with the border on top of them.
  for (const auto& line : base::Split(tui::StripAnsi(view), "\n")) {
    if (line.find("╭") != std::string::npos) {
      EXPECT_EQ(tui::DisplayWidth(line), 72) << line;
    }
  }
  EXPECT_FALSE(h.Key("ctrl+c")) << "nothing to quit through while nothing is listed";
  // Enter yields nothing while there are no datasets.
  EXPECT_FALSE(h.Key("enter"));

  work_.Write("tavro-config.yml", "service: shop\n");
  // Running Init again rereads the file; a service with no datasets gives the empty message.
  h.runner().Run(h.model().Init());
  h.Deliver();
  EXPECT_TRUE(Contains(h.View(), "No datasets found in tavro-config.yml"));
  EXPECT_FALSE(h.Key("enter"));

  // A dataset without a service parses without error and launches with an empty service.
  work_.Write("tavro-config.yml", "datasets:\n  base: {}\n");
  h.runner().Run(h.model().Init());
  h.Deliver();
  EXPECT_FALSE(Contains(h.View(), "Error"));
  EXPECT_EQ(Yields<launchFromConfigMsg>(h.Key("enter"))->service, "");

  // An error stamped with a foreign origin is ignored.
  h.Send(configLoadedMsg{std::nullopt, base::Error("stale"), h.model().origin() + 1});
  EXPECT_FALSE(Contains(h.View(), "stale"));
}

}  // namespace
}  // namespace tavro::testing
