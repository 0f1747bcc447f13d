#pragma once

// Limits on what a YAML document may cost before it is loaded. A few hundred bytes of
// nested aliases ("billion laughs") name billions of nodes once expanded, and the
// decoders walk the expanded tree; a deep nesting overflows the stack of any recursive
// reader. The document is checked by a pass over its parse events, which costs no more
// than the text, and refused with an error that says which limit it broke.

#include <cstddef>
#include <string_view>

#include "base/result.hpp"

namespace tavro::sdk {

struct YamlBudget {
  std::size_t max_nodes = 200'000;         // nodes with every alias expanded
  std::size_t max_bytes = 32u << 20;       // scalar bytes with every alias expanded
  std::size_t max_aliases = 10'000;        // alias uses
  std::size_t max_depth = 100;             // nested sequences and mappings
};

// Checks the first document of `text` (the one a load reads). Syntax errors are left to
// the loader, which reports them with its own words.
base::Result<void> CheckYamlBudget(std::string_view text, const YamlBudget& budget = {});

}  // namespace tavro::sdk
