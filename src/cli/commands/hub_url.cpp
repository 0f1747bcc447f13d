#include "cli/commands/hub_url.hpp"

#include <iterator>

#include "base/strings.hpp"

namespace tavro::cli {
namespace {

constexpr std::string_view kHTTPS = "https://";

// host[:port] of an https URL, as git names it to credential helpers.
std::string URLHost(std::string_view url) {
  std::string_view rest = url.substr(kHTTPS.size());
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  return std::string(rest);
}

bool HasControlCharacter(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Answers git's "get" with the account from the environment, and only for the Hub's
// host over https. The text is fixed: the values reach it as variables, never as code.
constexpr const char* kCredentialHelper =
    "!f() { test \"$1\" = get || return 0; p=; h=; "
    "while IFS= read -r l; do case \"$l\" in protocol=*) p=${l#protocol=};; host=*) h=${l#host=};; esac; done; "
    "test \"$p\" = https && test \"$h\" = \"$TAVRO_HUB_GIT_HOST\" || return 0; "
    "printf 'username=%s\\npassword=%s\\n' \"$TAVRO_HUB_GIT_USERNAME\" \"$TAVRO_HUB_GIT_PASSWORD\"; }; f";

}  // namespace

std::string CredentialedHubURL(std::string_view clone_url, const sdk::GiteaCredentials& credentials) {
  if (!clone_url.starts_with(kHTTPS)) return std::string(clone_url);
  // Percent-encoded, each is always valid inside the userinfo part; git decodes it back.
  return std::string(kHTTPS) + base::PercentEncode(credentials.Username) + ":" +
         base::PercentEncode(credentials.Password) + "@" + std::string(clone_url.substr(kHTTPS.size()));
}

base::Result<base::Command> HubGitCommand(std::string_view clone_url, const sdk::GiteaCredentials& credentials,
                                          std::vector<std::string> git_args) {
  base::Command command;
  command.capture = base::Capture::kCombined;
  command.args = {"git"};
  // Whatever the URL, git never asks on the terminal the interface draws on.
  command.env = {{"GIT_TERMINAL_PROMPT", "0"}};
  if (clone_url.starts_with(kHTTPS)) {
    if (HasControlCharacter(credentials.Username) || HasControlCharacter(credentials.Password)) {
      return base::Failf("the Hub user name or password holds a control character that git cannot be given");
    }
    // The empty helper first drops every helper of the user's own configuration: none
    // of them may answer for the Hub, nor store the password we hand over.
    command.args.insert(command.args.end(),
                        {"-c", "credential.helper=", "-c", std::string("credential.helper=") + kCredentialHelper});
    command.env.insert(command.env.end(), {
                                              {"TAVRO_HUB_GIT_HOST", URLHost(clone_url)},
                                              {"TAVRO_HUB_GIT_USERNAME", credentials.Username},
                                              {"TAVRO_HUB_GIT_PASSWORD", credentials.Password},
                                          });
  }
  command.args.insert(command.args.end(), std::make_move_iterator(git_args.begin()),
                      std::make_move_iterator(git_args.end()));
  return command;
}

base::Result<RemoteGitSession> HubGitRemoteSession(std::string_view clone_url,
                                                   const sdk::GiteaCredentials& credentials) {
  RemoteGitSession session{.prelude = "", .git = "git", .input = ""};
  if (!clone_url.starts_with(kHTTPS)) return session;
  if (HasControlCharacter(credentials.Username) || HasControlCharacter(credentials.Password)) {
    return base::Failf("the Hub user name or password holds a control character that git cannot be given");
  }
  // The account arrives as two lines on standard input and lives only in variables
  // of this one remote shell and of the gits it starts.
  session.prelude = "IFS= read -r TAVRO_HUB_GIT_USERNAME && IFS= read -r TAVRO_HUB_GIT_PASSWORD && "
                    "export TAVRO_HUB_GIT_USERNAME TAVRO_HUB_GIT_PASSWORD TAVRO_HUB_GIT_HOST=" +
                    base::ShellQuote(URLHost(clone_url)) + " GIT_TERMINAL_PROMPT=0 && ";
  session.input = credentials.Username + "\n" + credentials.Password + "\n";
  session.git += " -c credential.helper= -c " + base::ShellQuote(std::string("credential.helper=") + kCredentialHelper);
  return session;
}

}  // namespace tavro::cli
