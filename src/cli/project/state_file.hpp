#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "sdk/models/records.hpp"

namespace tavro::cli {

// The state as the files hold it: JSON, two blanks per level.
base::Result<std::string> EncodeState(const std::map<std::string, sdk::AnyValue>& state);

// "state-<first 8 of publicID>-<YYYYMMDD-HHMMSS>.json" for the local time `now`.
std::string StateFileName(const std::string& publicID, std::chrono::system_clock::time_point now);

// Saves an environment state as JSON (two-blank indentation) in "states/" of the project
// directory (`projectDir`, the working directory when empty), named by StateFileName. A
// name already taken (two saves in one second) gets "-2", "-3", ... before ".json": a
// saved state is never overwritten. A "states" that is not a real directory (a symbolic
// link included) is an error. Returns the status
// lines for the VM screen: where it went and how long it is, or what went wrong.
std::vector<std::string> SaveStateFile(const std::map<std::string, sdk::AnyValue>& state, const std::string& publicID,
                                       std::chrono::system_clock::time_point now, const std::string& projectDir = "");

}  // namespace tavro::cli
