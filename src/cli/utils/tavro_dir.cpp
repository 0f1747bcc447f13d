/*
 * Resolves the ~/.tavro path from HOME and creates it through base::MkdirPrivate, failing early
 * when HOME is unset.
 */
#include "cli/utils/tavro_dir.hpp"

#include "base/files.hpp"

namespace tavro::cli {

std::string TavroDir() { return base::HomePath(".tavro"); }

base::Result<std::string> MakeTavroDir() {
  if (auto home = base::RequireHome(); !home) return base::Fail(home.error());
  std::string dir = TavroDir();
  if (auto made = base::MkdirPrivate(dir); !made) return base::Fail(made.error());
  return dir;
}

}  // namespace tavro::cli
