/*
 * Implements the list widget and its default item delegate. SetItems keeps one prepared fuzzy
 * target per non-null item at the same index, and each entry of matches_ points back into items_
 * through its index. The visible items are all items, or, when the filter is not unfiltered and
 * its text is non-empty, the matches in score order. index_ counts visible items, and ClampIndex
 * pulls it back into range after they change. View first computes a Layout, which measures the
 * other sections so the items area takes the remaining height.
 */
#include "tui/widgets/list.hpp"

#include <algorithm>

#include "tui/style/width.hpp"

namespace tavro::tui {

namespace {

// Item made by MakeItem; the filter matches its title only.
class BasicItem final : public Item {
 public:
  BasicItem(std::string title, std::string description)
      : title_(std::move(title)), description_(std::move(description)) {}
  std::string Title() const override { return title_; }
  std::string Description() const override { return description_; }
  std::string FilterValue() const override { return title_; }

 private:
  std::string title_;
  std::string description_;
};

const Color kAccent = AdaptiveColor{"#A64CC4", "#D98CF0"};
const Color kAccentDim = AdaptiveColor{"#C58BD6", "#A36BB5"};
const Color kText = AdaptiveColor{"#1F1F1F", "#E4E4E4"};
const Color kTextDim = AdaptiveColor{"#8F8A90", "#7C7C7C"};
const Color kTextFaint = AdaptiveColor{"#BDB6BE", "#505050"};

// Cuts or pads a rendered block to exactly `lines` lines.
void FitLines(std::string_view block, int lines, std::vector<std::string>& out) {
  // Extra lines are dropped and missing ones become empty, so a three-line render at height 2
  // keeps two lines and a one-line render gains an empty one.
  auto split = SplitLines(block);
  for (int i = 0; i < lines; ++i) {
    out.emplace_back(static_cast<std::size_t>(i) < split.size() ? split[static_cast<std::size_t>(i)]
                                                                : std::string_view());
  }
}

// `text` painted with `base`, the code points at `positions` also with `match`.
std::string PaintMatches(const std::string& text, const std::vector<std::size_t>& positions, const Style& base,
                         const Style& match) {
  // With no positions the text comes back unpainted. Otherwise consecutive code points with the
  // same matched flag are gathered into runs, and each run is painted once, e.g. "list" with {0,1}
  // gives match("li") + base("st").
  if (positions.empty()) return text;
  std::string out;
  std::string run;
  bool run_matched = false;
  std::size_t rune = 0;
  std::size_t p = 0;
  auto flush = [&] {
    if (run.empty()) return;
    out += run_matched ? match.Paint(run) : base.Paint(run);
    run.clear();
  };
  for (const Rune& r : Runes(text)) {
    while (p < positions.size() && positions[p] < rune) ++p;
    const bool matched = p < positions.size() && positions[p] == rune;
    if (matched != run_matched) {
      flush();
      run_matched = matched;
    }
    run.append(r.bytes);
    ++rune;
  }
  flush();
  return out;
}

// An empty filter being typed counts as inactive, so all items stay visible.
bool FilterActive(FilterState state, const std::string& text) {
  return state != tui::FilterState::kUnfiltered && !text.empty();
}

}  // namespace

ItemPtr MakeItem(std::string title, std::string description) {
  return std::make_shared<BasicItem>(std::move(title), std::move(description));
}

DefaultItemStyles MakeDefaultItemStyles() {
  DefaultItemStyles s;
  s.normal_title = Style().Foreground(kText).PaddingLeft(2);
  s.normal_desc = Style().Foreground(kTextDim).PaddingLeft(2);
  // A left border alone draws the selection bar used by both selected styles.
  const Style bar = Style().SetBorder(NormalBorder(), false, false, false, true).BorderForeground(kAccent).PaddingLeft(1);
  s.selected_title = bar.Foreground(kAccent);
  s.selected_desc = bar.Foreground(kAccentDim);
  s.dimmed_title = Style().Foreground(kTextDim).PaddingLeft(2);
  s.dimmed_desc = Style().Foreground(kTextFaint).PaddingLeft(2);
  s.filter_match = Style().Underline();
  return s;
}

DefaultDelegate::DefaultDelegate() : styles_(MakeDefaultItemStyles()) {}

DefaultDelegate& DefaultDelegate::SetShowDescription(bool show) {
  show_description_ = show;
  // Height follows the flag: two lines with a description, one without. A later SetHeight
  // overrides this.
  height_ = show ? 2 : 1;
  return *this;
}

std::string DefaultDelegate::Render(const List& list, int index, const Item& item) const {
  std::string title = item.Title();
  std::string desc = item.Description();
  if (list.Width() > 0) {
    // Title and description share the room left after the title style's horizontal frame, at least
    // 1. For example, width 40 with a frame of 2 leaves 38 columns.
    const int room = std::max(1, list.Width() - styles_.normal_title.GetHorizontalFrameSize());
    title = Truncate(title, room, "…");
    desc = Truncate(desc, room, "…");
  }
  const auto state = list.FilterState();
  // While an empty filter is being typed, every item is dimmed and the selection is not
  // highlighted.
  const bool empty_filter = state == tui::FilterState::kFiltering && list.FilterValue().empty();
  const bool selected = index == list.Index();

  const Style* title_style = &styles_.normal_title;
  const Style* desc_style = &styles_.normal_desc;
  if (empty_filter) {
    title_style = &styles_.dimmed_title;
    desc_style = &styles_.dimmed_desc;
  } else if (selected) {
    title_style = &styles_.selected_title;
    desc_style = &styles_.selected_desc;
  }
  if (!empty_filter && state != tui::FilterState::kUnfiltered) {
    // Matched characters keep the title style's foreground and add an underline.
    const Style match = Style().Foreground(title_style->GetForeground()).Underline();
    title = PaintMatches(title, list.MatchesForItem(index), *title_style, match);
  }
  std::string out = title_style->Render(title);
  if (show_description_) out += "\n" + desc_style->Render(desc);
  return out;
}

DelegatePtr NewDefaultDelegate() { return std::make_shared<DefaultDelegate>(); }

const char* FilterStateName(FilterState state) {
  switch (state) {
    case tui::FilterState::kUnfiltered: return "unfiltered";
    case tui::FilterState::kFiltering: return "filtering";
    case tui::FilterState::kFilterApplied: return "filter applied";
  }
  return "unknown";
}

ListStyles DefaultListStyles() {
  ListStyles s;
  s.title_bar = Style().Padding(0, 0, 1, 2);
  s.title = Style().Background("#5B4FD0").Foreground("#FFFDF5").Padding(0, 1);
  s.filter_prompt = Style().Foreground(kAccent);
  s.filter_cursor = Style().Foreground(kAccent);
  s.status_bar = Style().Foreground(kTextDim).Padding(0, 0, 1, 2);
  s.status_empty = Style().Foreground(kTextFaint);
  s.no_items = Style().Foreground(kTextDim).PaddingLeft(2);
  s.pagination = Style().PaddingLeft(2);
  s.active_dot = Style().Foreground(AdaptiveColor{"#3C3C3C", "#DDDDDD"});
  s.inactive_dot = Style().Foreground(AdaptiveColor{"#C6C6C6", "#4A4A4A"});
  s.help = Style().Padding(1, 0, 0, 2);
  return s;
}

List::List(std::vector<ItemPtr> items, DelegatePtr delegate, int width, int height)
    : delegate_(delegate ? std::move(delegate) : NewDefaultDelegate()), styles_(DefaultListStyles()) {
  filter_input_.SetPrompt("Filter: ");
  filter_input_.SetPromptStyle(styles_.filter_prompt);
  filter_input_.SetCursorStyle(styles_.filter_cursor);
  SetItems(std::move(items));
  SetSize(width, height);
}

void List::SetSize(int width, int height) {
  width_ = std::max(0, width);
  height_ = std::max(0, height);
  // Two columns are taken off for the help style's left padding. Widths up to 2 give 0, which
  // leaves the help line unlimited.
  help_.SetWidth(width_ > 2 ? width_ - 2 : 0);
  // The space after the prompt and padding, at least 1. For example, width 30 with the 8-column
  // "Filter: " prompt leaves 20.
  if (width_ > 0) filter_input_.SetWidth(std::max(1, width_ - 2 - DisplayWidth(filter_input_.Prompt())));
}

void List::SetFilteringEnabled(bool enabled) {
  filtering_enabled_ = enabled;
  if (!enabled) ResetFilter();
}

void List::SetStatusBarItemName(std::string singular, std::string plural) {
  item_singular_ = std::move(singular);
  item_plural_ = std::move(plural);
}

void List::SetItems(std::vector<ItemPtr> items) {
  items_.clear();
  items_.reserve(items.size());
  auto targets = std::make_shared<std::vector<FuzzyTarget>>();
  targets->reserve(items.size());
  for (auto& item : items) {
    // Null items are dropped without leaving a gap, which keeps each item at the same index as its
    // target.
    if (!item) continue;
    targets->push_back(PrepareFuzzyTarget(item->FilterValue()));
    items_.push_back(std::move(item));
  }
  targets_ = std::move(targets);
  // Reruns an existing filter so that matches_ never indexes past the new items.
  if (state_ != tui::FilterState::kUnfiltered) ApplyFilter();
  ClampIndex();
}

std::vector<ItemPtr> List::VisibleItems() const {
  if (!FilterActive(state_, filter_input_.Value())) return items_;
  std::vector<ItemPtr> out;
  out.reserve(matches_.size());
  for (const auto& m : matches_) out.push_back(items_[m.index]);
  return out;
}

int List::VisibleCount() const {
  if (!FilterActive(state_, filter_input_.Value())) return static_cast<int>(items_.size());
  return static_cast<int>(matches_.size());
}

const ItemPtr& List::VisibleAt(int index) const {
  // No bounds check here; callers keep 0 <= index < VisibleCount().
  if (!FilterActive(state_, filter_input_.Value())) return items_[static_cast<std::size_t>(index)];
  return items_[matches_[static_cast<std::size_t>(index)].index];
}

ItemPtr List::SelectedItem() const {
  if (index_ < 0 || index_ >= VisibleCount()) return nullptr;
  return VisibleAt(index_);
}

void List::Select(int index) {
  index_ = index;
  ClampIndex();
}

std::vector<std::size_t> List::MatchesForItem(int index) const {
  if (!FilterActive(state_, filter_input_.Value())) return {};
  if (index < 0 || index >= static_cast<int>(matches_.size())) return {};
  return matches_[static_cast<std::size_t>(index)].positions;
}

// With nothing visible the range is [0, 0], so index_ becomes 0 and never -1.
void List::ClampIndex() { index_ = std::clamp(index_, 0, std::max(0, VisibleCount() - 1)); }

void List::ApplyFilter() {
  const std::string text = filter_input_.Value();
  matches_ = text.empty() ? std::vector<FuzzyMatch>{} : FuzzyFind(text, *targets_);
}

void List::ResetFilter() {
  state_ = tui::FilterState::kUnfiltered;
  filter_input_.Reset();
  filter_input_.Blur();
  matches_.clear();
  ClampIndex();
}

void List::SetFilterText(std::string_view text) {
  filter_input_.SetValue(text);
  filter_input_.Blur();
  // Empty text means unfiltered. Otherwise the state goes straight to applied, and the highlight
  // returns to the best match.
  state_ = filter_input_.Value().empty() ? tui::FilterState::kUnfiltered : tui::FilterState::kFilterApplied;
  ApplyFilter();
  index_ = 0;
  ClampIndex();
}

void List::SetDelegate(DelegatePtr delegate) {
  if (delegate) delegate_ = std::move(delegate);
}

void List::SetStyles(ListStyles styles) {
  styles_ = std::move(styles);
  filter_input_.SetPromptStyle(styles_.filter_prompt);
  filter_input_.SetCursorStyle(styles_.filter_cursor);
}

bool List::TitleSectionShown() const { return show_title_ || (filtering_enabled_ && show_filter_); }

List::Layout List::ComputeLayout() const {
  Layout l;
  const int spacing = delegate_->Spacing();
  if (height_ <= 0) {
    // No height set: as tall as the items need.
    const int n = VisibleCount();
    l.per_page = std::max(1, n);
    // For example, 3 items of height 2 with spacing 1 need 3*2 + 2*1 = 8 lines. An empty list
    // keeps one line for its message.
    l.items_height = n == 0 ? 1 : n * delegate_->Height() + (n - 1) * spacing;
    return l;
  }
  int avail = height_;
  if (TitleSectionShown()) avail -= tui::Height(TitleView());
  if (show_status_bar_) avail -= tui::Height(StatusView());
  if (show_help_) avail -= tui::Height(HelpView());
  const int unit = std::max(1, delegate_->Height() + spacing);
  // Adding spacing once allows for there being no gap after the last item: avail 11, height 2 and
  // spacing 1 give 12/3 = 4 items, which take 4*2 + 3 = 11 lines.
  l.per_page = std::max(1, (avail + spacing) / unit);
  // Pagination costs one line and is shown only when the items overflow a page; per_page is then
  // recomputed without that line.
  if (show_pagination_ && VisibleCount() > l.per_page) {
    l.pagination = true;
    avail -= 1;
    l.per_page = std::max(1, (avail + spacing) / unit);
  }
  // The whole remaining height goes to the items, not just per_page items, so the items area pads
  // the view out to height_.
  l.items_height = std::max(0, avail);
  return l;
}

int List::PerPage() const { return ComputeLayout().per_page; }
int List::Page() const { return index_ / PerPage(); }
int List::TotalPages() const {
  const int per = PerPage();
  return std::max(1, (VisibleCount() + per - 1) / per);
}

std::vector<KeyBinding> List::ShortHelp() const {
  if (state_ == tui::FilterState::kFiltering) return {keys_.accept_while_filtering, keys_.cancel_while_filtering};
  std::vector<KeyBinding> out{keys_.cursor_up, keys_.cursor_down};
  if (state_ == tui::FilterState::kFilterApplied) out.push_back(keys_.clear_filter);
  if (filtering_enabled_) out.push_back(keys_.filter);
  out.push_back(keys_.quit);
  for (auto& b : delegate_->ShortHelp()) out.push_back(std::move(b));
  return out;
}

void List::ChangePage(int delta) {
  const int per = PerPage();
  const int n = VisibleCount();
  if (n == 0) return;
  const int pages = (n + per - 1) / per;
  // Keeps the row within the page, capped at the last item of a shorter page. With per 4, 10
  // items, index 5 and delta +1, the result is page 2, which holds 2 items, giving index 8 +
  // min(1, 1) = 9.
  const int page = std::clamp(index_ / per + delta, 0, pages - 1);
  const int in_page = index_ % per;
  const int last_in_page = std::min(per, n - page * per) - 1;
  index_ = page * per + std::min(in_page, last_in_page);
}

Cmd List::HandleFilteringKey(const KeyMsg& key, const Msg& msg) {
  if (keys_.cancel_while_filtering.Matches(key)) {
    ResetFilter();
    return {};
  }
  if (keys_.accept_while_filtering.Matches(key)) {
    // Accepting an empty filter, or one with no matches, drops it instead of applying it.
    if (filter_input_.Value().empty() || matches_.empty()) {
      ResetFilter();
    } else {
      state_ = tui::FilterState::kFilterApplied;
      filter_input_.Blur();
      ClampIndex();
    }
    return {};
  }
  if (keys_.move_while_filtering.Matches(key)) {
    // This binding holds only "up" and "down", so its text gives the direction, while k and j
    // reach the input as text.
    index_ += key.text == "up" ? -1 : 1;
    ClampIndex();
    return {};
  }
  const std::string before = filter_input_.Value();
  Cmd cmd = filter_input_.Update(msg);
  // The filter reruns only when the text changed, and the highlight then returns to the best
  // match.
  if (filter_input_.Value() != before) {
    ApplyFilter();
    index_ = 0;
  }
  return cmd;
}

Cmd List::Update(const Msg& msg) {
  const auto* key = msg.As<KeyMsg>();
  if (key == nullptr) {
    // Blink timers of the filter input, and whatever the delegate wants.
    Cmd cmd = filter_input_.Update(msg);
    return Batch(std::move(cmd), delegate_->Update(msg, *this));
  }
  if (keys_.force_quit.Matches(*key)) return Quit();
  // While typing, every key except ctrl+c goes to the filter handler, so q and esc do not quit.
  if (state_ == tui::FilterState::kFiltering) return HandleFilteringKey(*key, msg);

  // This check comes before quit, which also binds esc, so esc clears an applied filter instead of
  // quitting.
  if (state_ == tui::FilterState::kFilterApplied && keys_.clear_filter.Matches(*key)) {
    ResetFilter();
    return {};
  }
  if (filtering_enabled_ && keys_.filter.Matches(*key)) {
    state_ = tui::FilterState::kFiltering;
    filter_input_.CursorEnd();
    // Reruns the filter on the kept text, so reopening an applied filter shows its matches.
    ApplyFilter();
    ClampIndex();
    return filter_input_.Focus();
  }
  if (keys_.quit.Matches(*key)) return Quit();

  const int n = VisibleCount();
  if (keys_.cursor_up.Matches(*key)) {
    index_ = std::max(0, index_ - 1);
  } else if (keys_.cursor_down.Matches(*key)) {
    index_ = std::min(std::max(0, n - 1), index_ + 1);
  } else if (keys_.prev_page.Matches(*key)) {
    ChangePage(-1);
  } else if (keys_.next_page.Matches(*key)) {
    ChangePage(1);
  } else if (keys_.goto_start.Matches(*key)) {
    index_ = 0;
  } else if (keys_.goto_end.Matches(*key)) {
    index_ = std::max(0, n - 1);
  } else {
    // Keys the list does not bind go to the delegate.
    return delegate_->Update(msg, *this);
  }
  return {};
}

std::string List::TitleView() const {
  std::string view;
  if (state_ == tui::FilterState::kFiltering) {
    view = filter_input_.View();
  } else if (show_title_ && !title_.empty()) {
    view = styles_.title.Render(title_);
  }
  return styles_.title_bar.Render(view);
}

std::string List::StatusView() const {
  const int total = static_cast<int>(items_.size());
  const int visible = VisibleCount();
  // The noun follows the total, giving "1 of 3 items".
  auto noun = [&](int n) { return n == 1 ? item_singular_ : item_plural_; };
  std::string text;
  if (total == 0) {
    text = styles_.status_empty.Paint("No " + item_plural_);
  } else if (FilterActive(state_, filter_input_.Value())) {
    text = visible == 0 ? "Nothing matched"
                        : std::to_string(visible) + " of " + std::to_string(total) + " " + noun(total);
    if (state_ == tui::FilterState::kFilterApplied) text += " • “" + filter_input_.Value() + "”";
  } else {
    text = std::to_string(total) + " " + noun(total);
  }
  return styles_.status_bar.Render(text);
}

std::string List::ItemsView(const Layout& layout) const {
  std::vector<std::string> lines;
  const int n = VisibleCount();
  if (n == 0) {
    // Only an active filter with no matches says "Nothing matched"; otherwise the message names
    // the item kind.
    const std::string msg = items_.empty() || !FilterActive(state_, filter_input_.Value())
                                ? "No " + item_plural_ + "."
                                : std::string("Nothing matched.");
    lines.push_back(styles_.no_items.Render(msg));
  } else {
    // Only the page holding index_ is drawn: with per_page 4, index 6 draws items 4 to 7.
    const int start = (index_ / layout.per_page) * layout.per_page;
    const int end = std::min(n, start + layout.per_page);
    for (int i = start; i < end; ++i) {
      if (i > start) {
        for (int s = 0; s < delegate_->Spacing(); ++s) lines.emplace_back();
      }
      FitLines(delegate_->Render(*this, i, *VisibleAt(i)), delegate_->Height(), lines);
    }
  }
  // Cuts or pads the lines with empty ones to the layout's items height.
  lines.resize(static_cast<std::size_t>(layout.items_height));
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

std::string List::PaginationView(const Layout& layout) const {
  const int pages = std::max(1, (VisibleCount() + layout.per_page - 1) / layout.per_page);
  const int page = index_ / layout.per_page;
  std::string dots;
  // Each dot takes two columns. When they would not fit in width minus 4, a counter is shown
  // instead, e.g. "3/20" for 20 pages at width 40.
  if (width_ > 0 && pages * 2 > width_ - 4) {
    dots = std::to_string(page + 1) + "/" + std::to_string(pages);
  } else {
    for (int p = 0; p < pages; ++p) {
      if (p > 0) dots += " ";
      dots += p == page ? styles_.active_dot.Paint("•") : styles_.inactive_dot.Paint("•");
    }
  }
  return styles_.pagination.Render(dots);
}

std::string List::HelpView() const { return styles_.help.Render(help_.ShortView(ShortHelp())); }

std::string List::View() const {
  const Layout layout = ComputeLayout();
  std::vector<std::string> sections;
  if (TitleSectionShown()) sections.push_back(TitleView());
  if (show_status_bar_) sections.push_back(StatusView());
  // The items section is left out when the layout gives it no lines.
  if (layout.items_height > 0) sections.push_back(ItemsView(layout));
  if (layout.pagination) sections.push_back(PaginationView(layout));
  if (show_help_) sections.push_back(HelpView());
  std::string out;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += sections[i];
  }
  return out;
}

}  // namespace tavro::tui
