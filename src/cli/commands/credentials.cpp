/*
 * Fetches the Hub account through a client built from the environment and prints the user name,
 * password and organization between two ruled lines, followed by usage hints. If the client cannot
 * be made, or the request fails, the error is returned (wrapped with context in the second case)
 * and only the first "Fetching" line has been printed.
 */
#include "cli/commands/credentials.hpp"

#include <fmt/format.h>

#include "base/strings.hpp"
#include "sdk/client/client.hpp"

namespace tavro::cli {

base::Result<void> showCredentials() {
  fmt::print("🔑 Fetching your Tavro Hub credentials...\n");
  const auto client = sdk::NewClientFromEnvironment();
  if (!client) return base::Fail(client.error());
  auto credentials = (*client)->Gitea.GetCredentials(base::Context{});
  if (!credentials) {
    return base::FailWrapped(credentials.error(), "failed to get credentials: {}", credentials.error());
  }

  // The rule repeats a multi-byte character 40 times, which std::string(count, char) cannot do
  // because it takes a single char.
  const std::string rule = [] {
    std::string r;
    for (int i = 0; i < 40; ++i) r += "━";
    return r;
  }();
  fmt::print("\n✅ Tavro Hub Credentials\n");
  fmt::print("{}\n", rule);
  // Showing the password is what this command is for.
  fmt::print("📧 Username:     {}\n", base::TerminalSafe(credentials->Username));
  fmt::print("🔐 Password:     {}\n", base::TerminalSafe(credentials->Password));
  fmt::print("🏢 Organization: {}\n", base::TerminalSafe(credentials->OrgName));
  fmt::print("{}\n", rule);

  fmt::print("\n💡 Use these credentials to:\n");
  fmt::print("   • Clone repositories manually\n");
  fmt::print("   • Access the Tavro Hub web interface\n");
  fmt::print("   • Configure Git authentication\n");
  fmt::print("\n⚠️  Keep these credentials secure and do not share them\n");
  return {};
}

}  // namespace tavro::cli
