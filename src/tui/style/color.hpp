#pragma once

// Colours as styles name them ("#7D56F4", "205", or a light/dark pair) and the colour
// support of the terminal they are drawn on.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tavro::tui {

// What the output can show, from least to most.
enum class ColorProfile {
  kNoColor,    // no colour codes at all
  kAnsi,       // the 16 basic colours
  kAnsi256,    // the 256-colour palette
  kTrueColor,  // 24-bit colour
};

// The profile for an output: NO_COLOR (non-empty) or a non-terminal output gives no
// colour; COLORTERM "truecolor" or "24bit" gives 24-bit; a TERM naming 256color gives the
// palette; TERM "dumb" gives no colour; anything else the 16 basic colours.
ColorProfile DetectColorProfile(bool output_is_terminal,
                                const std::function<const char*(const char*)>& getenv);
ColorProfile DetectColorProfile(bool output_is_terminal);

// Where styles are drawn: the profile and whether the background is dark (which half
// of an adaptive colour applies).
struct ColorEnv {
  ColorProfile profile = ColorProfile::kNoColor;
  bool dark_background = true;
};

// The environment styles use when none is given: detected from the environment and
// standard output on first use, replaceable (the program and tests set it).
ColorEnv DefaultColorEnv();
void SetDefaultColorEnv(ColorEnv env);
// Detects the environment for output `fd`; the background is read from COLORFGBG when
// set, and taken as dark otherwise.
ColorEnv DetectColorEnv(int fd);

struct AdaptiveColor {
  std::string light;
  std::string dark;
};

// A colour of a style: none, a hex value, a palette index, or a light/dark pair of
// those. Text that is neither "#RGB", "#RRGGBB" nor a number 0-255 means no colour.
class Color {
 public:
  Color() = default;
  Color(const char* spec) : Color(std::string_view(spec)) {}  // NOLINT: written as "#7D56F4"
  Color(std::string_view spec);                               // NOLINT
  Color(const std::string& spec) : Color(std::string_view(spec)) {}  // NOLINT
  Color(const AdaptiveColor& pair);                                  // NOLINT

  bool IsSet() const { return light_.kind != Kind::kNone || dark_.kind != Kind::kNone; }

  // The SGR parameters that select this colour ("38;2;125;86;244", "38;5;205", "95"),
  // or "" when the profile shows no colour or the colour is unset.
  std::string Sequence(const ColorEnv& env, bool background) const;

  bool operator==(const Color&) const = default;

 private:
  enum class Kind : std::uint8_t { kNone, kRgb, kIndex };
  struct Simple {
    Kind kind = Kind::kNone;
    std::uint8_t r = 0, g = 0, b = 0;
    std::uint8_t index = 0;
    bool operator==(const Simple&) const = default;
  };
  static Simple Parse(std::string_view spec);
  static std::string SimpleSequence(const Simple& c, ColorProfile profile, bool background);

  Simple light_;
  Simple dark_;
};

// Nearest entries of the palettes, used when a profile cannot show a colour as given.
int NearestAnsi256(int r, int g, int b);
int NearestAnsi16(int r, int g, int b);

}  // namespace tavro::tui
