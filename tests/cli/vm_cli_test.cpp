// The parts of `tavro vm` that decide before anything is sent: how arguments are read and
// which recorded VM a command means.

#include <gtest/gtest.h>

#include "base/strings.hpp"
#include "cli/commands/vm/args.hpp"
#include "cli/commands/vm/target.hpp"
#include "support/temp_env.hpp"

namespace tavro::testing {
namespace {

using cli::vm::FlagSpec;
using cli::vm::ParseArgs;

TEST(VMArgsTest, FlagsPositionalsAndTheRestAfterDashDash) {
  // A spec with only a name takes a value. false marks a flag that takes none.
  const std::vector<FlagSpec> specs = {{"--dataset"}, {"--json", false}, {"-o"}};
  // "-o=out.json" gives the value after =. Everything after "--" is kept in rest, flags included.
  auto parsed = ParseArgs({"sbx-1", "--dataset", "base", "--json", "-o=out.json", "--", "ls", "--json", "-x"}, specs);
  ASSERT_TRUE(parsed) << parsed.error().Message();
  EXPECT_EQ(parsed->positionals, std::vector<std::string>{"sbx-1"});
  EXPECT_EQ(parsed->Value("--dataset"), "base");
  EXPECT_EQ(parsed->Value("-o"), "out.json");
  EXPECT_TRUE(parsed->Has("--json"));
  EXPECT_TRUE(parsed->sawDashDash);
  EXPECT_EQ(parsed->rest, (std::vector<std::string>{"ls", "--json", "-x"})) << "kept as they stand";

  struct Bad {
    std::vector<std::string> args;
    std::string error;
  };
  for (const auto& c : std::vector<Bad>{{{"--bogus"}, "unknown flag --bogus"},
                                        {{"--dataset"}, "--dataset needs a value"},
                                        {{"--json=yes"}, "--json takes no value"},
                                        {{"--x\x1b[2J"}, "unknown flag --x\uFFFD[2J"}}) {
    auto bad = ParseArgs(c.args, specs);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Message(), c.error);
  }
  // The bounds are inclusive. 0 and 65 fall outside 1..64, and text that is not wholly digits is
  // refused.
  EXPECT_EQ(cli::vm::ParseNumber("--cpus", "4", 1, 64).value_or(0), 4);
  for (const char* text : {"0", "65", "four", "", "4x"}) EXPECT_FALSE(cli::vm::ParseNumber("--cpus", text, 1, 64)) << text;
}

TEST(VMArgsTest, ACommandNamesOneVMAtTheMost) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> name;
    bool refused = false;
  };
  // A VM name is the single positional. Two positionals, or anything after "--", make VMName an
  // error, and no positional gives nullopt.
  for (const auto& c : std::vector<Case>{{{}, std::nullopt},
                                         {{"sbx-1"}, "sbx-1"},
                                         {{"--json", "sbx-1"}, "sbx-1"},
                                         {{"sbx-1", "sbx-2"}, std::nullopt, true},
                                         {{"--", "ls"}, std::nullopt, true}}) {
    SCOPED_TRACE(base::Join(c.args, " "));
    auto parsed = ParseArgs(c.args, {{"--json", false}});
    ASSERT_TRUE(parsed);
    const auto name = parsed->VMName();
    ASSERT_EQ(name.has_value(), !c.refused);
    if (c.refused) EXPECT_EQ(name.error().Message(), "name at most one VM");
    else EXPECT_EQ(*name, c.name);
  }
}

// Only the three fields PickVM is checked against are set.
cli::VMRecord Recorded(std::string id, std::string alias, std::string project) {
  cli::VMRecord r;
  r.PublicID = std::move(id);
  r.Alias = std::move(alias);
  r.ProjectDir = std::move(project);
  return r;
}

TEST(VMTargetTest, AVMIsNamedOrFoundByItsProject) {
  TempDir a, b;
  const std::vector<cli::VMRecord> two = {Recorded("sbx-1", "shop", a.path()), Recorded("sbx-2", "crm", b.path())};
  const std::vector<cli::VMRecord> twins = {Recorded("sbx-1", "shop", a.path()), Recorded("sbx-2", "shop", a.path())};
  struct Case {
    const char* name;
    std::vector<cli::VMRecord> records;
    std::optional<std::string> named;
    std::string cwd;
    std::string picked;  // "" when none is
    int status;          // when none is
  };
  // status is 3 when nothing matches and 2 when more than one does. An id match wins over an
  // alias. With no name, the VM launched from the current directory is picked, and the "/."
  // spelling shows the directory is compared after normalising. A single record is picked from
  // anywhere.
  const std::vector<Case> cases = {
      {"by id", two, "sbx-2", a.path(), "sbx-2", 0},
      {"by alias", two, "crm", a.path(), "sbx-2", 0},
      {"an id wins over an alias", {Recorded("crm", "x", ""), Recorded("sbx-2", "crm", "")}, "crm", "/", "crm", 0},
      {"unknown name", two, "nope", a.path(), "", 3},
      {"an alias two VMs share", twins, "shop", "/", "", 2},
      {"launched from here", two, std::nullopt, b.path(), "sbx-2", 0},
      {"here through another spelling", two, std::nullopt, b.path() + "/.", "sbx-2", 0},
      {"the only one, from elsewhere", {Recorded("sbx-1", "shop", a.path())}, std::nullopt, "/", "sbx-1", 0},
      {"two launched from here", twins, std::nullopt, a.path(), "", 2},
      {"two from elsewhere", two, std::nullopt, "/", "", 2},
      {"none recorded", {}, std::nullopt, "/", "", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto picked = cli::vm::PickVM(c.records, c.named, c.cwd);
    if (c.picked.empty()) {
      ASSERT_FALSE(picked);
      EXPECT_EQ(picked.error().status, c.status) << picked.error().message;
    } else {
      ASSERT_TRUE(picked) << picked.error().message;
      EXPECT_EQ(picked->PublicID, c.picked);
    }
  }
  // When several fit, the message lists them.
  auto several = cli::vm::PickVM(twins, std::nullopt, a.path());
  ASSERT_FALSE(several);
  EXPECT_NE(several.error().message.find("sbx-1"), std::string::npos);
  EXPECT_NE(several.error().message.find("sbx-2"), std::string::npos);
}

}  // namespace
}  // namespace tavro::testing
