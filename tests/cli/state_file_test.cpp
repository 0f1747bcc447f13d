// Environment states saved under states/: the name, the lines shown, and that two saves
// in one second never overwrite each other.

#include "cli/project/state_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/files.hpp"
#include "support/temp_env.hpp"

namespace tavro::testing {
namespace {

// The time_point is built from local wall-clock fields through mktime, so the name shows these
// digits in any time zone. tm_isdst -1 lets mktime decide whether daylight time applies.
std::chrono::system_clock::time_point LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

TEST(StateFileTest, NameHoldsTheVMAndTheLocalTime) {
  const auto at = LocalTime(2025, 3, 7, 9, 5, 2);
  // The id is cut to its first eight characters ("sbx-7f3a"), while the shorter "vm1" is kept
  // whole. The time follows as YYYYMMDD-HHMMSS.
  EXPECT_EQ(cli::StateFileName("sbx-7f3a9c21e0", at), "state-sbx-7f3a-20250307-090502.json");
  EXPECT_EQ(cli::StateFileName("vm1", at), "state-vm1-20250307-090502.json");
}

// Each test gets its own temporary working directory as the current directory.
TEST(StateFileTest, SavesBesideTheProjectFileAndNeverOverwrites) {
  TempDir work;
  ScopedCwd cwd(work.path());
  const std::map<std::string, sdk::AnyValue> state = {{"records", {{"contacts", 49}}}, {"job_group_id", "jg-1"}};
  const auto at = LocalTime(2025, 3, 7, 23, 59, 58);

  // Without tavro-config.yml nothing is saved, and the problem comes back as two lines to show
  // instead of an error value.
  EXPECT_EQ(cli::SaveStateFile(state, "sbx-7f3a9c21", at),
            (std::vector<std::string>{"❌ tavro-config.yml not found in current directory",
                                      "   → run tavro in the project directory that holds tavro-config.yml, or write "
                                      "one: Launch Blank VM with Save Configuration set to Yes"}));

  work.Write("tavro-config.yml", "service: shop\n");
  // Keys come out sorted with a two-space indent and no final newline. That is six lines, which
  // matches "Lines: 6".
  const std::string json = "{\n  \"job_group_id\": \"jg-1\",\n  \"records\": {\n    \"contacts\": 49\n  }\n}";
  const std::vector<std::string> first = cli::SaveStateFile(state, "sbx-7f3a9c21", at);
  const std::vector<std::string> want = {"✅ Simulator state retrieved:",
                                         "   📄 Saved to: states/state-sbx-7f3a-20250307-235958.json",
                                         "   📊 Lines: 6", "   💡 View with: cat states/state-sbx-7f3a-20250307-235958.json"};
  EXPECT_EQ(first, want);
  EXPECT_EQ(base::ReadFile(work.Path("states/state-sbx-7f3a-20250307-235958.json")).value_or(""), json);

  // Same VM and same second, so the name is taken. The save gets a -2 suffix instead of replacing
  // the first file.
  const auto second = cli::SaveStateFile({{"other", true}}, "sbx-7f3a9c21", at);
  ASSERT_EQ(second.size(), 4u);
  EXPECT_EQ(second[1], "   📄 Saved to: states/state-sbx-7f3a-20250307-235958-2.json");
  EXPECT_EQ(base::ReadFile(work.Path("states/state-sbx-7f3a-20250307-235958.json")).value_or(""), json)
      << "the first save is kept";
  struct stat st {};
  ASSERT_EQ(::stat(work.Path("states/state-sbx-7f3a-20250307-235958-2.json").c_str(), &st), 0);
  // A state file is 0644 filtered through the umask.
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~base::CurrentUmask());
}

TEST(StateFileTest, UnwritableDirectorySaysSo) {
  TempDir work;
  ScopedCwd cwd(work.path());
  work.Write("tavro-config.yml", "service: shop\n");
  // A regular file named states stops the directory from being created, so the save must fail.
  work.Write("states", "a file where the directory should be");
  const auto lines = cli::SaveStateFile({{"a", 1}}, "sbx-1", std::chrono::system_clock::now());
  ASSERT_EQ(lines.size(), 1u);
  // Only the start is checked, since the rest is the system's own error text.
  EXPECT_TRUE(lines[0].starts_with("❌ Error saving state: ")) << lines[0];
}

}  // namespace
}  // namespace tavro::testing
