#pragma once

// A list of items with a title bar, a status bar, pagination, a help line and a fuzzy
// filter, every part switchable and the whole sized width × height (its view is always
// exactly `height` lines).
//
// Keys: up/k, down/j; left/h/pgup/b/u and right/l/pgdown/f/d change page; home/g and
// end/G; "/" starts the filter. While the filter is typed, keys go to it (up and down
// still move), enter applies it and esc cancels it; esc with a filter applied clears
// it. q and esc (esc only when no filter is applied) and ctrl+c return the quit command.
//
// Items are shared, immutable values; a screen's own item kinds derive from Item and
// come back through SelectedItem() (dynamic_pointer_cast, or SelectedAs<T>()).

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tui/cmd.hpp"
#include "tui/style/style.hpp"
#include "tui/widgets/fuzzy.hpp"
#include "tui/widgets/help.hpp"
#include "tui/widgets/textinput.hpp"

namespace tavro::tui {

class Item {
 public:
  virtual ~Item() = default;
  virtual std::string Title() const = 0;
  virtual std::string Description() const { return {}; }
  // The text the filter matches against.
  virtual std::string FilterValue() const = 0;
};
using ItemPtr = std::shared_ptr<const Item>;

// An item that is only a title and a description (the filter matches the title).
ItemPtr MakeItem(std::string title, std::string description = {});

class List;

// Draws the items of a list. Every item takes exactly Height() lines (what Render
// returns is cut or padded to that), with Spacing() blank lines between items.
class ItemDelegate {
 public:
  virtual ~ItemDelegate() = default;
  virtual int Height() const = 0;
  virtual int Spacing() const = 0;
  // `index` counts the list's visible items; the selected one is list.Index().
  virtual std::string Render(const List& list, int index, const Item& item) const = 0;
  // Messages the list does not use itself.
  virtual Cmd Update(const Msg& /*msg*/, List& /*list*/) const { return {}; }
  // Bindings added to the list's help line.
  virtual std::vector<KeyBinding> ShortHelp() const { return {}; }
};
using DelegatePtr = std::shared_ptr<const ItemDelegate>;

struct DefaultItemStyles {
  Style normal_title, normal_desc;
  Style selected_title, selected_desc;  // the selected item: a bar on the left, accent colours
  Style dimmed_title, dimmed_desc;      // while an empty filter is typed
  Style filter_match;                   // added to matched characters
};
DefaultItemStyles MakeDefaultItemStyles();

// The standard rendering: the title, the description under it (when shown), one blank
// line between items.
class DefaultDelegate final : public ItemDelegate {
 public:
  DefaultDelegate();

  DefaultDelegate& SetShowDescription(bool show);
  DefaultDelegate& SetHeight(int height) { height_ = std::max(1, height); return *this; }
  DefaultDelegate& SetSpacing(int spacing) { spacing_ = std::max(0, spacing); return *this; }
  DefaultDelegate& SetStyles(DefaultItemStyles styles) { styles_ = std::move(styles); return *this; }
  bool ShowDescription() const { return show_description_; }
  const DefaultItemStyles& Styles() const { return styles_; }

  int Height() const override { return height_; }
  int Spacing() const override { return spacing_; }
  std::string Render(const List& list, int index, const Item& item) const override;

 private:
  bool show_description_ = true;
  int height_ = 2;
  int spacing_ = 1;
  DefaultItemStyles styles_;
};

DelegatePtr NewDefaultDelegate();

enum class FilterState { kUnfiltered, kFiltering, kFilterApplied };
// "unfiltered", "filtering", "filter applied"
const char* FilterStateName(FilterState state);

struct ListStyles {
  Style title_bar;
  Style title;
  Style filter_prompt;
  Style filter_cursor;
  Style status_bar;
  Style status_empty;
  Style no_items;
  Style pagination;
  Style active_dot;
  Style inactive_dot;
  Style help;
};
ListStyles DefaultListStyles();

struct ListKeyMap {
  KeyBinding cursor_up = Bind({"up", "k"}, "↑/k", "up");
  KeyBinding cursor_down = Bind({"down", "j"}, "↓/j", "down");
  KeyBinding prev_page = Bind({"left", "h", "pgup", "b", "u"}, "←/h/pgup", "prev page");
  KeyBinding next_page = Bind({"right", "l", "pgdown", "f", "d"}, "→/l/pgdn", "next page");
  KeyBinding goto_start = Bind({"home", "g"}, "g/home", "go to start");
  KeyBinding goto_end = Bind({"end", "G"}, "G/end", "go to end");
  KeyBinding filter = Bind({"/"}, "/", "filter");
  KeyBinding clear_filter = Bind({"esc"}, "esc", "clear filter");
  KeyBinding cancel_while_filtering = Bind({"esc"}, "esc", "cancel");
  KeyBinding accept_while_filtering = Bind({"enter", "tab", "shift+tab"}, "enter", "apply filter");
  KeyBinding move_while_filtering = Bind({"up", "down"});
  KeyBinding quit = Bind({"q", "esc"}, "q", "quit");
  KeyBinding force_quit = Bind({"ctrl+c"});
};

class List {
 public:
  List(std::vector<ItemPtr> items = {}, DelegatePtr delegate = NewDefaultDelegate(), int width = 0,
       int height = 0);

  void SetSize(int width, int height);
  void SetWidth(int width) { SetSize(width, height_); }
  void SetHeight(int height) { SetSize(width_, height); }
  int Width() const { return width_; }
  int Height() const { return height_; }

  void SetTitle(std::string title) { title_ = std::move(title); }
  const std::string& Title() const { return title_; }
  void SetShowTitle(bool show) { show_title_ = show; }
  bool ShowTitle() const { return show_title_; }
  // Whether the title bar keeps room for the filter input.
  void SetShowFilter(bool show) { show_filter_ = show; }
  void SetFilteringEnabled(bool enabled);
  bool FilteringEnabled() const { return filtering_enabled_; }
  void SetShowStatusBar(bool show) { show_status_bar_ = show; }
  bool ShowStatusBar() const { return show_status_bar_; }
  void SetShowPagination(bool show) { show_pagination_ = show; }
  bool ShowPagination() const { return show_pagination_; }
  void SetShowHelp(bool show) { show_help_ = show; }
  bool ShowHelp() const { return show_help_; }
  // Words for the status bar ("3 items").
  void SetStatusBarItemName(std::string singular, std::string plural);

  // Replaces the items; an active filter is applied to the new ones.
  void SetItems(std::vector<ItemPtr> items);
  const std::vector<ItemPtr>& Items() const { return items_; }
  // The items shown: all of them, or the filter's matches best first.
  std::vector<ItemPtr> VisibleItems() const;
  int VisibleCount() const;
  // The visible item at `index` (0 <= index < VisibleCount()), without copying the list.
  const ItemPtr& VisibleAt(int index) const;
  // The highlighted item among the visible ones, or null when there is none.
  ItemPtr SelectedItem() const;
  template <typename T>
  std::shared_ptr<const T> SelectedAs() const {
    return std::dynamic_pointer_cast<const T>(SelectedItem());
  }
  // Index of the highlighted item among the visible ones.
  int Index() const { return index_; }
  void Select(int index);
  // Matched code points of the visible item at `index` (empty when not filtering).
  std::vector<std::size_t> MatchesForItem(int index) const;

  tui::FilterState FilterState() const { return state_; }
  // The filter's text.
  std::string FilterValue() const { return filter_input_.Value(); }
  bool SettingFilter() const { return state_ == tui::FilterState::kFiltering; }
  bool IsFiltered() const { return state_ == tui::FilterState::kFilterApplied; }
  // Back to all items, no filter.
  void ResetFilter();
  // Sets the filter's text and applies it, as if typed and accepted.
  void SetFilterText(std::string_view text);

  void SetDelegate(DelegatePtr delegate);
  const ItemDelegate& Delegate() const { return *delegate_; }
  void SetStyles(ListStyles styles);
  const ListStyles& Styles() const { return styles_; }
  ListKeyMap& keymap() { return keys_; }

  int Page() const;
  int TotalPages() const;
  int PerPage() const;

  std::vector<KeyBinding> ShortHelp() const;

  Cmd Init() { return {}; }
  Cmd Update(const Msg& msg);
  std::string View() const;

 private:
  struct Layout {
    int per_page = 1;
    int items_height = 0;
    bool pagination = false;
  };
  Layout ComputeLayout() const;
  bool TitleSectionShown() const;
  std::string TitleView() const;
  std::string StatusView() const;
  std::string ItemsView(const Layout& layout) const;
  std::string PaginationView(const Layout& layout) const;
  std::string HelpView() const;
  void ApplyFilter();
  void ClampIndex();
  Cmd HandleFilteringKey(const KeyMsg& key, const Msg& msg);
  void ChangePage(int delta);

  std::vector<ItemPtr> items_;
  std::shared_ptr<const std::vector<FuzzyTarget>> targets_;
  std::vector<FuzzyMatch> matches_;
  tui::FilterState state_ = tui::FilterState::kUnfiltered;
  TextInput filter_input_;
  int index_ = 0;
  int width_ = 0;
  int height_ = 0;
  std::string title_ = "List";
  bool show_title_ = true;
  bool show_filter_ = true;
  bool filtering_enabled_ = true;
  bool show_status_bar_ = true;
  bool show_pagination_ = true;
  bool show_help_ = true;
  std::string item_singular_ = "item";
  std::string item_plural_ = "items";
  DelegatePtr delegate_;
  ListStyles styles_;
  ListKeyMap keys_;
  Help help_;
};

}  // namespace tavro::tui
