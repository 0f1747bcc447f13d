#pragma once

#include <optional>
#include <vector>
#include <string>

namespace tavro::cli {

// The script that teaches `shell` ("bash", "zsh" or "fish") to complete tavro's commands,
// the `vm` verbs and their flags, and the ids of the recorded VMs (asked of
// `tavro vm list -q` at completion time); nullopt for another shell.
std::optional<std::string> CompletionScript(const std::string& shell);

// `tavro completion SHELL`: prints the script; 2 with a usage line for a missing or
// unknown shell.
int RunCompletion(const std::vector<std::string>& args);

}  // namespace tavro::cli
