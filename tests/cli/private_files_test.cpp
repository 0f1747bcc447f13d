// Files that hold keys, passwords and logins: only their owner can read them, whatever
// was there before, and they are never put anywhere but the home directory.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "base/files.hpp"
#include "cli/utils/db_config.hpp"
#include "cli/utils/logger.hpp"
#include "cli/utils/ssh_config.hpp"
#include "cli/utils/ssh_keys.hpp"
#include "cli/utils/ssh_setup.hpp"
#include "ssh_home_fixture.hpp"
#include "support/temp_env.hpp"

namespace tavro::testing {
namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class PrivateFilesTest : public SSHHomeTest {
 protected:
  const std::string base_url_ = "http://localhost:8080/api";
};

// A loose file left where a secret is saved (by hand, another tool, an old version) kept
// its mode: custom_db_configs.json stayed 0644 with a password in it.
TEST_F(PrivateFilesTest, SavesOverLooseFilesLeaveThemPrivate) {
  struct Case {
    std::string file;  // below ~/.tavro, written 0644 first
    std::function<bool()> save;
    // Whether the save makes ~/.tavro itself private: the writers that create files there
    // do; the password update is given a file's path and leaves its folder alone.
    bool folder_too = true;
  };
  const std::vector<Case> cases = {
      {"custom_db_configs.json", [] { return cli::SaveCustomDBConfig("svc", {"postgresql", "u", "pw", 5432, {"db"}}).has_value(); }},
      {"debug.log", [] { return cli::InitLogger().has_value(); }},
      {"ssh_3_key", [] { return cli::GenerateSSHKeyPair(3).has_value(); }},
      {"ssh_4.conf",
       [this] {
         return cli::CreateTempSSHConfig(base_url_, "sandbox-4", 2204, "vm-4", "tavro", home_.Path(".tavro/ssh_4_key"))
             .has_value();
       }},
      {"ssh_4.proxyauth",
       [this] {
         return cli::CreateTempSSHConfig(base_url_, "sandbox-4", 2204, "vm-4", "tavro", home_.Path(".tavro/ssh_4_key"))
             .has_value();
       }},
      {"ssh_5.conf",
       [this] {
         home_.Write(".tavro/ssh_5.conf", "Host sandbox-5\n    User tavro\n", 0644);
         return cli::UpdateSSHConfigFilePassword(home_.Path(".tavro/ssh_5.conf"), "sandbox-5", "root-pw").has_value();
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(base::MkdirAll(home_.Path(".tavro"), 0755).has_value());
    ::chmod(home_.Path(".tavro").c_str(), 0755);
    home_.Write(".tavro/" + c.file, "", 0644);
    ASSERT_TRUE(c.save());
    EXPECT_EQ(ModeOf(home_.Path(".tavro/" + c.file)), 0600u);
    if (c.folder_too) {
      EXPECT_EQ(ModeOf(home_.Path(".tavro")), 0700u);
    }
  }
}

// With HOME unset the keys went to ./.tavro, inside the project that Start Service
// publishes.
TEST_F(PrivateFilesTest, WithoutHomeNothingIsWrittenAndTheErrorSaysWhy) {
  TempDir project;
  ScopedCwd cwd(project.path());
  ScopedEnv no_home("HOME", std::nullopt);
  const std::string why = "HOME is not set";
  const auto says_why = [&](const base::Error& e) { return e.Message().find(why) != std::string::npos; };

  auto setup = cli::SetupSSHConfig(base_url_, 2201, "vm-1", "tavro");
  ASSERT_FALSE(setup.has_value());
  EXPECT_TRUE(says_why(setup.error())) << setup.error().Message();
  auto keys = cli::GenerateSSHKeyPair(1);
  ASSERT_FALSE(keys.has_value());
  EXPECT_TRUE(says_why(keys.error())) << keys.error().Message();
  auto saved = cli::SaveCustomDBConfig("svc", {"postgresql", "u", "pw", 5432, {"db"}});
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(says_why(saved.error())) << saved.error().Message();
  auto added = cli::AddSSHHostToConfig("sandbox-1", "Host sandbox-1\n");
  ASSERT_FALSE(added.has_value());
  EXPECT_TRUE(says_why(added.error())) << added.error().Message();
  auto logger = cli::InitLogger();
  ASSERT_FALSE(logger.has_value());
  EXPECT_TRUE(says_why(logger.error())) << logger.error().Message();

  EXPECT_FALSE(base::Exists(project.Path(".tavro")));
  EXPECT_FALSE(base::Exists(project.Path(".ssh")));
}

}  // namespace
}  // namespace tavro::testing
