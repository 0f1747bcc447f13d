#pragma once

// What an action on a VM needs from its project's tavro-config.yml, read afresh: the
// service, and the VM's dataset. Start Service checks the service first, the worker the
// dataset first; a failure is the status line the screens show (and the plain commands
// print), already appended to tavro_error.log, with what to do about it.

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "sdk/models/records.hpp"

namespace tavro::cli {

struct ProjectService {
  std::string service;
  sdk::SimConfigDataset dataset;
};

struct ProjectCheckFailure {
  std::string line;  // "❌ …", as logged
  std::string step;  // what the user can do about it (NextSteps), never empty
  // The line, then the step as "   → <step>".
  std::vector<std::string> Lines() const;
};

enum class CheckOrder { kServiceFirst, kDatasetFirst };

// `printer` hears of an error log that cannot be written.
std::expected<ProjectService, ProjectCheckFailure> ServiceAndDataset(
    const std::string& projectDir, const std::string& dataset, CheckOrder order,
    const std::function<void(std::string)>& printer = {});

// The service alone (Snapshot VM, Create Checkpoint), with the same failure lines.
std::expected<std::string, ProjectCheckFailure> ProjectServiceName(
    const std::string& projectDir, const std::function<void(std::string)>& printer = {});

}  // namespace tavro::cli
