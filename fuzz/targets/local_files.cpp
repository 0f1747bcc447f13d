// Files in the user's home and project that tavro reads back: the custom database
// settings and `.env`. Both run against real files in a private temporary HOME.

#include <set>

#include "base/files.hpp"
#include "cli/utils/db_config.hpp"
#include "fuzz_target.hpp"
#include "sdk/client/env_file.hpp"

extern char** environ;

namespace tavro::fuzz {
namespace {

std::set<std::string> Environment() {
  std::set<std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) vars.insert(*e);
  return vars;
}

}  // namespace
}  // namespace tavro::fuzz

// The custom database file as any bytes: it loads (keeping what decodes), and saving one
// more entry keeps every entry that loaded, exactly.
TAVRO_FUZZ_TARGET(db_config) {
  using namespace tavro;
  fuzz::FuzzHome();
  fuzz::Input in(data);
  cli::DBConfig added;
  added.DBType = in.Piece();
  added.User = in.Piece();
  added.Password = in.Piece();
  added.DestPort = in.Byte() * 256 + in.Byte();
  added.Databases = {std::string(in.Piece())};
  const std::string service(in.Piece());
  (void)base::MkdirAll(base::HomePath(".tavro"), 0700);
  if (!base::WriteFile(cli::GetCustomDBConfigPath(), in.Rest(), 0600)) fuzz::Fail("cannot write the file");

  auto before = cli::LoadCustomDBConfigs();
  if (!cli::SaveCustomDBConfig(service, added)) return;  // refused: the old file stays
  auto after = cli::LoadCustomDBConfigs();
  before[service] = added;
  fuzz::Check(after == before, "saving an entry changed the others, or did not keep it");
}

// `.env` as any bytes: loading sets only variables that were unset, with names that can
// be variables, and loading again changes nothing.
TAVRO_FUZZ_TARGET(dotenv) {
  using namespace tavro;
  const std::string path = base::JoinPath(fuzz::FuzzHome(), ".env");
  if (!base::WriteFile(path, data, 0600)) fuzz::Fail("cannot write the file");
  const auto before = fuzz::Environment();
  sdk::LoadDotEnv(path);
  const auto loaded = fuzz::Environment();
  for (const auto& var : before) fuzz::Check(loaded.contains(var), "a variable already set was changed: " + var);
  std::vector<std::string> added;
  for (const auto& var : loaded) {
    if (before.contains(var)) continue;
    const auto eq = var.find('=');
    fuzz::Check(eq != std::string::npos && eq > 0, "a variable without a name: " + var);
    added.push_back(var.substr(0, eq));
  }
  sdk::LoadDotEnv(path);
  fuzz::Check(fuzz::Environment() == loaded, "loading .env twice changed the environment");
  for (const auto& name : added) ::unsetenv(name.c_str());
}
