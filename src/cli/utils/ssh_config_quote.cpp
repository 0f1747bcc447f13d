/*
 * Turns values into text that ssh reads back unchanged from a configuration line, or refuses them
 * with an error naming the value's role. CheckConfigLine is the shared first check of both
 * producers; each then doubles every '%' with DoublePercent and only afterwards quotes where
 * needed, a file path in double quotes and a ProxyCommand word for the shell.
 */
#include "cli/utils/ssh_config_quote.hpp"

#include "base/strings.hpp"

namespace tavro::cli {
namespace {

std::string DoublePercent(std::string_view s) {
  std::string out;
  for (char c : s) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

}  // namespace

base::Result<void> CheckConfigLine(std::string_view what, std::string_view value) {
  // The explicit length 3 keeps NUL in the set; a plain literal would end at the NUL.
  if (value.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos) {
    // The value itself stays out of the message: it may be a password.
    return base::Failf("{} cannot be written into an SSH configuration: it contains a line break", what);
  }
  return {};
}

base::Result<void> CheckConfigWord(std::string_view what, std::string_view value) {
  // An empty value starts as refused, and one bad character keeps ok false to the end of the loop.
  bool ok = !value.empty();
  for (char c : value) {
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                c == '_' || c == '-');
  }
  if (!ok) {
    return base::Failf(
        "{} {:?} cannot be written into an SSH configuration: only letters, digits, '.', '_' and '-' are allowed",
        what, value);
  }
  return {};
}

base::Result<std::string> ConfigFileArgument(std::string_view what, std::string_view value) {
  if (auto line = CheckConfigLine(what, value); !line) return base::Fail(line.error());
  if (value.empty()) return base::Failf("{} cannot be written into an SSH configuration: it is empty", what);
  const std::string expanded = DoublePercent(value);
  if (expanded.find_first_of(" \t\"'\\#=") == std::string::npos) return expanded;
  std::string out = "\"";
  for (char c : expanded) {
    // Example: a"b%c becomes "a\"b%%c", because doubling runs before escaping.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

base::Result<std::string> ProxyCommandWord(std::string_view what, std::string_view value) {
  if (auto line = CheckConfigLine(what, value); !line) return base::Fail(line.error());
  if (value.empty()) return base::Failf("{} cannot be written into an SSH configuration: it is empty", what);
  return DoublePercent(base::ShellQuote(value));
}

}  // namespace tavro::cli
