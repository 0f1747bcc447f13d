/*
 * Lays rows of text out for a given width. WrapLines wraps each line after a prefix, `first` for
 * the first input line and `rest` for every later row, and repeats the line's leading spaces on
 * each of its rows. JoinWrapped packs items into rows joined by a separator, wrapping any item
 * wider than a row on its own.
 */
#include "tui/style/wrap.hpp"

#include <algorithm>

#include "tui/style/width.hpp"

namespace tavro::tui {

std::vector<std::string> WrapLines(std::string_view text, int width, std::string_view first, std::string_view rest) {
  std::vector<std::string> rows;
  const int rest_w = DisplayWidth(rest);
  bool at_start = true;
  for (std::string_view line : SplitLines(text)) {
    // find_first_not_of gives npos for a line of spaces; min clamps it, so the whole line is lead
    // and counts as empty.
    const std::string_view lead = line.substr(0, std::min(line.find_first_not_of(' '), line.size()));
    const std::string_view words = line.substr(lead.size());
    // at_start turns false after the first line even when it is blank, so a blank first line
    // leaves `first` unused.
    const std::string_view prefix = at_start ? first : rest;
    at_start = false;
    if (words.empty()) {
      rows.emplace_back();
      continue;
    }
    // The rows after the line's first keep its indentation too, under the later prefix.
    const int room = width - std::max(DisplayWidth(prefix), rest_w) - static_cast<int>(lead.size());
    // One room serves all rows: width 40, prefixes of 2 columns and a lead of 4 leave 34. The
    // floor of 1 keeps WordWrap wrapping, since it leaves text unwrapped at 0 or less.
    const std::string text_rows = width > 0 ? WordWrap(words, std::max(1, room)) : std::string(words);
    const auto wrapped = SplitLines(text_rows);
    for (std::size_t i = 0; i < wrapped.size(); ++i) {
      std::string row(i == 0 ? prefix : rest);
      row.append(lead);
      row.append(wrapped[i]);
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

std::vector<std::string> JoinWrapped(const std::vector<std::string>& items, std::string_view separator, int width) {
  std::vector<std::string> rows;
  std::string row;
  int row_w = 0;
  const int sep_w = DisplayWidth(separator);
  for (const auto& item : items) {
    const int item_w = DisplayWidth(item);
    // A width of 0 or less puts every item on one row; otherwise an item joins the row while
    // separator and item still fit.
    if (!row.empty() && (width <= 0 || row_w + sep_w + item_w <= width)) {
      row.append(separator);
      row.append(item);
      row_w += sep_w + item_w;
      continue;
    }
    if (!row.empty()) rows.push_back(std::move(row));
    row.clear();
    row_w = 0;
    // An item wider than a row is word-wrapped alone; its last piece starts a row that later items
    // may join.
    if (width > 0 && item_w > width) {
      const std::string wrapped = WordWrap(item, width);
      const auto pieces = SplitLines(wrapped);
      for (std::size_t i = 0; i + 1 < pieces.size(); ++i) rows.emplace_back(pieces[i]);
      row = std::string(pieces.back());
      row_w = DisplayWidth(row);
    } else {
      row = item;
      row_w = item_w;
    }
  }
  // An empty last row is never emitted.
  if (!row.empty()) rows.push_back(std::move(row));
  return rows;
}

}  // namespace tavro::tui
