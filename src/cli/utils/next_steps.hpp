#pragma once

// What the user can do about a failure a screen shows. Each screen keeps its own error
// line as it is and puts the step on the line below, always in the form "   → <step>",
// so logs and readers that look for the error's words still find them.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tavro::cli {

// "   → <step>": the line under an error.
std::string NextStepLine(std::string_view step);

// For a failure talking to the platform: nothing of the request got through (no
// connection, no name) → check the addresses and the network; the API key refused
// (401) → where the key is. Empty for any other error.
std::string PlatformStep(const base::Error& err);

// tavro-config.yml could not be read: where to make one when it is missing, else fix it.
std::string ConfigFileStep(const base::Error& err);
// tavro-config.yml names no service.
std::string ServiceMissingStep();
// The VM's dataset is not in tavro-config.yml (a blank VM whose form was not saved, or
// a VM from an artifact).
std::string DatasetMissingStep(std::string_view dataset);
// Docker on the VM could not log into the registry.
std::string RegistryLoginStep();
// A launch failed for another reason.
std::string LaunchAgainStep();
// A picker could not load its list for another reason.
std::string ReloadStep();

// The step for a failure of platform work: PlatformStep, else `otherwise`.
std::string StepFor(const base::Error& err, std::string_view otherwise = {});

}  // namespace tavro::cli
