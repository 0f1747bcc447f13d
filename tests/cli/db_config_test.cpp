// Where the database settings for a snapshot come from.

#include "cli/utils/db_config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/files.hpp"
#include "support/temp_env.hpp"

namespace tavro::cli {
namespace {

using tavro::testing::ScopedCwd;
using tavro::testing::ScopedEnv;
using tavro::testing::TempDir;

// The base dataset has an http listener and one db listener. big has a db listener with no
// db_database, and plain has no listeners at all.
constexpr const char* kProjectWithBaseDB =
    "service: myapp\n"
    "datasets:\n"
    "    base:\n"
    "        listeners:\n"
    "            api: {type: http}\n"
    "            main: {type: db, db_type: mysql, db_port: 3306, db_user: root, db_password: pw, db_database: app}\n"
    "    big:\n"
    "        listeners:\n"
    "            store: {type: db, db_type: postgresql, db_port: 5433, db_user: u}\n"
    "    plain: {}\n";

// A project with no base dataset, so nothing from the file can stand in for another dataset.
constexpr const char* kProjectWithoutBase =
    "service: myapp\n"
    "datasets:\n"
    "    big:\n"
    "        listeners:\n"
    "            store: {type: db, db_type: postgresql, db_port: 5433, db_user: u, db_database: big}\n";

// HOME points at a temporary directory so the custom settings file lives there. The working
// directory holds tavro-config.yml.
class DBConfigTest : public ::testing::Test {
 protected:
  TempDir home_;
  TempDir work_;
  ScopedEnv env_{"HOME", home_.path()};
  ScopedCwd cwd_{work_.path()};

  // Saves one postgresql entry on port 5432 with the database "custom". Only the user differs
  // between calls.
  void SaveCustom(const std::string& service, const std::string& user) {
    ASSERT_TRUE(SaveCustomDBConfig(service, {.DBType = "postgresql", .User = user, .Password = "c", .DestPort = 5432,
                                             .Databases = {"custom"}}));
  }
};

// The cases show this order: the dataset's own db listener, then the base dataset's, then a custom
// entry for the service, then the built-in preset. An unparsable project file is passed over
// without adding to skipped. A null dataset calls GetDBConfig, which starts at base.
TEST_F(DBConfigTest, ResolutionOrder) {
  struct Case {
    const char* name;
    const char* project;  // null: no tavro-config.yml
    bool custom_bugsink;
    const char* service;
    const char* dataset;  // null: GetDBConfig
    bool found;
    const char* user;  // who the settings belong to
  };
  const Case cases[] = {
      {"project base wins over custom and preset", kProjectWithBaseDB, true, "bugsink", nullptr, true, "root"},
      {"custom wins over preset", nullptr, true, "bugsink", nullptr, true, "custom-user"},
      {"preset", nullptr, false, "calcom", nullptr, true, "unicorn_user"},
      {"nothing", nullptr, false, "unknown", nullptr, false, ""},
      {"dataset's own listener first", kProjectWithBaseDB, true, "bugsink", "big", true, "u"},
      {"dataset without db falls back to base", kProjectWithBaseDB, true, "bugsink", "plain", true, "root"},
      {"missing dataset falls back to base", kProjectWithBaseDB, false, "x", "absent", true, "root"},
      {"no base: custom", kProjectWithoutBase, true, "bugsink", "plain", true, "custom-user"},
      {"no base, no custom: preset", kProjectWithoutBase, false, "discourse", "other", true, "discourse"},
      {"broken project file is skipped", "datasets: [", true, "bugsink", "big", true, "custom-user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)base::RemoveFile(work_.Path("tavro-config.yml"));
    (void)base::RemoveFile(GetCustomDBConfigPath());
    if (c.project != nullptr) work_.Write("tavro-config.yml", c.project);
    if (c.custom_bugsink) SaveCustom("bugsink", "custom-user");
    const auto [config, found, skipped] = c.dataset ? GetDBConfigForDataset(c.service, c.dataset) : GetDBConfig(c.service);
    EXPECT_TRUE(skipped.empty());
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(config.User, c.user);
    if (!found) {
      // When nothing is found, every field is left at its default.
      EXPECT_EQ(config, DBConfig{});
    }
  }
}

// One db listener becomes one config holding exactly one database name.
TEST_F(DBConfigTest, ListenerBecomesOneDatabase) {
  work_.Write("tavro-config.yml", kProjectWithBaseDB);
  const auto [base, found, skipped] = GetDBConfigFromTavroConfig("base");
  ASSERT_TRUE(found);
  EXPECT_EQ(base, (DBConfig{.DBType = "mysql", .User = "root", .Password = "pw", .DestPort = 3306, .Databases = {"app"}}));
  // No db_database: one empty name.
  EXPECT_EQ(GetDBConfigFromTavroConfig("big").config.Databases, std::vector<std::string>{""});
}

// A listener without a port or a user would send the cleanup to port 0 or log in as
// nobody: it is passed over by name, and the search goes on to the next one and then
// to the custom entries and presets.
TEST_F(DBConfigTest, UnusableListenersArePassedOverByName) {
  // In base, listener a has no port, b has no user, c's port is above 65535, and d is usable. In
  // bad, one listener, whose name carries escape characters, has a port of -1, which counts as no
  // port.
  work_.Write("tavro-config.yml",
              "service: myapp\n"
              "datasets:\n"
              "    base:\n"
              "        listeners:\n"
              "            a: {type: db, db_type: postgresql, db_user: u}\n"
              "            b: {type: db, db_type: postgresql, db_port: 5432}\n"
              "            c: {type: db, db_type: postgresql, db_port: 70000, db_user: u}\n"
              "            d: {type: db, db_type: postgresql, db_port: 5433, db_user: good}\n"
              "    bad:\n"
              "        listeners:\n"
              "            \"\\e]0;x\\a\": {type: db, db_type: postgresql, db_port: -1}\n");
  const std::string prefix = "DB listener \"";
  const auto base = GetDBConfigFromTavroConfig("base");
  ASSERT_TRUE(base.found);
  EXPECT_EQ(base.config.User, "good");
  EXPECT_EQ(base.skipped, (std::vector<std::string>{
                              prefix + "a\" of dataset \"base\" in tavro-config.yml skipped: no db_port",
                              prefix + "b\" of dataset \"base\" in tavro-config.yml skipped: no db_user",
                              prefix + "c\" of dataset \"base\" in tavro-config.yml skipped: db_port 70000 beyond 65535",
                          }));

  // Nothing usable in the dataset, "base" behind it; its passed-over listeners are named
  // once, the name from the file made safe to print.
  const auto bad = GetDBConfigForDataset("unknown", "bad");
  ASSERT_TRUE(bad.found);
  EXPECT_EQ(bad.config.User, "good");
  // One entry is for bad's listener and three are for base's. Base's listeners are not repeated
  // even though base is searched as the fallback.
  ASSERT_EQ(bad.skipped.size(), 4u);
  // The escape byte from the file's listener name must not appear in the message.
  EXPECT_EQ(bad.skipped[0].find('\x1b'), std::string::npos) << bad.skipped[0];
  EXPECT_TRUE(bad.skipped[0].ends_with("of dataset \"bad\" in tavro-config.yml skipped: no db_port and no db_user"))
      << bad.skipped[0];
  EXPECT_EQ(GetDBConfigForDataset("unknown", "base").skipped, base.skipped);

  // No usable listener and nothing behind: not found, and still said why.
  work_.Write("tavro-config.yml", "service: myapp\ndatasets:\n  base:\n    listeners:\n      a: {type: db, db_user: u}\n");
  const auto none = GetDBConfigForDataset("unknown", "base");
  EXPECT_FALSE(none.found);
  EXPECT_EQ(none.config, DBConfig{});
  EXPECT_EQ(none.skipped.size(), 1u);
}

TEST_F(DBConfigTest, PresetsCarryTheirSettings) {
  // at() would throw if the preset were missing, failing the test.
  const auto& bugsink = SimDBConfigs().at("bugsink");
  EXPECT_EQ(bugsink.DBType, "postgresql");
  EXPECT_EQ(bugsink.DestPort, 5432);
  EXPECT_EQ(bugsink.Databases, (std::vector<std::string>{"postgres", "bugsink"}));
  EXPECT_EQ(SimDBConfigs().at("calcom").Databases, (std::vector<std::string>{"postgres", "calendso"}));
  EXPECT_FALSE(bugsink.Password.empty());
}

// The file is written with mode 0600. Services are sorted by name, so alpha comes before zeta even
// though zeta was saved first. Saving zeta again replaces its entry. The password's quote is
// escaped as JSON and reads back unchanged.
TEST_F(DBConfigTest, CustomFileIsPrivateSortedAndKeepsOtherServices) {
  SaveCustom("zeta", "z");
  ASSERT_TRUE(SaveCustomDBConfig("alpha", {.DBType = "mysql", .User = "a", .Password = "p w'\"", .DestPort = 3306,
                                           .Databases = {"d1", "d2"}}));
  SaveCustom("zeta", "z2");  // replaces
  struct stat st {};
  ASSERT_EQ(::stat(GetCustomDBConfigPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(base::ReadFile(GetCustomDBConfigPath()).value(),
            "{\n"
            "  \"alpha\": {\n"
            "    \"db_type\": \"mysql\",\n"
            "    \"user\": \"a\",\n"
            "    \"password\": \"p w'\\\"\",\n"
            "    \"dest_port\": 3306,\n"
            "    \"databases\": [\n"
            "      \"d1\",\n"
            "      \"d2\"\n"
            "    ]\n"
            "  },\n"
            "  \"zeta\": {\n"
            "    \"db_type\": \"postgresql\",\n"
            "    \"user\": \"z2\",\n"
            "    \"password\": \"c\",\n"
            "    \"dest_port\": 5432,\n"
            "    \"databases\": [\n"
            "      \"custom\"\n"
            "    ]\n"
            "  }\n"
            "}");
  const auto loaded = LoadCustomDBConfigs();
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded.at("alpha").Password, "p w'\"");
}

// A file that cannot be parsed reads as empty. An entry with a wrongly typed field is dropped
// while valid entries stay. The next save rewrites the file from what was loaded, so the dropped
// entry is gone.
TEST_F(DBConfigTest, MalformedCustomFileReadsAsEmptyAndIsReplacedOnSave) {
  ASSERT_TRUE(base::MkdirAll(home_.Path(".tavro"), 0700));
  home_.Write(".tavro/custom_db_configs.json", "{ not json");
  EXPECT_TRUE(LoadCustomDBConfigs().empty());
  home_.Write(".tavro/custom_db_configs.json", R"({"good":{"db_type":"mysql","dest_port":1},"bad":{"dest_port":"x"}})");
  auto partial = LoadCustomDBConfigs();
  EXPECT_EQ(partial.size(), 1u);
  EXPECT_TRUE(partial.contains("good"));
  SaveCustom("new", "n");
  auto after = LoadCustomDBConfigs();
  EXPECT_TRUE(after.contains("good"));
  EXPECT_TRUE(after.contains("new"));
  EXPECT_FALSE(after.contains("bad"));
}

TEST_F(DBConfigTest, TextJSONCannotHoldIsRefusedAndTheFileStays) {
  SaveCustom("kept", "k");
  const std::string before = base::ReadFile(GetCustomDBConfigPath()).value();
  // The password holds a byte that is not valid UTF-8.
  auto saved = SaveCustomDBConfig("latin1", {.DBType = "mysql", .User = "u", .Password = "caf\xe9", .DestPort = 3306});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().Message(), "failed to write config file: the settings hold text that is not valid UTF-8");
  // The refused save leaves the existing file exactly as it was.
  EXPECT_EQ(base::ReadFile(GetCustomDBConfigPath()).value(), before);
}

// The first save creates the .tavro directory with mode 0700.
TEST_F(DBConfigTest, SavingCreatesThePrivateDirectory) {
  ASSERT_FALSE(base::Exists(home_.Path(".tavro")));
  SaveCustom("svc", "u");
  struct stat st {};
  ASSERT_EQ(::stat(home_.Path(".tavro").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace tavro::cli
