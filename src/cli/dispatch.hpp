#pragma once

#include <string>
#include <vector>

namespace tavro::cli {

// The entry point's decision on argument 1 (args exclude the program name).
// Everything goes to standard output; returns the exit status. The interactive mode
// does not return: it ends the process itself once the terminal is restored.
int Dispatch(const std::vector<std::string>& args);

// The help text of `tavro --help`.
extern const char* const kHelpText;

}  // namespace tavro::cli
