#pragma once

// Reaching a Hub repository with the user's Hub account.
//
// Local git operations (clone, fetch, push) address the repository by its plain clone
// URL and get the Hub user name and password from a credential helper that reads them
// from the git child's own environment (HubGitCommand). So the password is on no
// command line (where other local users could read it), never in a repository's
// configuration (not even for a moment: `origin` is the plain URL from the start), and
// not in git's messages, which quote the URL they were given.
//
// A git started on a VM through ssh gets the same helper, with the account read from
// ssh's standard input into the remote shell's variables (HubGitRemoteSession), so the
// password is on no command line there either.
//
// CredentialedHubURL remains for tools that only take an address. The URL it returns
// carries the password: use it only as the address of one network operation, never
// print or log it, and point `origin` back at the plain URL afterwards.

#include <string>
#include <string_view>
#include <vector>

#include "base/process.hpp"
#include "base/result.hpp"
#include "sdk/models/records.hpp"

namespace tavro::cli {

// For a clone URL beginning with "https://": "https://<user>:<password>@" in place of
// that prefix, user name and password percent-encoded so that any character ("@", ":",
// "/", "%", blanks...) reaches the Hub unchanged. Any other URL is returned as it is:
// credentials never travel over plain HTTP or SSH.
std::string CredentialedHubURL(std::string_view clone_url, const sdk::GiteaCredentials& credentials);

// `git <git_args...>` for a network operation on the Hub repository at `clone_url`
// (the plain URL; pass it inside git_args where git wants it, e.g. {"clone", url, dir}).
// For an https URL the command carries the credential helper and, in its environment,
// the account and the Hub's host (credentials go to no other host), with terminal
// prompts off so that a refused login fails instead of waiting for input. Other URLs
// get a plain git command. Output is captured combined; the caller sets `dir`.
// Fails when the user name or password holds a control character, which git's
// credential exchange cannot carry.
base::Result<base::Command> HubGitCommand(std::string_view clone_url, const sdk::GiteaCredentials& credentials,
                                          std::vector<std::string> git_args);

// The same for gits run by a remote shell: `prelude` (empty, or a command list ending
// in "&& ") reads the account from standard input into variables of the remote shell,
// after which every `git` (the program with the credential helper, to be followed by
// arguments quoted for that shell) reaches the Hub with it. `input` is the account for
// ssh's standard input.
struct RemoteGitSession {
  std::string prelude;
  std::string git;
  std::string input;
};
base::Result<RemoteGitSession> HubGitRemoteSession(std::string_view clone_url,
                                                   const sdk::GiteaCredentials& credentials);

}  // namespace tavro::cli
