// The entry point, exercised through the real binary.

#include <gtest/gtest.h>

#include "cli/components/version.hpp"
#include "cli/dispatch.hpp"
#include "support/temp_env.hpp"

namespace tavro::testing {
namespace {

class DispatchTest : public ::testing::Test {
 protected:
  TempDir home_;
  TempDir work_;
  std::vector<std::pair<std::string, std::string>> env_{{"HOME", home_.path()}, {"TAVRO_API_KEY", ""}};

  base::CommandResult Run(const std::vector<std::string>& args) { return RunTavro(args, work_.path(), env_); }
};

TEST_F(DispatchTest, HelpWordsPrintTheHelpTextByteForByte) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"help"}, {"-h", "extra"}}) {
    SCOPED_TRACE(args[0]);
    auto r = Run(args);
    EXPECT_EQ(r.status.code, 0);
    EXPECT_EQ(r.output, cli::kHelpText);
    EXPECT_EQ(r.error_output, "");
  }
}

TEST_F(DispatchTest, HelpTextColumnsLineUp) {
  // Descriptions of the command lines start in column 22, the example comments in 32.
  const std::string help = cli::kHelpText;
  EXPECT_NE(help.find("\n  clone <service>    Clone"), std::string::npos);
  EXPECT_EQ(std::string("  clone <service>    ").size(), 21u);
  EXPECT_EQ(std::string("  tavro clone espocrm          ").size(), 31u);
  EXPECT_NE(help.find("\n  tavro clone espocrm          # Clone the espocrm service\n"), std::string::npos);
  EXPECT_EQ(help.find('\t'), std::string::npos);
}

TEST_F(DispatchTest, VersionPrintsThreeLines) {
  for (const char* flag : {"--version", "-v"}) {
    auto r = Run({flag});
    EXPECT_EQ(r.status.code, 0);
    EXPECT_EQ(r.output, fmt::format("Tavro CLI version {}\nGit commit: {}\nBuilt: {}\n", cli::Version,
                                    cli::GitCommit, cli::BuildTime));
  }
}

TEST_F(DispatchTest, CloneWithoutServicePrintsUsageAndFails) {
  auto r = Run({"clone"});
  EXPECT_EQ(r.status.code, 1);
  EXPECT_EQ(r.output, "Usage: tavro clone <service>\nExample: tavro clone espocrm\n");
  EXPECT_EQ(r.error_output, "");
}

TEST_F(DispatchTest, OtherWordsStartTheInteractiveMode) {
  // Without a terminal the interface cannot run; the entry point says so and fails.
  // What matters here too is that these words are not taken as commands.
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {""}, {"Help"}, {"version"}, {"VERSION"}, {"Clone", "x"}}) {
    SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
    auto r = Run(args);
    EXPECT_EQ(r.status.code, 1);
    EXPECT_NE(r.output.find("could not run program: "), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Usage:"), std::string::npos);
    EXPECT_EQ(r.error_output, "");
  }
}

TEST_F(DispatchTest, InteractiveModeWarnsWhenTheLogCannotBeCreated) {
  // HOME is a file, so ~/.tavro cannot be made.
  const std::string file_home = work_.Write("not-a-dir", "x");
  env_[0].second = file_home;
  auto r = Run({});
  EXPECT_EQ(r.status.code, 1);  // and no terminal either
  EXPECT_EQ(r.output.rfind("Warning: failed to initialize logger: ", 0), 0u) << r.output;
}

}  // namespace
}  // namespace tavro::testing
