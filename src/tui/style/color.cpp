/*
 * Detects the colour profile and background of an output from the environment, keeps a
 * process-wide default of both, and turns colour specs into SGR parameters. A Color holds a light
 * and a dark Simple parsed once; Sequence picks one by the background and SimpleSequence brings it
 * down to what the profile can show, through NearestAnsi256 and NearestAnsi16 and the redmean
 * Distance over palette RGB values. DefaultColorEnv detects lazily, at most once;
 * SetDefaultColorEnv replaces the value and keeps detection from running afterwards.
 */
#include "tui/style/color.hpp"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

namespace tavro::tui {

// The order of checks decides ties: a non-terminal output or a non-empty NO_COLOR wins over
// everything, and COLORTERM is read before TERM, so COLORTERM=truecolor with TERM=dumb still gives
// 24-bit colour.
ColorProfile DetectColorProfile(bool output_is_terminal,
                                const std::function<const char*(const char*)>& getenv) {
  auto get = [&](const char* name) -> std::string_view {
    const char* v = getenv(name);
    return v == nullptr ? std::string_view() : std::string_view(v);
  };
  if (!output_is_terminal) return ColorProfile::kNoColor;
  if (!get("NO_COLOR").empty()) return ColorProfile::kNoColor;
  const std::string_view colorterm = get("COLORTERM");
  if (colorterm == "truecolor" || colorterm == "24bit") return ColorProfile::kTrueColor;
  const std::string_view term = get("TERM");
  if (term == "dumb") return ColorProfile::kNoColor;
  if (term.find("256color") != std::string_view::npos) return ColorProfile::kAnsi256;
  return ColorProfile::kAnsi;
}

ColorProfile DetectColorProfile(bool output_is_terminal) {
  return DetectColorProfile(output_is_terminal, [](const char* name) { return std::getenv(name); });
}

ColorEnv DetectColorEnv(int fd) {
  ColorEnv env;
  env.profile = DetectColorProfile(::isatty(fd) == 1);
  // COLORFGBG is "fg;bg" (sometimes "fg;default;bg"); backgrounds 0-6 and 8 are dark.
  if (const char* fgbg = std::getenv("COLORFGBG"); fgbg != nullptr) {
    const char* last = std::strrchr(fgbg, ';');
    if (last != nullptr) {
      char* end = nullptr;
      const long bg = std::strtol(last + 1, &end, 10);
      // Only a number filling the whole field after the last ';' counts: "15;0" gives dark, "0;15"
      // light, and "0;default" leaves the dark default.
      if (end != last + 1 && *end == '\0') env.dark_background = (bg >= 0 && bg <= 6) || bg == 8;
    }
  }
  return env;
}

namespace {

// The default environment, detected once on first use. Two atomics rather than a lock:
// views read it on every frame.
std::atomic<int> g_default_profile{-1};
std::atomic<bool> g_default_dark{true};
std::once_flag g_detect_once;

}  // namespace

ColorEnv DefaultColorEnv() {
  // Once a profile is stored (never negative), readers skip call_once and only load the two
  // atomics.
  if (g_default_profile.load(std::memory_order_acquire) < 0) {
    std::call_once(g_detect_once, [] {
      const ColorEnv env = DetectColorEnv(STDOUT_FILENO);
      int expected = -1;
      // The dark flag is stored before the release store of the profile, so a reader that acquires
      // the profile also sees this flag.
      g_default_dark.store(env.dark_background, std::memory_order_relaxed);
      g_default_profile.compare_exchange_strong(expected, static_cast<int>(env.profile),
                                                std::memory_order_release);
    });
  }
  // A braced list evaluates left to right, so the acquire load of the profile happens before the
  // dark flag is read.
  return ColorEnv{static_cast<ColorProfile>(g_default_profile.load(std::memory_order_acquire)),
                  g_default_dark.load(std::memory_order_relaxed)};
}

void SetDefaultColorEnv(ColorEnv env) {
  // An empty call_once marks detection as done, so a later DefaultColorEnv never overwrites the
  // environment set here.
  std::call_once(g_detect_once, [] {});
  g_default_dark.store(env.dark_background, std::memory_order_relaxed);
  g_default_profile.store(static_cast<int>(env.profile), std::memory_order_release);
}

namespace {

struct Rgb {
  int r, g, b;
};

// The xterm defaults of the 16 basic colours.
constexpr std::array<Rgb, 16> kAnsi16 = {{
    {0, 0, 0},       {205, 0, 0},   {0, 205, 0},   {205, 205, 0},   {0, 0, 238},     {205, 0, 205},
    {0, 205, 205},   {229, 229, 229}, {127, 127, 127}, {255, 0, 0}, {0, 255, 0},     {255, 255, 0},
    {92, 92, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255},
}};

constexpr std::array<int, 6> kCubeLevels = {0, 95, 135, 175, 215, 255};

// Perceptual distance ("redmean" weighting), good enough to pick palette entries.
long Distance(Rgb a, Rgb b) {
  const long rmean = (a.r + b.r) / 2;
  const long dr = a.r - b.r;
  const long dg = a.g - b.g;
  const long db = a.b - b.b;
  return (((512 + rmean) * dr * dr) >> 8) + 4 * dg * dg + (((767 - rmean) * db * db) >> 8);
}

// Indexes 16-231 are a 6x6x6 cube read as base-6 digits: 205 gives i=189, so levels 5, 1, 3 give
// (255, 95, 175); 232-255 are grays from 8 to 238 in steps of 10.
Rgb PaletteRgb(int index) {
  if (index < 16) return kAnsi16[static_cast<std::size_t>(index)];
  if (index < 232) {
    const int i = index - 16;
    return {kCubeLevels[static_cast<std::size_t>(i / 36)], kCubeLevels[static_cast<std::size_t>((i / 6) % 6)],
            kCubeLevels[static_cast<std::size_t>(i % 6)]};
  }
  const int v = 8 + (index - 232) * 10;
  return {v, v, v};
}

// Gives the index of the nearest cube level: below 48 is nearer 0 than 95, below 115 nearer 95
// than 135, and above that levels are 40 apart, so 155 gives (155-35)/40 = 3, which is 175.
int CubeStep(int v) {
  if (v < 48) return 0;
  if (v < 115) return 1;
  return (v - 35) / 40;
}

}  // namespace

// Compares the nearest cube entry with the nearest gray and keeps the closer one: (125, 86, 244)
// gives cube steps 2, 1, 5, index 99, which beats gray 246 (148).
int NearestAnsi256(int r, int g, int b) {
  const Rgb want{r, g, b};
  const int cr = CubeStep(r), cg = CubeStep(g), cb = CubeStep(b);
  const int cube_index = 16 + 36 * cr + 6 * cg + cb;
  const Rgb cube{kCubeLevels[static_cast<std::size_t>(cr)], kCubeLevels[static_cast<std::size_t>(cg)],
                 kCubeLevels[static_cast<std::size_t>(cb)]};
  const int avg = (r + g + b) / 3;
  // Average 151 gives (151-3)/10 = 14, gray 148; the ends are clamped to steps 0 (8) and 23 (238).
  const int gray_step = avg > 238 ? 23 : (avg < 8 ? 0 : (avg - 3) / 10);
  const int gray_index = 232 + gray_step;
  const int gv = 8 + gray_step * 10;
  return Distance(want, {gv, gv, gv}) < Distance(want, cube) ? gray_index : cube_index;
}

int NearestAnsi16(int r, int g, int b) {
  const Rgb want{r, g, b};
  int best = 0;
  long best_d = std::numeric_limits<long>::max();
  for (int i = 0; i < 16; ++i) {
    const long d = Distance(want, kAnsi16[static_cast<std::size_t>(i)]);
    // Strict comparison keeps the lower index on a tie.
    if (d < best_d) {
      best_d = d;
      best = i;
    }
  }
  return best;
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// "#RGB" repeats each digit (times 17), so "#f80" gives (255, 136, 0); a decimal of at most three
// digits up to 255 is a palette index. Anything else, "" included, returns kind kNone.
Color::Simple Color::Parse(std::string_view spec) {
  Simple c;
  if (spec.empty()) return c;
  if (spec[0] == '#') {
    const std::string_view hex = spec.substr(1);
    int digits[6];
    // The length is checked before the loop fills digits, so at most six entries are written.
    if (hex.size() != 3 && hex.size() != 6) return c;
    for (std::size_t i = 0; i < hex.size(); ++i) {
      digits[i] = HexDigit(hex[i]);
      if (digits[i] < 0) return c;
    }
    if (hex.size() == 3) {
      c.r = static_cast<std::uint8_t>(digits[0] * 17);
      c.g = static_cast<std::uint8_t>(digits[1] * 17);
      c.b = static_cast<std::uint8_t>(digits[2] * 17);
    } else {
      c.r = static_cast<std::uint8_t>(digits[0] * 16 + digits[1]);
      c.g = static_cast<std::uint8_t>(digits[2] * 16 + digits[3]);
      c.b = static_cast<std::uint8_t>(digits[4] * 16 + digits[5]);
    }
    c.kind = Kind::kRgb;
    return c;
  }
  if (spec.size() > 3) return c;
  int v = 0;
  for (char ch : spec) {
    if (ch < '0' || ch > '9') return c;
    v = v * 10 + (ch - '0');
  }
  if (v > 255) return c;
  c.kind = Kind::kIndex;
  c.index = static_cast<std::uint8_t>(v);
  return c;
}

// One spec fills both halves, so the background makes no difference.
Color::Color(std::string_view spec) : light_(Parse(spec)), dark_(light_) {}

Color::Color(const AdaptiveColor& pair) : light_(Parse(pair.light)), dark_(Parse(pair.dark)) {}

// Indexes 0-15 always use the basic codes: foreground 13 gives 90 + 5 = 95. Higher indexes become
// their palette RGB mapped to the nearest basic colour under kAnsi, else "38;5;n". RGB colours
// give 24-bit, the nearest palette entry or the nearest basic colour, by profile.
std::string Color::SimpleSequence(const Simple& c, ColorProfile profile, bool background) {
  if (c.kind == Kind::kNone || profile == ColorProfile::kNoColor) return {};
  auto basic = [&](int index) {
    const int base = background ? (index < 8 ? 40 : 100) : (index < 8 ? 30 : 90);
    return std::to_string(base + index % 8);
  };
  const char* extended = background ? "48" : "38";
  if (c.kind == Kind::kIndex) {
    if (c.index < 16) return basic(c.index);
    if (profile == ColorProfile::kAnsi) {
      const Rgb rgb = PaletteRgb(c.index);
      return basic(NearestAnsi16(rgb.r, rgb.g, rgb.b));
    }
    return std::string(extended) + ";5;" + std::to_string(c.index);
  }
  switch (profile) {
    case ColorProfile::kTrueColor:
      return std::string(extended) + ";2;" + std::to_string(c.r) + ";" + std::to_string(c.g) + ";" +
             std::to_string(c.b);
    case ColorProfile::kAnsi256:
      return std::string(extended) + ";5;" + std::to_string(NearestAnsi256(c.r, c.g, c.b));
    default:
      return basic(NearestAnsi16(c.r, c.g, c.b));
  }
}

std::string Color::Sequence(const ColorEnv& env, bool background) const {
  return SimpleSequence(env.dark_background ? dark_ : light_, env.profile, background);
}

}  // namespace tavro::tui
