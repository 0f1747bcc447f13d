#pragma once

// What the end-to-end tests of the screens share: whether this machine can run them,
// polling for a state with a deadline (support/eventually.hpp), and reading a screen whose values wrap (the VM
// screen's information panel above all) however wide the window is.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "support/eventually.hpp"
#include "support/local_platform.hpp"
#include "support/temp_env.hpp"
#include "support/tmux_pane.hpp"

namespace tavro::testing {

// The VM screen's key hints while its action list has the keys and nothing runs.
inline constexpr const char* kVMScreenHelp = "enter: select action • i: focus info • ctrl+c: quit";

// A host of the user's own ~/.ssh/config, which tavro must leave as it is.
inline const std::string kUserBlock = "Host work\n    HostName work.example.com\n";

// A Hub service name of this run only: runs on one machine never share a repository.
inline std::string ServiceOfThisRun(const std::string& prefix) {
  return prefix + std::to_string(::getpid()) + "x" + std::to_string(std::time(nullptr) % 100000);
}

// The files below `dir`, relative, sorted; folders only through what they hold.
inline std::vector<std::string> FilesUnder(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_directory()) out.push_back(std::filesystem::relative(it->path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// What tavro keeps in `home`'s .tavro besides its debug log.
inline std::vector<std::string> TavroFilesIn(const TempDir& home) {
  auto files = FilesUnder(home.Path(".tavro"));
  std::erase(files, "debug.log");
  return files;
}

// Nothing of VM `id` is left: the platform deleted it, tavro keeps no file for it, the
// user's ~/.ssh/config holds their own host (kUserBlock) alone, and the project has no
// .sandbox.yaml.
inline void ExpectNothingLeft(LocalPlatform& platform, const std::string& id, const TempDir& home,
                              const TempDir& work) {
  EXPECT_EQ(platform.Local("vms/" + id)["status"], "deleted");
  EXPECT_EQ(TavroFilesIn(home), std::vector<std::string>{});
  EXPECT_EQ(base::ReadFile(home.Path(".ssh/config")).value_or(""), kUserBlock);
  EXPECT_FALSE(base::Exists(work.Path(".sandbox.yaml")));
}

// Why VMs of the local platform cannot be reached here with `programs` (each VM's sshd
// needs root; a program may be missing; the platform may not be built), or empty.
inline std::string VMTestsUnavailable(std::initializer_list<const char*> programs) {
  if (::geteuid() != 0) return "needs root: each VM's sshd logs users in";
  for (const char* program : programs) {
    if (!base::LookPath(program)) return std::string(program) + " is not installed";
  }
  if (!base::Exists(LocalPlatform::Binary())) return "the local platform is not built";
  return "";
}

// A local platform the tests of one suite share: SetUpTestSuite starts it with a seed,
// TearDownTestSuite stops it, and each test's SetUp asserts it is up (with the reason it
// could not start).
class SuitePlatform {
 public:
  void Start(const std::string& seed, LocalPlatformOptions options = {}) {
    seed_dir_ = std::make_unique<TempDir>();
    options.extra_args.insert(options.extra_args.end(), {"--seed", seed_dir_->Write("seed.json", seed)});
    auto started = LocalPlatform::Start(std::move(options));
    if (started) platform_ = std::move(*started);
    else error_ = started.error().Message();
  }
  void Stop() {
    platform_.reset();
    seed_dir_.reset();
    error_.clear();
  }
  bool Up() const { return platform_ != nullptr; }
  const std::string& Error() const { return error_; }
  LocalPlatform* operator->() const { return platform_.get(); }
  LocalPlatform& operator*() const { return *platform_; }

 private:
  std::unique_ptr<LocalPlatform> platform_;
  std::unique_ptr<TempDir> seed_dir_;
  std::string error_;
};

// The seed of a local platform with one enabled web simulator, `service`, whose Hub
// repository holds a README.md of `readme`.
inline nlohmann::json OneSimulatorSeed(const std::string& service, const std::string& description,
                                       const std::string& readme) {
  return {{"simulators",
           {{{"id", 1}, {"name", service}, {"description", description}, {"img_url", nullptr}, {"enabled", true},
             {"sim_type", "web"}, {"job_name", nullptr}, {"internal_app_port", 8080}, {"version_tag", "latest"},
             {"image_uri", nullptr}, {"repo", {{"files", {{"README.md", readme}}}}}}}}};
}

// A terminal's size; the road tests run in a tall window and in an 80x24 one.
struct WindowSize {
  int width = 80;
  int height = 24;
};
inline std::string WindowSizeName(const ::testing::TestParamInfo<WindowSize>& info) {
  return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
}

// Everything the pane showed: its history (lines printed above the frame, and those that
// scrolled off) and its screen, lines the terminal wrapped joined again.
inline std::string History(TmuxPane& pane) {
  return pane.Tmux({"capture-pane", "-p", "-J", "-S", "-", "-t", "t"}).output;
}

// Whether `text` shows, on the screen or in the pane's history, within the usual wait.
inline bool Seen(TmuxPane& pane, const std::string& text) {
  return Eventually([&] { return History(pane).find(text) != std::string::npos; });
}

// The text without white space and box sides: a value wrapped over rows, in a box or
// not, is found whole.
inline std::string Squeezed(const std::string& text) {
  return base::Join(base::Split(base::Join(base::Fields(text), ""), "│"), "");
}

// Whether `text` shows whole, however wrapped, on the screen or in the pane's history,
// within the usual wait.
inline bool SeenWhole(TmuxPane& pane, const std::string& text) {
  return Eventually([&] { return Squeezed(History(pane)).find(Squeezed(text)) != std::string::npos; });
}

// Whether `text` shows whole, however wrapped, on the pane's screen.
inline bool ShowsWhole(TmuxPane& pane, const std::string& text) {
  return Squeezed(pane.Text()).find(Squeezed(text)) != std::string::npos;
}

// What the VM screen's information panel shows on `screen` (the rows of a captured
// pane): on each row, the text between the panel's two sides, which stand right of the
// action list (whose selected entry has a side of its own).
inline std::string PanelText(const std::vector<std::string>& screen) {
  constexpr std::string_view kSide = "│";
  std::string out;
  bool inside = false;
  for (const auto& row : screen) {
    if (row.find("╭") != std::string::npos) {
      inside = true;
      continue;
    }
    if (row.find("╰") != std::string::npos) break;
    const std::size_t right = inside ? row.rfind(kSide) : std::string::npos;
    if (right == std::string::npos || right == 0) continue;
    const std::size_t left = row.rfind(kSide, right - 1);
    if (left == std::string::npos) continue;
    out += row.substr(left + kSide.size(), right - left - kSide.size()) + "\n";
  }
  return out;
}

// The part of the VM screen's information panel that holds `text` (whole, however
// wrapped), as PanelText gives it, or nullopt: the panel takes the keys and is read from
// its top half a page at a time; then the action list has the keys again.
inline std::optional<std::string> FindInPanel(TmuxPane& pane, const std::string& text) {
  using namespace std::chrono_literals;
  pane.Keys({"i"});
  if (!pane.WaitForText("i: focus actions")) return std::nullopt;
  pane.Keys({"Home"});
  std::optional<std::string> found;
  std::string last;
  for (int page = 0; page < 60 && !found; ++page) {
    std::string now;
    if (Eventually([&] {
          now = PanelText(pane.Screen());
          return Squeezed(now).find(Squeezed(text)) != std::string::npos;
        },
        300ms)) {
      found = now;
    }
    if (found || now == last) break;  // found, or at the end
    last = now;
    pane.Keys({"C-d"});
  }
  pane.Keys({"i"});
  (void)pane.WaitForText("i: focus info");
  return found;
}

inline bool PanelShows(TmuxPane& pane, const std::string& text) { return FindInPanel(pane, text).has_value(); }

// PanelShows until `text` shows, for a result that is still to come.
inline bool WaitForPanel(TmuxPane& pane, const std::string& text) {
  return Eventually([&] { return PanelShows(pane, text); });
}

}  // namespace tavro::testing
