// The two screens between "Snapshot VM" and the snapshot: the dataset selector (its
// read of tavro-config.yml, refresh, filter, keys) and the database settings form
// (validation, focus, masked password, saving the entry).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/files.hpp"
#include "cli/app/messages.hpp"
#include "cli/screens/dataset_selector.hpp"
#include "cli/screens/db_entry.hpp"
#include "cli/utils/db_config.hpp"
#include "shell_fixture.hpp"

namespace tavro::testing {
namespace {

using namespace cli;

// In "base" the listener web comes before db, yet the description shows "db, web", so listener
// names are listed sorted rather than in file order.
constexpr const char* kTwoDatasets = R"(service: shop
datasets:
  base:
    compute: {cpus: 2, memory: 4096}
    listeners:
      web: {type: http}
      db: {type: db, db_type: postgresql}
  demo:
    compute: {cpus: 1, memory: 1024}
)";

// Every selector here gets these four values, and the chosen dataset's message must carry each
// back unchanged.
const snapshotParams kParams{"pub-1", "jg-1", "shop", "workspace-7"};

class DatasetSelectorTest : public ShellTest {
 protected:
  // A selector that has read the working directory's project file.
  tui::Headless<DatasetSelectorModel> Opened() {
    // The constructor reads nothing; Init produces the load command and Deliver runs it and feeds
    // the result back, so the list is filled only after both steps.
    tui::Headless<DatasetSelectorModel> h(NewDatasetSelectorModel("shop", kParams));
    h.Init();
    h.Deliver();
    return h;
  }
  // VisibleItems, not Items, so any filter in force shows in the titles.
  static std::vector<std::string> Titles(const tui::List& list) {
    std::vector<std::string> out;
    for (const auto& item : list.VisibleItems()) out.push_back(item->Title());
    return out;
  }
};

TEST_F(DatasetSelectorTest, ListsTheDatasetsThenTheRefreshOption) {
  work_.Write("tavro-config.yml", kTwoDatasets);
  tui::Headless<DatasetSelectorModel> h(NewDatasetSelectorModel("shop", kParams));
  // Before Init the list is empty and shows a loading line, so enter yields no command.
  EXPECT_TRUE(Contains(h.View(), "Loading tavro-config.yml")) << "nothing is read until the command runs";
  EXPECT_FALSE(h.Key("enter")) << "enter on the empty list while loading does nothing";
  h.Init();
  h.Deliver();

  const auto& list = h.model().List();
  // The refresh entry always comes after the datasets, which keep their file order.
  EXPECT_EQ(Titles(list), (std::vector<std::string>{"base", "demo", kRefreshDatasetsTitle}));
  EXPECT_EQ(list.Items()[0]->Description(), "2CPU/4096MB • Listeners: db, web");
  EXPECT_EQ(list.Items()[1]->Description(), "1CPU/1024MB");
  EXPECT_EQ(list.Items()[2]->Description(), "Reload tavro-config.yml to see updated datasets");
  EXPECT_EQ(list.Title(), "Select Dataset to Snapshot as (shop)");
  // After Resize(132, 50) the list becomes 131 wide and stays 20 high, so its width follows the
  // window minus one column while its height is fixed.
  EXPECT_EQ(list.Width(), 79) << "an 80-column window without its last column, until the size is known";
  EXPECT_EQ(list.Height(), 20);
  EXPECT_TRUE(list.FilteringEnabled());
  EXPECT_FALSE(list.ShowStatusBar());
  EXPECT_FALSE(list.ShowHelp());
  const std::string view = h.View();
  for (const char* text : {"Select Dataset for Snapshot", "Select Dataset to Snapshot as (shop)", "base", "demo",
                           "↑/↓: navigate • enter: select • /: filter • esc: back"}) {
    EXPECT_TRUE(Contains(view, text)) << text << "\n" << view;
  }

  // down moves from base at index 0 to demo. The message carries demo's parsed settings together
  // with the params.
  auto chosen = Yields<datasetSelectedMsg>(h.Keys({"down", "enter"}));
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->datasetName, "demo");
  EXPECT_EQ(chosen->datasetConfig.Compute.Memory, 1024);
  EXPECT_EQ(chosen->params.publicID, "pub-1");
  EXPECT_EQ(chosen->params.jobGroupID, "jg-1");
  EXPECT_EQ(chosen->params.service, "shop");
  EXPECT_EQ(chosen->params.lastPushedBranch, "workspace-7");
}

// A service without a datasets key is not an error: Err stays empty, and refresh is the only entry
// that can be chosen.
TEST_F(DatasetSelectorTest, WithoutDatasetsOnlyTheRefreshOptionIsOffered) {
  work_.Write("tavro-config.yml", "service: shop\n");
  auto h = Opened();
  EXPECT_EQ(Titles(h.model().List()), (std::vector<std::string>{kRefreshDatasetsTitle}));
  EXPECT_TRUE(h.model().Err().empty());
}

// A failed load leaves no selectable entries. Enter is ignored and the help line drops "enter:
// select", so esc back to the VM screen is the only way on apart from quitting.
TEST_F(DatasetSelectorTest, AMissingProjectFileShowsTheErrorAndOnlyEscLeaves) {
  auto h = Opened();
  EXPECT_TRUE(h.model().Err().starts_with("Failed to load tavro-config.yml: ")) << h.model().Err();
  const std::string view = h.View();
  EXPECT_TRUE(Contains(view, "⚠ Failed to load tavro-config.yml: ")) << view;
  EXPECT_TRUE(Contains(view, "esc: back")) << view;
  EXPECT_FALSE(Contains(view, "enter: select")) << view;
  EXPECT_FALSE(h.Key("enter"));
  auto back = Yields<NavigateMsg>(h.Key("esc"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->view, ViewVMInfo);
}

TEST_F(DatasetSelectorTest, RefreshReadsTheEditedFileAndKeepsTheWidth) {
  work_.Write("tavro-config.yml", kTwoDatasets);
  auto h = Opened();
  // The window is resized before the refresh, so keeping 132 columns shows that the refresh does
  // not fall back to the 80-column default.
  h.Resize(132, 50);
  work_.Write("tavro-config.yml", "service: shop\ndatasets:\n  fresh:\n    compute: {cpus: 4, memory: 8192}\n");
  // end jumps to the last item, which is always the refresh entry.
  h.Key("end");
  auto refresh = Yields<refreshDatasetsMsg>(h.Key("enter"));
  ASSERT_TRUE(refresh);
  // The refresh entry yields a message stamped with this selector's origin. Deliver then applies
  // the new read and puts the cursor back at index 0.
  EXPECT_EQ(refresh->origin, h.model().GetOrigin());
  h.Deliver();
  EXPECT_EQ(Titles(h.model().List()), (std::vector<std::string>{"fresh", kRefreshDatasetsTitle}));
  EXPECT_EQ(h.model().List().Index(), 0);
  EXPECT_EQ(h.model().Width(), 132);
  EXPECT_EQ(h.model().List().Width(), 131);
  EXPECT_EQ(h.model().List().Height(), 20);

  // A read made for another selector (one left earlier) changes nothing here.
  h.Send(refreshDatasetsMsg{sdk::TavroConfig{}, std::nullopt, h.model().GetOrigin() + 1000});
  // The origin does not match, so the message is ignored; applied, its empty config would have
  // left only the refresh entry.
  EXPECT_EQ(Titles(h.model().List()), (std::vector<std::string>{"fresh", kRefreshDatasetsTitle}));
}

// Both filter states are tried. While the filter is still being typed, enter picks the first match
// instead of merely closing the filter input.
TEST_F(DatasetSelectorTest, EnterPicksTheFilteredMatchEvenWhileTheFilterIsTyped) {
  work_.Write("tavro-config.yml", kTwoDatasets);
  for (bool applied : {false, true}) {
    SCOPED_TRACE(applied ? "filter applied" : "filter being typed");
    auto h = Opened();
    h.Key("/");
    h.Type("dem");
    if (applied) {
      h.Key("tab");  // the list's own key that applies the filter
      ASSERT_TRUE(h.model().List().IsFiltered());
    } else {
      ASSERT_TRUE(h.model().List().SettingFilter());
    }
    auto chosen = Yields<datasetSelectedMsg>(h.Key("enter"));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->datasetName, "demo");
  }
}

TEST_F(DatasetSelectorTest, EscLeavesEvenWhileFilteringAndQuitKeysEndTheProgram) {
  work_.Write("tavro-config.yml", kTwoDatasets);
  auto h = Opened();
  h.Key("/");
  // While a filter is being typed, keys go into its text, so "q" quits nothing.
  h.Type("q");  // typed into the filter, not the list's quit key
  EXPECT_FALSE(h.QuitRequested());
  auto back = Yields<NavigateMsg>(h.Key("esc"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->view, ViewVMInfo);

  // A fresh selector is opened for each quit key, since the first one has already left.
  auto q = Opened();
  EXPECT_TRUE(Quits(q.Key("q")));
  auto c = Opened();
  EXPECT_TRUE(Quits(c.Key("ctrl+c")));
}

// ---- Database settings form ----

class DBEntryTest : public ShellTest {
 protected:
  // Init runs without any Deliver, because the form has nothing to load.
  static tui::Headless<DBEntryModel> Form() {
    tui::Headless<DBEntryModel> h(NewDBEntryModel("shop"));
    h.Init();
    return h;
  }
  // Types the five fields, moving on with tab, and submits with enter on the last.
  static tui::Cmd Fill(tui::Headless<DBEntryModel>& h, const DBEntryFields& f) {
    // Fields are filled in focus order, type, user, password, port, databases (indices 0 to 4); a
    // tab after each of the first four leaves the focus on index 4, where enter submits.
    for (const std::string* text : {&f.dbType, &f.user, &f.password, &f.port}) {
      h.Type(*text);
      h.Key("tab");
    }
    h.Type(f.databases);
    return h.Key("enter");
  }
};

// ParseDBEntry trims type, user, port and each database name, lower-cases the type and keeps the
// password as typed. Checks run in the order type, user, port, databases, and the first failure is
// returned.
TEST(DBEntryParse, ChecksEachFieldInOrder) {
  struct Case {
    const char* name;
    DBEntryFields fields;
    std::string err;   // empty: accepted
    // Left at its default for the error cases, which never compare it.
    DBConfig want{};
  };
  const std::vector<Case> cases = {
      {"plain postgresql", {"postgresql", "app", "pw", "5432", "postgres,app"}, "",
       {"postgresql", "app", "pw", 5432, {"postgres", "app"}}},
      {"type in any case with blanks", {"  MySQL ", " root ", " p w ", " 3306 ", "shop"}, "",
       {"mysql", "root", " p w ", 3306, {"shop"}}},
      {"highest port", {"mysql", "u", "", "65535", "d"}, "", {"mysql", "u", "", 65535, {"d"}}},
      {"blank pieces dropped", {"postgresql", "u", "x", "5432", " , db1 ,, db2"}, "",
       {"postgresql", "u", "x", 5432, {"db1", "db2"}}},
      {"unknown type", {"sqlite", "u", "x", "5432", "d"}, "DB type must be 'postgresql' or 'mysql'"},
      {"empty type", {"", "", "", "", ""}, "DB type must be 'postgresql' or 'mysql'"},
      {"blank user", {"mysql", "   ", "x", "3306", "d"}, "Username is required"},
      {"port 0", {"mysql", "u", "x", "0", "d"}, "Invalid port number"},
      {"port 65536", {"mysql", "u", "x", "65536", "d"}, "Invalid port number"},
      {"port 54a", {"mysql", "u", "x", "54a", "d"}, "Invalid port number"},
      {"port blank", {"mysql", "u", "x", "", "d"}, "Invalid port number"},
      {"only blanks and commas", {"mysql", "u", "x", "3306", " , ,, "}, "At least one database name is required"},
      {"no names", {"mysql", "u", "x", "3306", ""}, "At least one database name is required"},
      {"first fault wins", {"oracle", "", "", "0", ""}, "DB type must be 'postgresql' or 'mysql'"},
  };
  // Ports 0 and 65536 fail while 65535 passes, so the accepted range is 1 to 65535; non-digits and
  // blanks also fail.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseDBEntry(c.fields);
    if (c.err.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.err);
    }
  }
}

// enter, down and tab move forward, up and shift+tab move back, and both directions wrap: 0 back
// to 4, and 4 forward to 0.
TEST_F(DBEntryTest, FocusMovesAroundTheFiveFields) {
  auto h = Form();
  EXPECT_EQ(h.model().FocusIndex(), 0);
  EXPECT_TRUE(h.model().Input(0).Focused());
  struct Step {
    const char* key;
    int want;
  };
  for (const Step& s : std::vector<Step>{{"enter", 1}, {"down", 2}, {"tab", 3}, {"up", 2}, {"shift+tab", 1},
                                         {"shift+tab", 0}, {"shift+tab", 4}, {"tab", 0}, {"up", 4}}) {
    SCOPED_TRACE(s.key);
    h.Key(s.key);
    EXPECT_EQ(h.model().FocusIndex(), s.want);
    // Exactly one input holds focus after every key.
    for (int i = 0; i < DBEntryModel::kFieldCount; ++i) EXPECT_EQ(h.model().Input(i).Focused(), i == s.want) << i;
  }
}

TEST_F(DBEntryTest, ThePasswordIsShownMaskedAndKeptAsTyped) {
  auto h = Form();
  // Two tabs move from the type field to the password at index 2.
  h.Keys({"tab", "tab"});
  h.Type(" s3cr et ");
  EXPECT_EQ(h.model().Input(2).Value(), " s3cr et ");
  const std::string view = h.View();
  // Nine bullets for nine typed characters, spaces included, while the stored value keeps the
  // spaces.
  EXPECT_TRUE(Contains(view, "•••••••••")) << view;
  EXPECT_FALSE(Contains(view, "s3cr")) << view;
  for (const char* text : {"Enter Database Info for 'shop'", "Database Type:", "Username:", "Password:", "Port:",
                           "Database Names:", "postgresql or mysql", "postgres,mydb (comma-separated)",
                           "tab/shift+tab: navigate • enter: submit • esc: back without a snapshot"}) {
    EXPECT_TRUE(Contains(view, text)) << text << "\n" << view;
  }
}

// Enter on the last field with a bad port yields no command and keeps the focus at 4.
TEST_F(DBEntryTest, AFaultStaysShownUntilTheNextKeyAndKeepsTheFocus) {
  auto h = Form();
  EXPECT_FALSE(Fill(h, {"postgresql", "app", "pw", "54a", "app"}));
  EXPECT_EQ(h.model().Err(), "Invalid port number");
  EXPECT_EQ(h.model().FocusIndex(), 4);
  EXPECT_TRUE(Contains(h.View(), "⚠ Invalid port number")) << h.View();
  // Moving the focus keeps the error; only typing clears it.
  h.Key("tab");  // moving on leaves it
  EXPECT_EQ(h.model().Err(), "Invalid port number");
  h.Key("x");    // typing clears it
  EXPECT_TRUE(h.model().Err().empty());
  // A rejected entry writes nothing to the custom config file.
  EXPECT_FALSE(base::Exists(GetCustomDBConfigPath()));
}

TEST_F(DBEntryTest, AValidEntryIsSavedOwnerOnlyThenHandedOn) {
  auto h = Form();
  Fill(h, {"MySQL", "root", " pw ", "3306", "shop, audit"});
  // The entry is saved under the service name, with the type lower-cased and names split on
  // commas, and the same value is handed on in dbConfigEnteredMsg.
  ASSERT_TRUE(h.model().Saving());
  const auto* entered = h.Last<dbConfigEnteredMsg>();
  ASSERT_NE(entered, nullptr);
  EXPECT_EQ(entered->service, "shop");
  const DBConfig want{"mysql", "root", " pw ", 3306, {"shop", "audit"}};
  EXPECT_EQ(entered->config, want);

  EXPECT_EQ(LoadCustomDBConfigs().at("shop"), want);
  struct stat st {};
  ASSERT_EQ(::stat(GetCustomDBConfigPath().c_str(), &st), 0);
  // Owner read and write only, since the saved entry holds the password.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DBEntryTest, ASaveThatFailsIsShownAndTheFormStaysOpen) {
  // A plain file where ~/.tavro should be a directory makes the save fail.
  home_.Write(".tavro", "a file where the directory should be");
  auto h = Form();
  Fill(h, {"postgresql", "app", "pw", "5432", "app"});
  // No dbConfigEnteredMsg is sent before the save result arrives. Deliver brings back the failure,
  // which clears Saving and shows the error while the form stays open.
  EXPECT_EQ(h.Last<dbConfigEnteredMsg>(), nullptr);
  h.Deliver();
  EXPECT_FALSE(h.model().Saving());
  EXPECT_TRUE(h.model().Err().starts_with("Failed to save config: ")) << h.model().Err();
  EXPECT_TRUE(Contains(h.View(), "⚠ Failed to save config: ")) << h.View();
}

TEST_F(DBEntryTest, EscGoesBackWithoutSavingAndCtrlCQuits) {
  auto h = Form();
  h.Type("postgresql");
  auto back = Yields<NavigateMsg>(h.Key("esc"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->view, ViewVMInfo);
  // esc discards the typed text without saving anything.
  EXPECT_FALSE(base::Exists(GetCustomDBConfigPath()));
  EXPECT_TRUE(Quits(Form().Key("ctrl+c")));
}

}  // namespace
}  // namespace tavro::testing
