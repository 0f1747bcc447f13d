#pragma once

// How long each kind of child process may run before it is killed together with
// everything it started (base::Command::timeout). Each is fitted to its step: a local
// look into a repository takes moments, git over the network may move a large
// repository, and work on a VM that downloads images or builds an environment can take
// half an hour. A deadline only ends a step that is stuck; none should be reached by
// work that is merely slow.

#include <chrono>

namespace tavro::cli {

// git var, rev-parse, status: reading a local repository.
inline constexpr std::chrono::milliseconds kLocalProbeDeadline = std::chrono::seconds(30);
// checkout, add and commit in a local clone of the working tree, which may be large.
inline constexpr std::chrono::milliseconds kLocalGitDeadline = std::chrono::minutes(10);
// clone and push against the Hub, locally or on the VM.
inline constexpr std::chrono::milliseconds kNetworkGitDeadline = std::chrono::minutes(15);
// A short command on the VM over ssh (mkdir, rm, docker login).
inline constexpr std::chrono::milliseconds kRemoteCommandDeadline = std::chrono::minutes(5);
// docker compose up on the VM, which may pull and build images.
inline constexpr std::chrono::milliseconds kComposeUpDeadline = std::chrono::minutes(45);
// A first `uv run`, which installs the script's environment before it runs.
inline constexpr std::chrono::milliseconds kFirstUvRunDeadline = std::chrono::minutes(45);
// A local command-line tool asked for a token (aws ecr get-login-password).
inline constexpr std::chrono::milliseconds kTokenCommandDeadline = std::chrono::minutes(2);

}  // namespace tavro::cli
