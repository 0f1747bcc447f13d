/*
 * Implements Style and the SGR wrapper it draws with. Each setter is a const call that returns the
 * Style With produces after its lambda changes one field; sizes are clamped to zero or more and
 * alignment to 0..1. Render cleans tabs and carriage returns, wraps, wraps each line in the text
 * SGR, and adds padding and Height. It then pads every line to one block width by alignment, draws
 * the border around that width, adds margins, and cuts to MaxWidth. Paint and inline styles skip
 * the layout and only add the SGR wrapper. Widths all come from DisplayWidth, so the escape
 * sequences added along the way never count as columns.
 */
#include "tui/style/style.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "tui/style/width.hpp"
#include "tui/with.hpp"

namespace tavro::tui {

namespace {

// An empty piece, such as a colour whose Sequence returned "", adds neither text nor a stray ';'.
void AppendParam(std::string& params, std::string_view p) {
  if (p.empty()) return;
  if (!params.empty()) params.push_back(';');
  params.append(p);
}

}  // namespace

std::string Sgr(std::string_view params, std::string_view text) {
  // No parameters or no text means no wrapper, so an empty "ESC[m" ... "ESC[0m" pair is never
  // emitted.
  if (params.empty() || text.empty()) return std::string(text);
  std::string out;
  // 7 is the fixed overhead: "\x1b[" (2) + "m" (1) + "\x1b[0m" (4).
  out.reserve(text.size() + params.size() + 7);
  out.append("\x1b[").append(params).append("m").append(text).append("\x1b[0m");
  return out;
}

Style Style::Foreground(Color c) const { return With(*this, [&](Style& s) { s.fg_ = std::move(c); }); }
Style Style::Background(Color c) const { return With(*this, [&](Style& s) { s.bg_ = std::move(c); }); }
Style Style::Bold(bool on) const { return With(*this, [&](Style& s) { s.bold_ = on; }); }
Style Style::Italic(bool on) const { return With(*this, [&](Style& s) { s.italic_ = on; }); }
Style Style::Faint(bool on) const { return With(*this, [&](Style& s) { s.faint_ = on; }); }
Style Style::Underline(bool on) const { return With(*this, [&](Style& s) { s.underline_ = on; }); }
Style Style::Reverse(bool on) const { return With(*this, [&](Style& s) { s.reverse_ = on; }); }
Style Style::Strikethrough(bool on) const { return With(*this, [&](Style& s) { s.strike_ = on; }); }

Style Style::Padding(int top, int right, int bottom, int left) const {
  return With(*this, [&](Style& s) {
    s.pad_[0] = std::max(0, top);
    s.pad_[1] = std::max(0, right);
    s.pad_[2] = std::max(0, bottom);
    s.pad_[3] = std::max(0, left);
  });
}
Style Style::PaddingTop(int n) const { return With(*this, [&](Style& s) { s.pad_[0] = std::max(0, n); }); }
Style Style::PaddingRight(int n) const { return With(*this, [&](Style& s) { s.pad_[1] = std::max(0, n); }); }
Style Style::PaddingBottom(int n) const { return With(*this, [&](Style& s) { s.pad_[2] = std::max(0, n); }); }
Style Style::PaddingLeft(int n) const { return With(*this, [&](Style& s) { s.pad_[3] = std::max(0, n); }); }

Style Style::Margin(int top, int right, int bottom, int left) const {
  return With(*this, [&](Style& s) {
    s.margin_[0] = std::max(0, top);
    s.margin_[1] = std::max(0, right);
    s.margin_[2] = std::max(0, bottom);
    s.margin_[3] = std::max(0, left);
  });
}
Style Style::MarginTop(int n) const { return With(*this, [&](Style& s) { s.margin_[0] = std::max(0, n); }); }
Style Style::MarginRight(int n) const { return With(*this, [&](Style& s) { s.margin_[1] = std::max(0, n); }); }
Style Style::MarginBottom(int n) const { return With(*this, [&](Style& s) { s.margin_[2] = std::max(0, n); }); }
Style Style::MarginLeft(int n) const { return With(*this, [&](Style& s) { s.margin_[3] = std::max(0, n); }); }

Style Style::Width(int w) const { return With(*this, [&](Style& s) { s.width_ = std::max(0, w); }); }
Style Style::MaxWidth(int w) const { return With(*this, [&](Style& s) { s.max_width_ = std::max(0, w); }); }
Style Style::Height(int h) const { return With(*this, [&](Style& s) { s.height_ = std::max(0, h); }); }
// Out-of-range positions are pulled in, e.g. Align(2.0) stores 1.0.
Style Style::Align(Position p) const { return With(*this, [&](Style& s) { s.align_ = std::clamp(p, 0.0, 1.0); }); }
Style Style::Inline(bool on) const { return With(*this, [&](Style& s) { s.inline_ = on; }); }

Style Style::SetBorder(Border border, bool top, bool right, bool bottom, bool left) const {
  return With(*this, [&](Style& s) {
    s.border_ = std::move(border);
    s.border_sides_[0] = top;
    s.border_sides_[1] = right;
    s.border_sides_[2] = bottom;
    s.border_sides_[3] = left;
  });
}
Style Style::BorderTop(bool on) const { return With(*this, [&](Style& s) { s.border_sides_[0] = on; }); }
Style Style::BorderRight(bool on) const { return With(*this, [&](Style& s) { s.border_sides_[1] = on; }); }
Style Style::BorderBottom(bool on) const { return With(*this, [&](Style& s) { s.border_sides_[2] = on; }); }
Style Style::BorderLeft(bool on) const { return With(*this, [&](Style& s) { s.border_sides_[3] = on; }); }
Style Style::BorderForeground(Color c) const { return With(*this, [&](Style& s) { s.border_fg_ = std::move(c); }); }
Style Style::BorderBackground(Color c) const { return With(*this, [&](Style& s) { s.border_bg_ = std::move(c); }); }

// Border sides count by the display width of their side string, and only when a border is set and
// that side is on.
int Style::GetHorizontalFrameSize() const {
  int n = pad_[1] + pad_[3] + margin_[1] + margin_[3];
  if (border_) {
    if (border_sides_[1]) n += DisplayWidth(border_->right);
    if (border_sides_[3]) n += DisplayWidth(border_->left);
  }
  return n;
}

int Style::GetVerticalFrameSize() const {
  int n = pad_[0] + pad_[2] + margin_[0] + margin_[2];
  // Top and bottom borders are one line each, matching the single edge line Render draws for them.
  if (border_) n += (border_sides_[0] ? 1 : 0) + (border_sides_[2] ? 1 : 0);
  return n;
}

// Attributes come first, then foreground, then background: bold and underline with unset colours
// give "1;4".
std::string Style::TextSgr(const ColorEnv& env) const {
  std::string params;
  if (bold_) AppendParam(params, "1");
  if (faint_) AppendParam(params, "2");
  if (italic_) AppendParam(params, "3");
  if (underline_) AppendParam(params, "4");
  if (reverse_) AppendParam(params, "7");
  if (strike_) AppendParam(params, "9");
  AppendParam(params, fg_.Sequence(env, false));
  AppendParam(params, bg_.Sequence(env, true));
  return params;
}

std::string Style::Paint(std::string_view text) const { return Paint(text, DefaultColorEnv()); }

std::string Style::Paint(std::string_view text, const ColorEnv& env) const { return Sgr(TextSgr(env), text); }

std::string Style::Render(std::string_view text) const { return Render(text, DefaultColorEnv()); }

std::string Style::Render(std::string_view input, const ColorEnv& env) const {
  // Tabs become four blanks and carriage returns go: neither has a width we control.
  std::string text;
  text.reserve(input.size());
  for (char c : input) {
    if (c == '\t') {
      text.append("    ");
    } else if (c == '\r') {
      continue;
    } else if (c == '\n' && inline_) {
      continue;
    } else {
      text.push_back(c);
    }
  }

  const std::string text_sgr = TextSgr(env);
  // The inline path ignores padding, Width, Height, border and margins; only MaxWidth still
  // applies.
  if (inline_) {
    std::string out = Sgr(text_sgr, text);
    // Truncate keeps escape sequences after the cut, so the trailing reset survives.
    if (max_width_ > 0) out = Truncate(out, max_width_);
    return out;
  }

  if (width_ > 0) {
    // Width 20 with padding 2 on the left and 3 on the right wraps at 15; when padding leaves no
    // room, the text is not wrapped.
    const int wrap_at = width_ - pad_[1] - pad_[3];
    if (wrap_at > 0) text = WordWrap(text, wrap_at);
  }

  // Whitespace that the style adds (padding, alignment) carries its background.
  const std::string bg_sgr = bg_.Sequence(env, true);
  // Padding and alignment blanks carry only the background, not the bold or underline of the text.
  auto blank = [&](int n) { return Sgr(bg_sgr, Spaces(n)); };

  std::vector<std::string> lines;
  for (auto line : SplitLines(text)) {
    std::string l = Sgr(text_sgr, line);
    if (pad_[3] > 0) l = blank(pad_[3]) + l;
    if (pad_[1] > 0) l += blank(pad_[1]);
    lines.push_back(std::move(l));
  }
  // Padding lines start empty; they reach the block width in the alignment pass below, because
  // they make the block more than one line.
  for (int i = 0; i < pad_[0]; ++i) lines.insert(lines.begin(), std::string());
  for (int i = 0; i < pad_[2]; ++i) lines.emplace_back();
  while (height_ > 0 && static_cast<int>(lines.size()) < height_) lines.emplace_back();

  // Every line is padded to the block's width, so blocks join and border cleanly.
  std::vector<int> widths;
  widths.reserve(lines.size());
  // Width is a floor: a wider line raises block_w. Cutting is left to MaxWidth at the end.
  int block_w = width_;
  for (const auto& l : lines) {
    widths.push_back(DisplayWidth(l));
    block_w = std::max(block_w, widths.back());
  }
  // A single line with no Width is already exactly as wide as the block, so it needs no alignment.
  if (lines.size() > 1 || width_ > 0) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const int gap = block_w - widths[i];
      if (gap <= 0) continue;
      // lround rounds halves away from zero: a gap of 5 centred (0.5) puts 3 blanks on the left
      // and 2 on the right.
      const int left = static_cast<int>(std::lround(gap * align_));
      const int right = gap - left;
      if (left > 0) lines[i] = blank(left) + lines[i];
      if (right > 0) lines[i] += blank(right);
    }
  }

  // A border is drawn only when one is set and at least one side is on.
  if (border_ && (border_sides_[0] || border_sides_[1] || border_sides_[2] || border_sides_[3])) {
    std::string border_params;
    AppendParam(border_params, border_fg_.Sequence(env, false));
    AppendParam(border_params, border_bg_.Sequence(env, true));
    const Border& b = *border_;
    const bool top = border_sides_[0], right = border_sides_[1], bottom = border_sides_[2], left = border_sides_[3];
    auto edge = [&](const std::string& l, const std::string& fill, const std::string& r) {
      std::string s;
      if (left) s += l;
      // Fill characters may be wider than one column; repeat until the width is met.
      const int fw = std::max(1, DisplayWidth(fill));
      // Only whole copies are added: with block_w 5 and a fill two columns wide, copies go at w =
      // 0 and 2, and the loop stops at w = 4.
      for (int w = 0; w + fw <= block_w; w += fw) s += fill;
      if (right) s += r;
      return Sgr(border_params, s);
    };
    // The side pieces are painted once and reused on every line.
    const std::string l_side = left ? Sgr(border_params, b.left) : std::string();
    const std::string r_side = right ? Sgr(border_params, b.right) : std::string();
    std::vector<std::string> boxed;
    boxed.reserve(lines.size() + 2);
    if (top) boxed.push_back(edge(b.top_left, b.top, b.top_right));
    for (auto& l : lines) boxed.push_back(l_side + l + r_side);
    if (bottom) boxed.push_back(edge(b.bottom_left, b.bottom, b.bottom_right));
    lines = std::move(boxed);
    // block_w now counts the side borders, so the margin lines below match the boxed width.
    block_w += (left ? DisplayWidth(b.left) : 0) + (right ? DisplayWidth(b.right) : 0);
  }

  // Margins are plain spaces with no SGR of their own.
  if (margin_[1] > 0 || margin_[3] > 0) {
    const std::string ml = Spaces(margin_[3]);
    const std::string mr = Spaces(margin_[1]);
    for (auto& l : lines) l = ml + l + mr;
    block_w += margin_[1] + margin_[3];
  }
  // Top and bottom margin lines are blanks as wide as the block, borders and side margins
  // included.
  const std::string margin_line = Spaces(block_w);
  for (int i = 0; i < margin_[0]; ++i) lines.insert(lines.begin(), margin_line);
  for (int i = 0; i < margin_[2]; ++i) lines.push_back(margin_line);

  std::string out;
  // The extra count of lines.size() covers the newlines between lines.
  std::size_t total = lines.size();
  for (const auto& l : lines) total += l.size();
  out.reserve(total);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    // MaxWidth cuts each finished line, border and margins included, and appends no tail.
    if (max_width_ > 0) {
      out += Truncate(lines[i], max_width_);
    } else {
      out += lines[i];
    }
  }
  return out;
}

}  // namespace tavro::tui
