// The list widget driven by keys through the headless driver.

#include "tui/widgets/list.hpp"

#include <gtest/gtest.h>

#include "tui/headless.hpp"
#include "widget_test_util.hpp"

namespace tavro::tui {
namespace {

using testing::Trimmed;
using testing::ViewLines;

std::vector<ItemPtr> Menu() {
  return {MakeItem("Launch Environment", "Start from an existing environment."),
          MakeItem("Configuration", "View API key and settings"), MakeItem("Quit", "Exit the CLI")};
}

// Item i is titled "item i" and described "desc i", so a filter on a digit picks out items by
// number.
std::vector<ItemPtr> Numbered(int n) {
  std::vector<ItemPtr> items;
  for (int i = 0; i < n; ++i) items.push_back(MakeItem("item " + std::to_string(i), "desc " + std::to_string(i)));
  return items;
}

std::string SelectedTitle(const List& l) {
  auto item = l.SelectedItem();
  return item ? item->Title() : "<none>";
}

TEST(ListTest, DefaultRenderingOfAMenu) {
  List list(Menu(), NewDefaultDelegate(), 60, 15);
  list.SetTitle("Main Menu");
  list.SetShowStatusBar(false);
  list.SetFilteringEnabled(false);
  EXPECT_EQ(Trimmed(list.View()),
            "   Main Menu\n"
            "\n"
            "│ Launch Environment\n"
            "│ Start from an existing environment.\n"
            "\n"
            "  Configuration\n"
            "  View API key and settings\n"
            "\n"
            "  Quit\n"
            "  Exit the CLI\n"
            "\n"
            "\n"
            "\n"
            "\n"
            "  ↑/k up • ↓/j down • q quit");
  // The rows below the last item are padded, so the view has as many lines as the list's height.
  EXPECT_EQ(ViewLines(list.View()).size(), 15u) << "the view is exactly the list's height";
}

TEST(ListTest, PartsCanBeSwitchedOff) {
  List list(Menu(), NewDefaultDelegate(), 60, 8);
  list.SetShowTitle(false);
  list.SetFilteringEnabled(false);
  list.SetShowStatusBar(false);
  list.SetShowHelp(false);
  list.SetShowPagination(false);
  EXPECT_EQ(Trimmed(list.View()),
            "│ Launch Environment\n"
            "│ Start from an existing environment.\n"
            "\n"
            "  Configuration\n"
            "  View API key and settings\n"
            "\n"
            "  Quit\n"
            "  Exit the CLI");

  list.SetShowStatusBar(true);
  list.SetSize(60, 10);
  // With the status bar back on, it takes the first row in place of the title.
  EXPECT_EQ(ViewLines(list.View())[0], "  3 items");
}

TEST(ListTest, SelectionAndPageKeys) {
  // 10 rows, no title/status/help: three items of 2 lines + 1 blank fit a page, the
  // pagination line takes the last row.
  List list(Numbered(10), NewDefaultDelegate(), 40, 10);
  list.SetShowTitle(false);
  list.SetShowStatusBar(false);
  list.SetShowHelp(false);
  list.SetFilteringEnabled(false);
  // Each item takes 2 rows plus 1 row of spacing between items: 2+1+2+1+2 = 8 rows for three
  // items, and the pagination line needs more of the 10 rows, so a fourth item does not fit. Ten
  // items at 3 per page make pages of 3, 3, 3 and 1, so 4 pages.
  ASSERT_EQ(list.PerPage(), 3);
  ASSERT_EQ(list.TotalPages(), 4);
  Headless h(list);

  struct Step {
    std::string key;
    int index;
  };
  // Traced on pages of 3: "right" and "l" go from 1 to 4 to 7. "pgdown" lands on 9, the only item
  // on the last page, where "f" and "d" stay put. "left" and "h" go to 6 and 3, and "pgup" goes to
  // 0. At either end "down" or "up" does not move, "u" goes back from 9 to 6, and the unbound "x"
  // changes nothing.
  const std::vector<Step> steps = {
      {"down", 1}, {"j", 2},  {"down", 3}, {"up", 2},    {"k", 1},     {"right", 4}, {"l", 7},    {"pgdown", 9},
      {"f", 9},    {"d", 9},  {"left", 6}, {"h", 3},     {"pgup", 0},  {"b", 0},     {"G", 9},    {"down", 9},
      {"g", 0},    {"up", 0}, {"end", 9},  {"u", 6},     {"home", 0},  {"x", 0},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.key);
    // No key in the table makes Key report true.
    EXPECT_FALSE(h.Key(s.key));
    EXPECT_EQ(h.model().Index(), s.index);
  }
  h.Key("G");
  const auto lines = ViewLines(h.model().View());
  EXPECT_EQ(lines.front(), "│ item 9");
  // The last page holds only item 9, so it is the first row. The pagination line shows one dot for
  // each of the 4 pages.
  EXPECT_EQ(lines.back(), "  • • • •");
}

TEST(ListTest, PaginationCanBeHidden) {
  // 11 rows hold four items, or three and the dots.
  List list(Numbered(10), NewDefaultDelegate(), 40, 11);
  list.SetShowTitle(false);
  list.SetShowStatusBar(false);
  list.SetShowHelp(false);
  list.SetFilteringEnabled(false);
  EXPECT_EQ(list.PerPage(), 3);
  list.SetShowPagination(false);
  // Hiding the dots frees the rows they used: four items take 4*2 + 3*1 = 11 rows, exactly the
  // height, so the last row is item 3's description.
  EXPECT_EQ(list.PerPage(), 4);
  const auto lines = ViewLines(list.View());
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[10], "  desc 3");
}

TEST(ListTest, QuitKeys) {
  struct Case {
    const char* key;
    bool quits;
  };
  for (const auto& c : std::vector<Case>{{"q", true}, {"esc", true}, {"ctrl+c", true}, {"enter", false}, {"x", false}}) {
    SCOPED_TRACE(c.key);
    // Each key gets a new list, so one key's quit cannot carry over into the next case.
    Headless h(List(Menu(), NewDefaultDelegate(), 40, 20));
    h.Key(c.key);
    EXPECT_EQ(h.QuitRequested(), c.quits);
  }
}

TEST(ListTest, FilterStates) {
  std::vector<ItemPtr> items = {MakeItem("espocrm"), MakeItem("gitea"), MakeItem("odoo"), MakeItem("mattermost"),
                                MakeItem("Metabase")};
  List list(items, NewDefaultDelegate(), 60, 30);
  list.SetTitle("Select Simulator");
  Headless h(list);
  EXPECT_EQ(h.model().FilterState(), FilterState::kUnfiltered);

  // "down" selects gitea first, so the later index check shows that typing a filter resets the
  // selection.
  h.Key("down");
  h.Key("/");
  EXPECT_EQ(h.model().FilterState(), FilterState::kFiltering);
  EXPECT_EQ(h.runner().PendingTimers(), 1u) << "the filter input's cursor starts blinking";

  // Typing narrows by case-insensitive subsequence, best match first.
  h.Type("MT");
  EXPECT_EQ(h.model().FilterValue(), "MT");
  auto visible = h.model().VisibleItems();
  // Only Metabase and mattermost contain an m followed later by a t. espocrm's only m is its last
  // letter, and gitea and odoo have no m.
  ASSERT_EQ(visible.size(), 2u);
  EXPECT_EQ(visible[0]->Title(), "Metabase");
  EXPECT_EQ(visible[1]->Title(), "mattermost");
  EXPECT_EQ(h.model().Index(), 0) << "typing moves the selection to the best match";
  EXPECT_NE(h.View().find("Filter: MT"), std::string::npos);

  h.Key("down");
  EXPECT_EQ(SelectedTitle(h.model()), "mattermost") << "arrows move among the matches while typing";

  h.Key("enter");
  EXPECT_EQ(h.model().FilterState(), FilterState::kFilterApplied);
  EXPECT_EQ(h.model().VisibleCount(), 2);
  EXPECT_EQ(SelectedTitle(h.model()), "mattermost");

  // esc with a filter applied clears it instead of quitting.
  h.Key("esc");
  EXPECT_FALSE(h.QuitRequested());
  EXPECT_EQ(h.model().FilterState(), FilterState::kUnfiltered);
  EXPECT_EQ(h.model().VisibleCount(), 5);

  // esc while typing cancels.
  h.Key("/");
  h.Type("git");
  // Only "gitea" contains g, i, t in that order.
  EXPECT_EQ(h.model().VisibleCount(), 1);
  h.Key("esc");
  EXPECT_EQ(h.model().FilterState(), FilterState::kUnfiltered);
  EXPECT_EQ(h.model().FilterValue(), "");
  EXPECT_EQ(h.model().VisibleCount(), 5);
  EXPECT_FALSE(h.QuitRequested());

  // "q" while typing is text; ctrl+c still quits.
  h.Key("/");
  h.Key("q");
  EXPECT_FALSE(h.QuitRequested());
  EXPECT_EQ(h.model().FilterValue(), "q");
  // No title here contains a "q", so the list is empty and shows its empty-filter message.
  EXPECT_EQ(h.model().VisibleCount(), 0);
  EXPECT_NE(h.View().find("Nothing matched."), std::string::npos);
  h.Key("ctrl+c");
  EXPECT_TRUE(h.QuitRequested());
}

TEST(ListTest, AcceptingAnEmptyOrFruitlessFilterResets) {
  // The empty filter and one that matches nothing both fall back to the unfiltered list of all
  // three items, not an applied filter.
  for (const char* typed : {"", "zzz"}) {
    SCOPED_TRACE(typed);
    Headless h(List(Menu(), NewDefaultDelegate(), 60, 30));
    h.Key("/");
    h.Type(typed);
    h.Key("enter");
    EXPECT_EQ(h.model().FilterState(), FilterState::kUnfiltered);
    EXPECT_EQ(h.model().VisibleCount(), 3);
  }
}

TEST(ListTest, FilterRanksBestMatchesFirst) {
  std::vector<ItemPtr> items = {MakeItem("a big cat"), MakeItem("abc"), MakeItem("xabc"), MakeItem("AbstractBaseClass")};
  List list(items, NewDefaultDelegate(), 60, 30);
  // SetFilterText applies a filter directly, without entering the typing state. All four titles
  // contain a, b, c in that order, so none is dropped and only their order is tested.
  list.SetFilterText("abc");
  ASSERT_EQ(list.FilterState(), FilterState::kFilterApplied);
  std::vector<std::string> titles;
  for (const auto& i : list.VisibleItems()) titles.push_back(i->Title());
  ASSERT_EQ(titles.size(), 4u);
  EXPECT_EQ(titles[0], "abc") << "an exact match ranks first";
}

TEST(ListTest, StatusBarCountsItems) {
  List list(Menu(), NewDefaultDelegate(), 60, 30);
  // Row 0 is the title and row 1 is blank, so the status line is row 2.
  EXPECT_EQ(ViewLines(list.View())[2], "  3 items");
  list.SetFilterText("conf");
  // Only "Configuration" has c, o, n, f in that order; the count shows matches out of all items,
  // followed by the filter text.
  EXPECT_EQ(ViewLines(list.View())[2], "  1 of 3 items • “conf”");
  list.ResetFilter();
  list.SetItems({MakeItem("only")});
  EXPECT_EQ(ViewLines(list.View())[2], "  1 item");
  list.SetItems({});
  // An empty list reads "No items" and has no selection, so SelectedItem gives nullptr.
  EXPECT_EQ(ViewLines(list.View())[2], "  No items");
  EXPECT_EQ(list.SelectedItem(), nullptr);
}

TEST(ListTest, NewItemsKeepTheFilterAndClampTheSelection) {
  List list(Numbered(10), NewDefaultDelegate(), 40, 40);
  list.Select(8);
  list.SetItems(Numbered(3));
  // Index 8 is past the end of three items, so the selection is clamped to the last one, index 2.
  EXPECT_EQ(list.Index(), 2);
  list.SetFilterText("1");
  list.SetItems(Numbered(12));
  std::vector<std::string> titles;
  for (const auto& i : list.VisibleItems()) titles.push_back(i->Title());
  // The applied filter "1" is kept across SetItems and matches only the titles of the twelve new
  // items that contain a 1.
  EXPECT_EQ(titles, (std::vector<std::string>{"item 1", "item 10", "item 11"}));
}

// A delegate of the simulator-picker kind: "> " on the selected item, height 2, spacing 1.
class ArrowDelegate final : public ItemDelegate {
 public:
  int Height() const override { return 2; }
  int Spacing() const override { return 1; }
  std::string Render(const List& list, int index, const Item& item) const override {
    // Only the row at the list's current index gets the "> " marker. Both kinds of item indent the
    // description by four spaces, so the columns line up whether or not the item is selected.
    if (index == list.Index()) return "  > " + item.Title() + "\n    " + item.Description();
    return "    " + item.Title() + "\n    " + item.Description();
  }
};

TEST(ListTest, CustomDelegateDrawsItems) {
  List list(Menu(), std::make_shared<ArrowDelegate>(), 60, 20);
  list.SetShowTitle(false);
  list.SetShowStatusBar(false);
  list.SetShowHelp(false);
  list.SetFilteringEnabled(false);
  Headless h(list);
  h.Key("down");
  const auto lines = ViewLines(h.model().View());
  EXPECT_EQ(lines[0], "    Launch Environment");
  // After "down", Configuration is selected. The first item takes rows 0 and 1 and the spacing
  // takes row 2, so the second item starts on row 3.
  EXPECT_EQ(lines[3], "  > Configuration");
  EXPECT_EQ(lines[4], "    View API key and settings");
}

TEST(ListTest, HelpLineFollowsTheFilterState) {
  Headless h(List(Menu(), NewDefaultDelegate(), 80, 20));
  // Unfiltered, the help line offers "/ filter"; while typing it offers only apply and cancel;
  // with a filter applied it adds "esc clear filter".
  EXPECT_EQ(ViewLines(h.model().View()).back(), "  ↑/k up • ↓/j down • / filter • q quit");
  h.Key("/");
  EXPECT_EQ(ViewLines(h.model().View()).back(), "  enter apply filter • esc cancel");
  h.Type("con");
  h.Key("enter");
  EXPECT_EQ(ViewLines(h.model().View()).back(), "  ↑/k up • ↓/j down • esc clear filter • / filter • q quit");
}

}  // namespace
}  // namespace tavro::tui
