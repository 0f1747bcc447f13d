// What users install: the tree `cmake --install` lays out and the Debian package, each
// run from where it was put, and the libraries the program needs before its first
// frame.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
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

// The entries of an ELF file's run paths (DT_RUNPATH and DT_RPATH), an empty one kept.
std::vector<std::string> RunPathEntries(const std::string& file) {
  auto dynamic = Exec({"readelf", "-d", "-W", file});
  EXPECT_TRUE(dynamic.status.Success()) << dynamic.output;
  std::vector<std::string> entries;
  for (const auto& line : base::Split(dynamic.output, "\n")) {
    if (line.find("(RUNPATH)") == std::string::npos && line.find("(RPATH)") == std::string::npos) continue;
    const auto open = line.find('['), close = line.rfind(']');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    for (auto& entry : base::Split(line.substr(open + 1, close - open - 1), ":")) entries.push_back(std::move(entry));
  }
  return entries;
}

// The libraries an ELF file names for the dynamic loader to find.
std::vector<std::string> NeededLibraries(const std::string& file) {
  auto dynamic = Exec({"readelf", "-d", "-W", file});
  std::vector<std::string> names;
  for (const auto& line : base::Split(dynamic.output, "\n")) {
    const auto open = line.find("Shared library: ["), close = line.rfind(']');
    if (line.find("(NEEDED)") == std::string::npos || open == std::string::npos) continue;
    names.push_back(line.substr(open + 17, close - open - 17));
  }
  return names;
}

// Every run path entry of `file` names a fixed directory: an absolute one, or $ORIGIN (the
// file's own). An empty entry is the working directory, and a relative one lies below it:
// a program started in a cloned project would load what the project put there.
void ExpectNoRunPathIntoTheWorkingDirectory(const std::string& file) {
  for (const auto& entry : RunPathEntries(file)) {
    const bool fixed = entry.starts_with('/') || entry == "$ORIGIN" || entry.starts_with("$ORIGIN/");
    EXPECT_TRUE(fixed) << file << " searches \"" << entry << "\" for libraries";
  }
}

bool IsELF(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  return in.read(magic, sizeof magic) && std::string_view(magic, sizeof magic) == "\x7f" "ELF";
}

// The programs and modules of a build tree: those written to its top directory (tavro,
// its module, the local platform, the test helpers) and the test and benchmark binaries.
std::vector<std::string> BuiltPrograms(const fs::path& dir) {
  std::vector<std::string> found;
  const auto take = [&](const fs::directory_entry& e) {
    if (!e.is_regular_file()) return;
    const bool executable = (e.status().permissions() & fs::perms::owner_exec) != fs::perms::none;
    if ((executable || e.path().extension() == ".so") && IsELF(e.path())) found.push_back(e.path());
  };
  for (const auto& e : fs::directory_iterator(dir)) take(e);
  for (const char* sub : {"tests", "bench"}) {
    if (!fs::is_directory(dir / sub)) continue;
    for (auto it = fs::recursive_directory_iterator(dir / sub); it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_directory() && it->path().filename() == "CMakeFiles") {
        it.disable_recursion_pending();
        continue;
      }
      take(*it);
    }
  }
  return found;
}

// Runs `tavro` (its version, then a command that loads the deferred module) in a
// directory that holds a library announcing its loading under the name of each library
// tavro needs, and of the module: none of them may be loaded.
void ExpectNothingLoadedFromTheWorkingDirectory(const std::string& tavro) {
  TempDir project;
  std::vector<std::string> names = NeededLibraries(tavro);
  ASSERT_FALSE(names.empty());
  names.push_back("tavro-deferred.so");
  for (const auto& name : names) fs::copy_file(TAVRO_PLANTED_LIBRARY, project.Path(name));
  auto version = Exec({tavro, "--version"}, project.path());
  EXPECT_THAT(version.output, StartsWith("Tavro CLI version "));
  auto loaded = Exec({tavro, "credentials"}, project.path(),
                     {{"TAVRO_API_KEY", "k"}, {"TAVRO_HUB_API_URL", "http://127.0.0.1:99999/api"}});
  EXPECT_THAT(loaded.output, HasSubstr("failed to create request: parse \"http://127.0.0.1:99999/api"));
  EXPECT_FALSE(base::Exists(project.Path("planted-library-ran"))) << "a library of the working directory was loaded";
}

// `<root>/bin/tavro` runs from an unrelated directory, loads the deferred module from
// `<root>/lib/tavro` (not from the build tree) and nothing from the working directory,
// and `man -l` renders the manual page with every section a user looks for.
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
  for (const char* file : {"lib/tavro/tavro", "lib/tavro/tavro-deferred.so"}) {
    ExpectNoRunPathIntoTheWorkingDirectory(root + "/" + file);
  }
  ExpectNothingLoadedFromTheWorkingDirectory(tavro);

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

// `make run` and `make demo` start the build tree's tavro in a project directory.
TEST(PackageTest, NoProgramOfTheBuildLoadsLibrariesFromTheWorkingDirectory) {
  const auto programs = BuiltPrograms(BuildDir());
  EXPECT_THAT(programs, ::testing::Contains(TavroBinary()));
  EXPECT_THAT(programs, ::testing::Contains(BuildDir() + "/tavro-deferred.so"));
  for (const auto& program : programs) ExpectNoRunPathIntoTheWorkingDirectory(program);
  ExpectNothingLoadedFromTheWorkingDirectory(TavroBinary());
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

  // Lintian leaves caches (mldbm-elf-…) in its temporary folder: this test's own.
  ASSERT_TRUE(base::MkdirAll(out.Path("tmp"), 0700));
  auto lint = Exec({"lintian", "--no-tag-display-limit", deb}, "", {{"TMPDIR", out.Path("tmp")}});
  for (const auto& line : base::Split(lint.output, "\n")) EXPECT_THAT(line, Not(StartsWith("E:"))) << lint.output;
}

}  // namespace
}  // namespace tavro::testing
