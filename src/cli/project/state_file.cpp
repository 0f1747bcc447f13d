/*
 * Encodes an environment state as indented JSON and saves it in the project's states directory
 * under a time-stamped name. Every outcome becomes status lines rather than an error.
 * SaveStateFile encodes, finds the project, creates the directory and then tries numbered names,
 * in that order, and stops at the first failure with one error line.
 */
#include "cli/project/state_file.hpp"

#include <fmt/chrono.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "base/files.hpp"
#include "cli/project/tavro_config.hpp"
#include "cli/utils/next_steps.hpp"

namespace tavro::cli {
namespace {

constexpr const char* kStatesDir = "states";
// Far more saves in one second than anyone makes; the bound only keeps a broken
// directory from looping forever.
constexpr int kMaxSameSecond = 1000;

std::string WithSuffix(const std::string& name, int n) {
  if (n == 1) return name;
  // Relies on the name ending in ".json", as StateFileName's names do; with n 2, "state-x.json"
  // becomes "state-x-2.json".
  const std::string stem = name.substr(0, name.size() - std::string(".json").size());
  return fmt::format("{}-{}.json", stem, n);
}

}  // namespace

base::Result<std::string> EncodeState(const std::map<std::string, sdk::AnyValue>& state) {
  try {
    // Any exception while building or dumping the object becomes the error result.
    sdk::AnyValue object = sdk::AnyValue::object();
    for (const auto& [key, value] : state) object[key] = value;
    return object.dump(2);
  } catch (const std::exception& e) {
    return base::Failf("{}", e.what());
  }
}

std::string StateFileName(const std::string& publicID, std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&t, &local);
  // substr takes an ID shorter than 8 characters whole.
  return fmt::format("state-{}-{:%Y%m%d-%H%M%S}.json", publicID.substr(0, 8), local);
}

std::vector<std::string> SaveStateFile(const std::map<std::string, sdk::AnyValue>& state, const std::string& publicID,
                                       std::chrono::system_clock::time_point now, const std::string& projectDir) {
  auto json = EncodeState(state);
  if (!json) return {fmt::format("❌ Error formatting state: {}", json.error())};
  auto project = GetTavroConfigDir(projectDir);
  if (!project) return {"❌ tavro-config.yml not found in current directory", NextStepLine(ConfigFileStep(project.error()))};
  const std::string dir = base::JoinPath(*project, kStatesDir);
  // A "states" that links elsewhere would take the state to wherever it points.
  if (auto made = base::MakeRealDir(dir, 0755); !made) return {fmt::format("❌ Error saving state: {}", made.error())};

  const std::string name = StateFileName(publicID, now);
  std::string relative;
  for (int n = 1;; ++n) {
    relative = base::JoinPath(kStatesDir, WithSuffix(name, n));
    // WriteNewFile refuses a name that is taken, and EEXIST moves on to the next suffix; any other
    // error, or the thousandth try, ends the save.
    auto written = base::WriteNewFile(base::JoinPath(*project, relative), *json, 0644);
    if (written) break;
    if (!written.error().Has(EEXIST) || n == kMaxSameSecond) {
      return {fmt::format("❌ Error saving state: {}", written.error())};
    }
  }
  // Counts newlines plus one, so a last line with no final newline is still counted.
  const auto lines = std::count(json->begin(), json->end(), '\n') + 1;
  return {"✅ Simulator state retrieved:", fmt::format("   📄 Saved to: {}", relative),
          fmt::format("   📊 Lines: {}", lines), fmt::format("   💡 View with: cat {}", relative)};
}

}  // namespace tavro::cli
