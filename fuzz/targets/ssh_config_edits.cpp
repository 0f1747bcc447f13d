// The SSH configuration editors on any configuration a user may have: whatever else the
// file holds survives every edit byte for byte.

#include "base/files.hpp"
#include "base/strings.hpp"
#include "cli/utils/ssh_config.hpp"
#include "fuzz_target.hpp"

namespace tavro::fuzz {
namespace {

// The block rule, stated on its own: a section starts at a line whose first word is
// Host or Match (any case); the target's sections start at "Host <alias>" exactly.
std::string WithoutBlocks(std::string_view alias, std::string_view config) {
  std::vector<std::string> kept;
  bool inside = false;
  for (const auto& line : base::Split(config, "\n")) {
    const std::string_view trimmed = base::TrimView(line);
    const std::string keyword = base::ToLowerASCII(trimmed.substr(0, trimmed.find_first_of(" \t=")));
    const bool starts = trimmed.find_first_of(" \t=") != std::string_view::npos && (keyword == "host" || keyword == "match");
    if (trimmed == "Host " + std::string(alias)) {
      inside = true;
      continue;
    }
    if (starts) inside = false;
    if (!inside) kept.push_back(line);
  }
  return base::TrimRight(base::Join(kept, "\n"), "\n");
}

std::string PlainWord(std::string_view s) {
  std::string word;
  for (char c : s) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-') word += c;
  }
  return word.empty() ? "sandbox-1" : word;
}

}  // namespace
}  // namespace tavro::fuzz

TAVRO_FUZZ_TARGET(ssh_config) {
  using namespace tavro;
  fuzz::FuzzHome();
  fuzz::Input in(data);
  const std::string alias = fuzz::PlainWord(in.Piece());
  const std::string user(in.Piece());
  const std::string password(in.Piece());
  const std::string original(in.Rest());

  fuzz::Check(cli::RemoveSSHHostFromConfig(alias, original) == fuzz::WithoutBlocks(alias, original),
              "removing a host block touched something else");

  // The user's ~/.ssh/config: our block goes in after everything, and comes out again.
  const std::string user_config = cli::UserSSHConfigPath();
  (void)base::MkdirAll(base::DirName(user_config), 0700);
  if (!base::WriteFile(user_config, original, 0600)) fuzz::Fail("cannot write the file");
  const std::string block = "Host " + alias + "\n    HostName 127.0.0.1\n    User tavro\n";
  auto added = cli::AddSSHHostToConfig(alias, block);
  fuzz::Check(added.has_value(), "adding a host block failed");
  const std::string with_block = base::ReadFile(user_config).value_or("");
  if (!*added) {
    fuzz::Check(with_block == original, "a refused addition changed the file");
    return;
  }
  fuzz::Check(with_block.starts_with(original) && with_block.ends_with(block), "adding a block touched the rest");

  // The per-VM file's edits change our block only.
  const std::string vm_config = base::HomePath("vm_config");
  if (!base::WriteFile(vm_config, with_block, 0600)) fuzz::Fail("cannot write the file");
  const std::string before_block = with_block.substr(0, with_block.size() - block.size());
  if (cli::UpdateSSHConfigFileUser(vm_config, alias, user)) {
    fuzz::Check(base::ReadFile(vm_config).value_or("") ==
                    before_block + "Host " + alias + "\n    HostName 127.0.0.1\n    User " + user + "\n",
                "changing the user touched something else");
  }
  if (cli::UpdateSSHConfigFilePassword(vm_config, alias, password)) {
    const std::string edited = base::ReadFile(vm_config).value_or("");
    fuzz::Check(edited.starts_with(before_block + "Host " + alias + "\n    # Password: " + password + "\n    HostName"),
                "writing the password comment touched something else");
  }
  (void)cli::RemoveTempSSHConfig(vm_config);

  fuzz::Check(cli::CleanupSSHConfig(alias).has_value(), "removing the block failed");
  const std::string trimmed = base::TrimRight(original, "\n");
  fuzz::Check(base::ReadFile(user_config).value_or("") == (trimmed.empty() ? "" : trimmed + "\n"),
              "the configuration did not come back as it was");
}
