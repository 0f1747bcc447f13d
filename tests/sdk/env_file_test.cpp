// The `.env` reader: which values reach the environment, and as what.

#include "sdk/client/env_file.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_env.hpp"

namespace tavro::testing {
namespace {

TEST(DotEnvTest, ValuesAsTheyReachTheEnvironment) {
  struct Case {
    const char* name;
    std::string line;  // "@" stands for the variable's name
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"a # inside an unquoted value stays", "@=abc#123", "abc#123"},
      {"a blank and # start a comment", "@=value # note", "value"},
      {"blanks around an unquoted value go", "@=   spaced   ", "spaced"},
      {"single quotes keep everything", "@='keep # and  blanks'", "keep # and  blanks"},
      {"double quotes take escapes", R"(@="one\ntwo \"q\" \\")", "one\ntwo \"q\" \\"},
      {"an unclosed quote is taken literally", R"(@="unclosed)", "\"unclosed"},
      {"export prefix", "export @=exported", "exported"},
      {"a commented line", "# @=commented", std::nullopt},
  };
  // A project's .env sets only these, so each case takes one of them.
  const std::vector<std::string> names = {"TAVRO_HUB_API_URL", "AWS_PROFILE",       "AWS_DEFAULT_PROFILE",
                                          "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN",
                                          "AWS_REGION",        "AWS_DEFAULT_REGION"};
  ASSERT_EQ(names.size(), cases.size());
  TempDir dir;
  std::string content;
  std::vector<std::unique_ptr<ScopedEnv>> unset;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    unset.push_back(std::make_unique<ScopedEnv>(names[i], std::nullopt));
    std::string line = cases[i].line;
    line.replace(line.find('@'), 1, names[i]);
    content += line + "\n";
  }
  sdk::LoadDotEnv(dir.Write(".env", content));

  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const char* got = std::getenv(names[i].c_str());
    EXPECT_EQ(got != nullptr ? std::optional<std::string>(got) : std::nullopt, cases[i].want);
  }
}

}  // namespace
}  // namespace tavro::testing
