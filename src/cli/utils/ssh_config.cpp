#include "cli/utils/ssh_config.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "cli/utils/file_lock.hpp"
#include "cli/utils/logger.hpp"
#include "cli/utils/ssh_config_quote.hpp"

namespace tavro::cli {
namespace {

constexpr mode_t kSSHDirMode = 0700;
constexpr mode_t kConfigMode = 0600;
constexpr std::string_view kPasswordComment = "# Password:";

std::string HostLine(std::string_view hostname) { return "Host " + std::string(hostname); }

// True when the trimmed line opens a new section for ssh: its keyword (case does not
// matter to ssh) is Host or Match.
bool StartsSection(std::string_view trimmed) {
  const auto end = trimmed.find_first_of(" \t=");
  if (end == std::string_view::npos) return false;
  const std::string keyword = base::ToLowerASCII(trimmed.substr(0, end));
  return keyword == "host" || keyword == "match";
}

std::string SSHDir() { return base::HomePath(".ssh"); }

base::Result<std::string> ReadIfPresent(const std::string& path) {
  auto content = base::ReadFile(path);
  if (!content && content.error().Has(ENOENT)) return std::string();
  return content;
}

// The write of WriteSSHConfig, for callers that hold the lock already.
base::Result<void> WriteUserConfig(std::string_view content) {
  std::string data(content);
  if (!data.empty() && data.back() != '\n') data += '\n';
  return base::WriteFileAtomic(UserSSHConfigPath(), data, kConfigMode);
}

// `block` as it may go into the file at `path`: the root password comment is a secret,
// kept only where no one but the user can read it (a file of mode 0600, or none yet, as
// a new one is created so). The VM's own configuration in ~/.tavro still holds it.
std::string BlockFor(const std::string& path, std::string_view block) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || (st.st_mode & 077) == 0) return std::string(block);
  std::vector<std::string> kept;
  for (auto& line : base::Split(block, "\n")) {
    if (!base::TrimView(line).starts_with(kPasswordComment)) kept.push_back(std::move(line));
  }
  LogDebug("Root password comment left out of {}: the file is readable by others", path);
  return base::Join(kept, "\n");
}

base::Result<FileLock> LockUserConfig() {
  if (auto home = base::RequireHome(); !home) return base::Fail(home.error());
  if (auto made = base::MkdirAll(SSHDir(), kSSHDirMode); !made) return base::Fail(made.error());
  return FileLock::Acquire(LockPathFor(UserSSHConfigPath()));
}

// Rewrites the configuration file at `path` line by line, under its lock, after the
// checks both updates share.
template <typename Edit>
base::Result<void> EditConfigFile(const std::string& path, std::string_view hostname, Edit edit) {
  // A file that cannot be read gets no lock file beside it.
  auto content = base::ReadFile(path);
  if (!content) return base::FailWrapped(content.error(), "failed to read SSH config: {}", content.error());
  auto lock = FileLock::Acquire(LockPathFor(path));
  if (!lock) return base::Fail(lock.error());
  content = base::ReadFile(path);
  if (!content) return base::FailWrapped(content.error(), "failed to read SSH config: {}", content.error());
  if (content->empty()) return base::Failf("SSH config is empty");
  if (!HostExistsInConfig(hostname, *content)) return base::Failf("host {} not found in SSH config", hostname);
  const std::string edited = edit(base::Split(*content, "\n"));
  // The VM's configuration may carry its root password from here on.
  return base::WritePrivateFileAtomic(path, edited);
}

}  // namespace

std::string UserSSHConfigPath() { return base::HomePath(".ssh", "config"); }

bool HostExistsInConfig(std::string_view hostname, std::string_view configContent) {
  const std::string wanted = HostLine(hostname);
  for (const auto& line : base::Split(configContent, "\n")) {
    if (base::TrimView(line) == wanted) return true;
  }
  return false;
}

std::string RemoveSSHHostFromConfig(std::string_view hostname, std::string_view configContent) {
  const std::string target = HostLine(hostname);
  std::vector<std::string> kept;
  bool skipping = false;
  for (auto& line : base::Split(configContent, "\n")) {
    const std::string_view trimmed = base::TrimView(line);
    if (trimmed == target) {
      skipping = true;
    } else if (StartsSection(trimmed)) {
      skipping = false;
      kept.push_back(std::move(line));
    } else if (!skipping) {
      kept.push_back(std::move(line));
    }
  }
  return base::TrimRight(base::Join(kept, "\n"), "\n");
}

base::Result<std::string> ReadSSHConfig() { return ReadIfPresent(UserSSHConfigPath()); }

base::Result<void> WriteSSHConfig(std::string_view configContent) {
  auto lock = LockUserConfig();
  if (!lock) return base::Fail(lock.error());
  return WriteUserConfig(configContent);
}

base::Result<void> CleanupSSHConfig(std::string_view hostname) {
  // Look before locking: without a configuration there is nothing to do, and taking the
  // lock would create files the user never had.
  auto content = ReadSSHConfig();
  if (!content) return base::Fail(content.error());
  if (content->empty()) return {};
  auto lock = LockUserConfig();
  if (!lock) return base::Fail(lock.error());
  content = ReadSSHConfig();
  if (!content) return base::Fail(content.error());
  if (content->empty()) return {};
  return WriteUserConfig(RemoveSSHHostFromConfig(hostname, *content));
}

base::Result<bool> AddSSHHostToConfig(std::string_view hostname, std::string_view hostBlock) {
  auto lock = LockUserConfig();
  if (!lock) {
    LogDebug("Failed to write SSH config: {}", lock.error());
    return base::FailWrapped(lock.error(), "failed to update SSH config: {}", lock.error());
  }
  auto content = ReadSSHConfig();
  if (!content) {
    LogDebug("Failed to read existing SSH config: {}", content.error());
    return base::FailWrapped(content.error(), "failed to read existing SSH config: {}", content.error());
  }
  if (HostExistsInConfig(hostname, *content)) {
    LogDebug("SSH host {} already in ~/.ssh/config", hostname);
    return false;
  }
  std::string updated = std::move(*content);
  // Exactly one blank line between the last block and ours.
  if (!updated.empty() && !updated.ends_with("\n\n")) updated += updated.ends_with('\n') ? "\n" : "\n\n";
  updated += BlockFor(UserSSHConfigPath(), hostBlock);
  if (auto written = WriteUserConfig(updated); !written) {
    LogDebug("Failed to write SSH config: {}", written.error());
    return base::FailWrapped(written.error(), "failed to update SSH config: {}", written.error());
  }
  LogDebug("Added SSH host to ~/.ssh/config");
  return true;
}

base::Result<void> UpdateSSHConfigFileUser(const std::string& configPath, std::string_view hostname,
                                           std::string_view username) {
  if (auto ok = CheckConfigWord("user name", username); !ok) return ok;
  const std::string target = HostLine(hostname);
  return EditConfigFile(configPath, hostname, [&](std::vector<std::string> lines) {
    bool in_target = false;
    for (auto& line : lines) {
      const std::string_view trimmed = base::TrimView(line);
      if (trimmed == target) {
        in_target = true;
      } else if (StartsSection(trimmed)) {
        in_target = false;
      } else if (in_target && trimmed.starts_with("User ")) {
        line = "    User " + std::string(username);
      }
    }
    return base::Join(lines, "\n");
  });
}

base::Result<void> UpdateSSHConfigFilePassword(const std::string& configPath, std::string_view hostname,
                                               std::string_view password) {
  LogDebug("Updating root password comment in SSH config {} for host {}", configPath, hostname);
  if (auto ok = CheckConfigLine("password", password); !ok) return ok;
  const std::string target = HostLine(hostname);
  const std::string comment = "    # Password: " + std::string(password);
  return EditConfigFile(configPath, hostname, [&](const std::vector<std::string>& lines) {
    LogDebug("Found host in SSH config, updating...");
    std::vector<std::string> out;
    bool in_target = false;
    for (const auto& line : lines) {
      const std::string_view trimmed = base::TrimView(line);
      if (trimmed == target) {
        in_target = true;
        out.push_back(line);
        out.push_back(comment);
        continue;
      }
      if (StartsSection(trimmed)) {
        in_target = false;
      } else if (in_target && trimmed.starts_with(kPasswordComment)) {
        continue;
      }
      out.push_back(line);
    }
    LogDebug("Updated SSH config, writing to file...");
    return base::Join(out, "\n");
  });
}

base::Result<void> RemoveTempSSHConfig(const std::string& configPath) {
  auto removed = base::RemoveFile(configPath);
  (void)base::RemoveFile(LockPathFor(configPath));
  return removed;
}

}  // namespace tavro::cli
