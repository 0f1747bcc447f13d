#include "tui/keys.hpp"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "tui/style/runes.hpp"

namespace tavro::tui {

namespace {

constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";
// A paste that never ends is delivered in pieces of this size rather than held forever.
constexpr std::size_t kMaxPaste = 1 << 20;

// Lets the tables be searched with string_views, without building strings.
struct ViewHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// The escape-sequence table and the set of its proper prefixes, built once.
struct SequenceTable {
  std::unordered_map<std::string, std::string, ViewHash, std::equal_to<>> names;
  std::unordered_set<std::string, ViewHash, std::equal_to<>> prefixes;
  std::size_t longest = 0;

  SequenceTable() {
    auto add = [&](std::string seq, std::string name) {
      longest = std::max(longest, seq.size());
      for (std::size_t n = 1; n < seq.size(); ++n) prefixes.insert(seq.substr(0, n));
      names.emplace(std::move(seq), std::move(name));
    };
    // xterm modifier parameter: 1 + (shift 1, alt 2, ctrl 4).
    const std::pair<const char*, const char*> mods[] = {
        {"2", "shift+"},      {"3", "alt+"},      {"4", "alt+shift+"},      {"5", "ctrl+"},
        {"6", "ctrl+shift+"}, {"7", "ctrl+alt+"}, {"8", "ctrl+alt+shift+"},
    };
    // Cursor keys in normal (CSI) and application (SS3) mode, with modifiers.
    const std::pair<char, const char*> cursor[] = {
        {'A', "up"}, {'B', "down"}, {'C', "right"}, {'D', "left"}, {'H', "home"}, {'F', "end"},
    };
    for (auto [c, name] : cursor) {
      add(std::string("\x1b[") + c, name);
      add(std::string("\x1bO") + c, name);
      for (auto [m, prefix] : mods) {
        add(std::string("\x1b[1;") + m + c, std::string(prefix) + name);
      }
    }
    // rxvt sends modified cursor keys its own way.
    add("\x1b[a", "shift+up");
    add("\x1b[b", "shift+down");
    add("\x1b[c", "shift+right");
    add("\x1b[d", "shift+left");
    add("\x1bOa", "ctrl+up");
    add("\x1bOb", "ctrl+down");
    add("\x1bOc", "ctrl+right");
    add("\x1bOd", "ctrl+left");
    // Editing keys and function keys of the "CSI n ~" form.
    const std::pair<const char*, const char*> tilde[] = {
        {"1", "home"}, {"2", "insert"}, {"3", "delete"}, {"4", "end"},  {"5", "pgup"},  {"6", "pgdown"},
        {"7", "home"}, {"8", "end"},    {"11", "f1"},    {"12", "f2"},  {"13", "f3"},   {"14", "f4"},
        {"15", "f5"},  {"17", "f6"},    {"18", "f7"},    {"19", "f8"},  {"20", "f9"},   {"21", "f10"},
        {"23", "f11"}, {"24", "f12"},
    };
    for (auto [n, name] : tilde) {
      add(std::string("\x1b[") + n + "~", name);
      for (auto [m, prefix] : mods) add(std::string("\x1b[") + n + ";" + m + "~", std::string(prefix) + name);
    }
    // F1-F4 as SS3 (xterm) and with modifiers; the Linux console's F1-F5.
    const std::pair<char, const char*> pf[] = {{'P', "f1"}, {'Q', "f2"}, {'R', "f3"}, {'S', "f4"}};
    for (auto [c, name] : pf) {
      add(std::string("\x1bO") + c, name);
      for (auto [m, prefix] : mods) add(std::string("\x1b[1;") + m + c, std::string(prefix) + name);
    }
    add("\x1b[[A", "f1");
    add("\x1b[[B", "f2");
    add("\x1b[[C", "f3");
    add("\x1b[[D", "f4");
    add("\x1b[[E", "f5");
    add("\x1b[Z", "shift+tab");
    // Keypad in application mode.
    add("\x1bOM", "enter");
    // Focus reports are not asked for, but some terminals send them anyway.
    add("\x1b[I", "");
    add("\x1b[O", "");
  }
};

const SequenceTable& Table() {
  static const SequenceTable table;
  return table;
}

// Names of the C0 control bytes.
std::string ControlName(unsigned char b) {
  switch (b) {
    case 0x00: return "ctrl+@";
    case 0x08: return "backspace";  // many terminals send ^H for the backspace key
    case 0x09: return "tab";
    case 0x0d: return "enter";
    case 0x1b: return "esc";
    case 0x1c: return "ctrl+\\";
    case 0x1d: return "ctrl+]";
    case 0x1e: return "ctrl+^";
    case 0x1f: return "ctrl+_";
    case 0x7f: return "backspace";
    default: break;
  }
  if (b >= 0x01 && b <= 0x1a) return std::string("ctrl+") + static_cast<char>('a' + b - 1);
  return {};
}

bool IsCsiFinal(unsigned char c) { return c >= 0x40 && c <= 0x7e; }

// Length of a complete control sequence at buffer[pos] that the table does not know
// (so it can be skipped whole), or 0 when none is complete.
std::size_t UnknownSequenceLength(std::string_view buffer, std::size_t pos) {
  if (pos + 1 >= buffer.size()) return 0;
  const char kind = buffer[pos + 1];
  if (kind == '[') {
    for (std::size_t j = pos + 2; j < buffer.size(); ++j) {
      const auto c = static_cast<unsigned char>(buffer[j]);
      if (IsCsiFinal(c)) return j + 1 - pos;
      if (c < 0x20 || c > 0x3f) {
        if (c >= 0x20 && c <= 0x2f) continue;  // intermediates
        return 0;                              // not a CSI after all
      }
    }
    return 0;
  }
  if (kind == 'O' && pos + 2 < buffer.size()) return 3;
  return 0;
}

// True when buffer[pos..] is an unfinished CSI that more bytes could complete.
bool UnfinishedCsi(std::string_view buffer, std::size_t pos) {
  if (pos + 1 >= buffer.size() || buffer[pos + 1] != '[') return false;
  for (std::size_t j = pos + 2; j < buffer.size(); ++j) {
    const auto c = static_cast<unsigned char>(buffer[j]);
    if (c < 0x20 || c > 0x3f) return false;
  }
  return true;
}

}  // namespace

std::size_t KeyDecoder::DecodePlain(std::size_t pos, bool final, std::string& key) const {
  const auto b = static_cast<unsigned char>(buffer_[pos]);
  if (b < 0x20 || b == 0x7f) {
    key = ControlName(b);
    return 1;
  }
  if (b < 0x80) {
    key.assign(1, static_cast<char>(b));
    return 1;
  }
  // A UTF-8 character; its lead byte says how long it is.
  const std::size_t need = RuneLengthFromLead(b);
  if (pos + need > buffer_.size() && !final) {
    // Only wait when the bytes so far are valid continuation bytes.
    bool plausible = need > 1;
    for (std::size_t j = pos + 1; j < buffer_.size(); ++j) {
      plausible = plausible && (static_cast<unsigned char>(buffer_[j]) & 0xc0) == 0x80;
    }
    if (plausible) return 0;
  }
  char32_t cp = 0;
  const std::size_t len = DecodeRune(buffer_, pos, cp);
  key.clear();
  AppendRune(key, cp);
  return len;
}

std::size_t KeyDecoder::DecodeEscape(std::size_t pos, bool final, std::vector<KeyMsg>& out) {
  const SequenceTable& table = Table();
  const std::string_view rest = std::string_view(buffer_).substr(pos);

  if (rest.starts_with(kPasteStart)) {
    in_paste_ = true;
    paste_.clear();
    return kPasteStart.size();
  }
  if (!final && rest.size() < kPasteStart.size() && kPasteStart.starts_with(rest)) return 0;

  // Longest entry of the table that the input starts with.
  for (std::size_t n = std::min(table.longest, rest.size()); n >= 2; --n) {
    auto it = table.names.find(rest.substr(0, n));
    if (it == table.names.end()) continue;
    // A longer entry might still follow; wait for it unless time is up.
    if (!final && n == rest.size() && table.prefixes.contains(rest)) return 0;
    if (!it->second.empty()) out.push_back(KeyMsg{it->second});
    return n;
  }
  if (!final && (table.prefixes.contains(rest) || UnfinishedCsi(rest, 0))) return 0;
  if (const std::size_t n = UnknownSequenceLength(rest, 0); n > 0) return n;  // not ours: dropped

  if (rest.size() == 1) {
    out.push_back(KeyMsg{"esc"});
    return 1;
  }
  // ESC ESC: the first is a key of its own.
  if (rest[1] == '\x1b') {
    out.push_back(KeyMsg{"esc"});
    return 1;
  }
  // ESC before a key is that key with alt.
  std::string key;
  const std::size_t n = DecodePlain(pos + 1, final, key);
  if (n == 0) return 0;
  if (!key.empty()) out.push_back(KeyMsg{"alt+" + key});
  return 1 + n;
}

std::size_t KeyDecoder::DecodeOne(std::size_t pos, bool final, std::vector<KeyMsg>& out) {
  if (buffer_[pos] == '\x1b') return DecodeEscape(pos, final, out);
  std::string key;
  const std::size_t n = DecodePlain(pos, final, key);
  if (n > 0 && !key.empty()) out.push_back(KeyMsg{std::move(key)});
  return n;
}

void KeyDecoder::Decode(std::vector<KeyMsg>& out, bool final) {
  std::size_t pos = 0;
  while (pos < buffer_.size()) {
    if (in_paste_) {
      const std::size_t end = buffer_.find(kPasteEnd, pos);
      if (end != std::string::npos) {
        paste_.append(buffer_, pos, end - pos);
        out.push_back(KeyMsg{std::move(paste_), true});
        paste_.clear();
        in_paste_ = false;
        pos = end + kPasteEnd.size();
        continue;
      }
      // Keep back what could be the start of the end marker.
      std::size_t keep = 0;
      for (std::size_t k = std::min(kPasteEnd.size() - 1, buffer_.size() - pos); k > 0; --k) {
        if (kPasteEnd.starts_with(std::string_view(buffer_).substr(buffer_.size() - k))) {
          keep = k;
          break;
        }
      }
      paste_.append(buffer_, pos, buffer_.size() - pos - keep);
      pos = buffer_.size() - keep;
      if (paste_.size() >= kMaxPaste) {
        out.push_back(KeyMsg{std::move(paste_), true});
        paste_.clear();
      }
      break;
    }
    const std::size_t n = DecodeOne(pos, final, out);
    if (n == 0) break;
    pos += n;
  }
  buffer_.erase(0, pos);
}

void KeyDecoder::Feed(std::string_view bytes, Clock::time_point now, std::vector<KeyMsg>& out) {
  if (bytes.empty()) return;
  if (buffer_.empty()) pending_since_ = now;
  buffer_.append(bytes);
  Decode(out, false);
  // What is left waits from now: its first byte arrived with this read or before.
  if (!buffer_.empty() && buffer_.size() <= bytes.size()) pending_since_ = now;
}

void KeyDecoder::Flush(Clock::time_point now, std::vector<KeyMsg>& out) {
  if (buffer_.empty() || in_paste_) return;
  if (now - pending_since_ < kEscTimeout) return;
  Decode(out, true);
}

std::optional<KeyDecoder::Clock::time_point> KeyDecoder::Deadline() const {
  if (buffer_.empty() || in_paste_) return std::nullopt;
  return pending_since_ + kEscTimeout;
}

std::vector<KeyMsg> DecodeKeys(std::string_view bytes) {
  KeyDecoder d;
  std::vector<KeyMsg> out;
  const auto t = KeyDecoder::Clock::time_point{};
  d.Feed(bytes, t, out);
  d.Flush(t + KeyDecoder::kEscTimeout, out);
  return out;
}

}  // namespace tavro::tui
