/*
 * Splits one subcommand's words into positionals, valued flags, switches and whatever follows
 * "--", checking every flag against the caller's specs. The ParsedArgs accessors then answer from
 * those collections. ParseNumber separately bounds a flag's text.
 */
#include "cli/commands/vm/args.hpp"

#include <algorithm>

#include "base/strings.hpp"

namespace tavro::cli::vm {

std::optional<std::string> ParsedArgs::Value(const std::string& flag) const {
  const auto it = values.find(flag);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

base::Result<std::optional<std::string>> ParsedArgs::VMName() const {
  // Any "--" counts here, even with nothing after it, so "vm keepalive --" is already the error.
  if (positionals.size() > 1 || sawDashDash) return base::Fail(base::Error("name at most one VM"));
  if (positionals.empty()) return std::optional<std::string>{};
  return std::optional<std::string>{positionals[0]};
}

base::Result<ParsedArgs> ParseArgs(const std::vector<std::string>& args, const std::vector<FlagSpec>& specs) {
  auto spec_of = [&](const std::string& name) -> const FlagSpec* {
    const auto it = std::find_if(specs.begin(), specs.end(), [&](const FlagSpec& s) { return s.name == name; });
    return it == specs.end() ? nullptr : &*it;
  };
  ParsedArgs out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      out.sawDashDash = true;
      out.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    // Empty words, a lone "-" and anything not starting with '-' are positional; a word such as
    // "-5" goes to flag lookup and fails as unknown unless a spec names it.
    if (arg.size() < 2 || arg[0] != '-') {
      out.positionals.push_back(arg);
      continue;
    }
    // With '=' the name is what precedes the first one and the value is all that follows, so
    // "--x=a=b" gives "a=b"; without it, substr up to npos keeps the whole word as the name.
    const auto eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    const FlagSpec* spec = spec_of(name);
    if (spec == nullptr) return base::Failf("unknown flag {}", base::TerminalSafe(name));
    if (!spec->takesValue) {
      if (eq != std::string::npos) return base::Failf("{} takes no value", name);
      out.switches.insert(name);
      continue;
    }
    if (eq != std::string::npos) {
      // A flag given twice keeps its last value.
      out.values[name] = arg.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      // The next word is taken even if it looks like a flag: "--dataset --json" sets the dataset
      // to "--json".
      out.values[name] = args[++i];
    } else {
      return base::Failf("{} needs a value", name);
    }
  }
  return out;
}

base::Result<int> ParseNumber(const std::string& flag, const std::string& text, int min, int max) {
  long long n = 0;
  // Parsed as long long so that text beyond int's range fails the bounds check instead of
  // wrapping; the cast below is then always in range.
  if (!base::ParseInt(text, n) || n < min || n > max) {
    return base::Failf("{} wants a number from {} to {}, not {:?}", flag, min, max, base::TerminalSafe(text));
  }
  return static_cast<int>(n);
}

}  // namespace tavro::cli::vm
