#pragma once

// The arguments of one `tavro vm` subcommand: its flags (`--name value`, `--name=value`
// or a switch), its positional words, and, after `--`, everything else as it stands.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace tavro::cli::vm {

struct FlagSpec {
  std::string name;       // "--dataset", "-o"
  bool takesValue = true;
};

struct ParsedArgs {
  std::vector<std::string> positionals;
  std::map<std::string, std::string> values;  // flags with a value, by name
  std::set<std::string> switches;              // flags without one
  std::vector<std::string> rest;               // what followed "--"
  bool sawDashDash = false;

  bool Has(const std::string& flag) const { return switches.contains(flag) || values.contains(flag); }
  std::optional<std::string> Value(const std::string& flag) const;
  // The VM the words name, if any: a command acts on one VM at the most, so more words,
  // or any after "--", are the error "name at most one VM".
  base::Result<std::optional<std::string>> VMName() const;
};

// An unknown flag, a flag without its value or a value given to a switch is an error
// that names it.
base::Result<ParsedArgs> ParseArgs(const std::vector<std::string>& args, const std::vector<FlagSpec>& specs);

// A decimal number within [min, max], or the error "<flag> wants a number from min to max".
base::Result<int> ParseNumber(const std::string& flag, const std::string& text, int min, int max);

}  // namespace tavro::cli::vm
