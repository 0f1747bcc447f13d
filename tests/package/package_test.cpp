// What users install: the tree `cmake --install` lays out and the Debian package, each
// run from where it was put, and the libraries the program needs before its first
// frame.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"
#include "support/temp_env.hpp"

namespace tavro::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

base::CommandResult Exec(std::vector<std::string> args, const std::string& dir = "",
                        std::vector<std::pair<std::string, std::string>> env = {}) {
  auto r = base::Run({.args = std::move(args), .dir = dir, .env = std::move(env)});
  if (!r) return {.status = {}, .output = r.error().Message()};
  return *r;
}

// The helper scripts the program expects beside its executable, as the source holds them.
std::vector<std::string> Scripts() {
  std::vector<std::string> names;
  const fs::path dir = fs::path(SourceDir()) / "src/cli/scripts";
  if (!fs::is_directory(dir)) return names;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".py") names.push_back(e.path().filename());
  }
  return names;
}

// `<root>/bin/tavro` runs from an unrelated directory, loads the deferred module from
// `<root>/lib/tavro` (not from the build tree), and `man -l` renders the manual page
// with every section a user looks for.
void ExpectWorkingInstall(const std::string& root) {
  const std::string tavro = root + "/bin/tavro";
  struct stat link{};
  ASSERT_EQ(::lstat(tavro.c_str(), &link), 0) << tavro;
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  for (const auto& name : Scripts()) EXPECT_TRUE(base::Exists(root + "/lib/tavro/" + name)) << name;

  TempDir elsewhere;
  auto version = Exec({tavro, "--version"}, elsewhere.path());
  EXPECT_TRUE(version.status.Success()) << version.output;
  EXPECT_THAT(version.output, StartsWith("Tavro CLI version "));

  // Building a request parses its URL in the module, so a loopback URL that libcurl
  // refuses (its port is out of range) loads the module and fails at once, before any
  // network work.
  auto loaded = Exec({tavro, "credentials"}, elsewhere.path(),
                    {{"LD_DEBUG", "files"}, {"TAVRO_API_KEY", "k"}, {"TAVRO_HUB_API_URL", "http://127.0.0.1:99999/api"}});
  EXPECT_THAT(loaded.output, HasSubstr("file=" + root + "/lib/tavro/tavro-deferred.so"));
  EXPECT_THAT(loaded.output, HasSubstr("failed to create request: parse \"http://127.0.0.1:99999/api"));

  auto page = Exec({"man", "-l", root + "/share/man/man1/tavro.1.gz"}, "", {{"MANPAGER", "cat"}, {"MANWIDTH", "80"}});
  EXPECT_TRUE(page.status.Success()) << page.output;
  for (const char* section : {"NAME", "SYNOPSIS", "COMMANDS", "INTERACTIVE KEYS", "ENVIRONMENT AND SETTINGS", "FILES",
                              "SAFETY NOTES", "EXIT STATUS"}) {
    EXPECT_THAT(page.output, HasSubstr("\n" + std::string(section) + "\n")) << section;
  }
  EXPECT_TRUE(base::Exists(root + "/share/doc/tavro/README.md"));
}

TEST(PackageTest, TheProgramStartsWithoutTheNetworkDatabaseAndCryptoLibraries) {
  auto libs = Exec({"ldd", TavroBinary()});
  ASSERT_TRUE(libs.status.Success()) << libs.output;
  for (const char* lib : {"libcurl", "libpq", "libmariadb", "libcrypto", "libssl", "libgssapi", "libldap"}) {
    EXPECT_THAT(libs.output, Not(HasSubstr(lib))) << lib << " is mapped before main:\n" << libs.output;
  }
}

TEST(PackageTest, CmakeInstallGivesAWorkingTavroWithItsManualPage) {
  TempDir prefix;
  auto installed = Exec({TAVRO_CMAKE_COMMAND, "--install", BuildDir(), "--prefix", prefix.path()});
  ASSERT_TRUE(installed.status.Success()) << installed.output;
  ExpectWorkingInstall(prefix.path());
}

TEST(PackageTest, TheDebianPackageNamesItsDependenciesInstallsAndIsLintianClean) {
  TempDir out;
  auto packed = Exec({TAVRO_CPACK_COMMAND, "--config", BuildDir() + "/CPackConfig.cmake", "-B", out.path()});
  ASSERT_TRUE(packed.status.Success()) << packed.output;
  std::string deb;
  for (const auto& e : fs::directory_iterator(out.path())) {
    if (e.path().extension() == ".deb") deb = e.path();
  }
  ASSERT_FALSE(deb.empty()) << packed.output;

  auto depends = Exec({"dpkg-deb", "--field", deb, "Depends"});
  for (const char* name : {"git", "openssh-client", "proxytunnel", "libcurl4", "libpq5", "libmariadb3", "libssl3"}) {
    EXPECT_THAT(depends.output, HasSubstr(name)) << depends.output;
  }

  // The package's files, unpacked as dpkg would lay them out under /usr.
  const std::string root = out.Path("root");
  auto unpacked = Exec({"dpkg-deb", "--extract", deb, root});
  ASSERT_TRUE(unpacked.status.Success()) << unpacked.output;
  ExpectWorkingInstall(root + "/usr");

  auto lint = Exec({"lintian", "--no-tag-display-limit", deb});
  for (const auto& line : base::Split(lint.output, "\n")) EXPECT_THAT(line, Not(StartsWith("E:"))) << lint.output;
}

}  // namespace
}  // namespace tavro::testing
