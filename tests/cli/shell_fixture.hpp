#pragma once

// What the interactive screens' tests share: a private HOME and working directory, a
// chosen TAVRO_API_KEY, and a client whose API and Hub are a closed port of 127.0.0.1,
// so what screens ask in the background fails at once, without waits between attempts.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "sdk/client/client.hpp"
#include "support/temp_env.hpp"
#include "tui/headless.hpp"

namespace tavro::testing {

inline constexpr const char* kTestKey = "abcdefgh1234";
inline constexpr const char* kTestBaseURL = "http://127.0.0.1:9/api";

class ShellTest : public ::testing::Test {
 protected:
  TempDir home_;
  TempDir work_;
  ScopedEnv home_env_{"HOME", home_.path()};
  ScopedEnv key_env_{"TAVRO_API_KEY", kTestKey};
  ScopedCwd cwd_{work_.path()};

  std::shared_ptr<const sdk::TavroClient> Client(std::string key = kTestKey) const {
    return sdk::NewClient(std::move(key), {sdk::WithBaseURL(kTestBaseURL), sdk::WithHubBaseURL(kTestBaseURL),
                                           sdk::WithRetryConfig({0, {}}),
                                           sdk::WithSleeper([](const base::Context&, std::chrono::milliseconds) {})});
  }
};

// The only message a command yields right away (emitted or from a task), or null when
// it yields none or another type.
template <typename T>
std::optional<T> Yields(const tui::Cmd& cmd) {
  const auto msgs = tui::CollectMessages(cmd);
  if (msgs.size() != 1) return std::nullopt;
  if (const T* p = msgs[0].As<T>()) return *p;
  return std::nullopt;
}

inline bool Quits(const tui::Cmd& cmd) { return cmd.kind() == tui::Cmd::Kind::kQuit; }

// `text` with the blanks at the ends of its lines removed (styled blocks pad their lines).
inline std::string Trimmed(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    std::string_view line(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    out += line;
    if (end == std::string::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Headless options that leave the tasks a command starts to the test, to run or drop.
inline constexpr tui::HeadlessOptions kKeepTasks{.run_tasks = false};

// An enabled simulator of the platform's list.
inline sdk::SimulatorListItem Sim(const std::string& name, std::optional<std::string> description = std::nullopt) {
  sdk::SimulatorListItem sim;
  sim.Name = name;
  sim.Description = std::move(description);
  sim.Enabled = true;
  return sim;
}

}  // namespace tavro::testing
