/*
 * Keeps the Hub's bare repositories at root_/org_/<name>.git. Create builds one atomically, with
 * optional initial files. Serve answers git smart HTTP by running git http-backend as CGI. Refs
 * and HasCommit inspect a repository through git. Every git run gets IsolatedGitEnv, so host
 * configuration is ignored and no credential prompt can block. Create holds create_mu_, while the
 * reading methods take no lock.
 */
#include "local-platform/hub_repos.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"
#include "local-platform/random_ids.hpp"

namespace tavro::local_platform {
namespace {

// Runs git with stdout and stderr kept apart. It returns stdout on exit 0; otherwise the error
// carries the subcommand name, the exit text and stderr.
base::Result<std::string> Git(const std::vector<std::string>& args, const std::string& home,
                              std::vector<std::pair<std::string, std::string>> extra_env = {},
                              std::optional<std::string> input = std::nullopt) {
  base::Command cmd;
  cmd.args = {"git"};
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  cmd.env = IsolatedGitEnv(home);
  cmd.env.insert(cmd.env.end(), extra_env.begin(), extra_env.end());
  cmd.input = std::move(input);
  cmd.capture = base::Capture::kSeparate;
  auto r = base::Run(cmd);
  if (!r) return base::FailWrapped(r.error(), "git {}: {}", args.empty() ? "" : args[0], r.error());
  if (!r->status.Success()) {
    return base::Failf("git {}: {}: {}", args.empty() ? "" : args[0], r->status.Text(), base::Trim(r->error_output));
  }
  return r->output;
}

bool IsHex(std::string_view s) {
  // Lowercase hex only: "ABC1" is rejected.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::vector<std::pair<std::string, std::string>> IsolatedGitEnv(const std::string& home) {
  // No system config and /dev/null as global config make results independent of the host. The
  // fixed author and committer mean a commit never depends on the host user's identity.
  return {
      {"GIT_CONFIG_NOSYSTEM", "1"},      {"GIT_CONFIG_GLOBAL", "/dev/null"},
      {"HOME", home},                    {"GIT_TERMINAL_PROMPT", "0"},
      {"GIT_AUTHOR_NAME", "Tavro Hub"},  {"GIT_AUTHOR_EMAIL", "hub@tavro.localhost"},
      {"GIT_COMMITTER_NAME", "Tavro Hub"}, {"GIT_COMMITTER_EMAIL", "hub@tavro.localhost"},
  };
}

std::string HubRepos::RepoPath(const std::string& name) const {
  return base::JoinPath(root_, org_, name + ".git");
}

bool HubRepos::Exists(const std::string& name) const { return base::IsDir(RepoPath(name)); }

base::Result<void> HubRepos::Create(const std::string& name, const std::map<std::string, std::string>& files) {
  std::lock_guard lock(create_mu_);
  const std::string repo = RepoPath(name);
  // With the lock held, this check keeps two creates of one name from both building a repository.
  if (base::IsDir(repo)) return base::Failf("repository {} already exists", name);
  // The org directory may not exist yet for the first repository.
  if (auto r = base::MkdirAll(base::DirName(repo), 0755); !r) return r;
  // Made under a private name and renamed, so the Hub never serves half a repository.
  const std::string tmp = repo + ".new-" + RandomHex(4);
  auto cleanup = [&] { (void)base::RemoveAll(tmp); };
  if (auto r = Git({"init", "--quiet", "--bare", "--initial-branch=main", tmp}, root_); !r) {
    cleanup();
    return base::Fail(r.error());
  }
  if (!files.empty()) {
    const std::string work = tmp + "-work";
    auto remove_work = [&] { (void)base::RemoveAll(work); };
    for (const auto& [path, content] : files) {
      // Paths from `files` are joined under the work tree, and their parent directories are made
      // first.
      const std::string file = base::JoinPath(work, path);
      if (auto r = base::MkdirAll(base::DirName(file), 0755); !r) {
        remove_work();
        cleanup();
        return r;
      }
      if (auto r = base::WriteFile(file, content, 0644); !r) {
        remove_work();
        cleanup();
        return r;
      }
    }
    const std::vector<std::pair<std::string, std::string>> env = {
        {"GIT_DIR", tmp}, {"GIT_WORK_TREE", work}, {"GIT_INDEX_FILE", work + ".index"}};
    auto added = Git({"add", "--all"}, root_, env);
    // The commit runs only when add succeeded; otherwise add's error is carried on. Signing is
    // forced off for this one commit.
    auto committed = added ? Git({"-c", "commit.gpgsign=false", "commit", "--quiet", "-m", "Initial commit"}, root_, env)
                           : base::Result<std::string>(base::Fail(added.error()));
    // Work tree and index are removed whether the commit succeeded or not.
    remove_work();
    (void)base::RemoveFile(work + ".index");
    if (!committed) {
      cleanup();
      return base::Fail(committed.error());
    }
  }
  // rename makes the complete repository appear at once, under its final name.
  if (::rename(tmp.c_str(), repo.c_str()) != 0) {
    const int err = errno;
    cleanup();
    return base::Fail(base::ErrnoError("rename " + repo, err));
  }
  return {};
}

base::Result<CgiReply> HubRepos::Serve(const GitHttpRequest& req) const {
  base::Command cmd;
  cmd.args = {"git", "http-backend"};
  cmd.env = IsolatedGitEnv(root_);
  cmd.env.insert(cmd.env.end(), {
                                    {"GIT_PROJECT_ROOT", root_},
                                    {"GIT_HTTP_EXPORT_ALL", "1"},
                                    {"GATEWAY_INTERFACE", "CGI/1.1"},
                                    {"SERVER_PROTOCOL", "HTTP/1.1"},
                                    {"REQUEST_METHOD", req.method},
                                    {"PATH_INFO", req.path_info},
                                    {"QUERY_STRING", req.query},
                                    {"CONTENT_TYPE", req.content_type},
                                    {"CONTENT_LENGTH", std::to_string(req.body.size())},
                                    {"REMOTE_USER", req.remote_user},
                                    {"REMOTE_ADDR", req.remote_addr},
                                    {"GIT_PROTOCOL", req.git_protocol},
                                    {"HTTP_CONTENT_ENCODING", ""},
                                });
  cmd.input = req.body;
  cmd.capture = base::Capture::kSeparate;
  auto r = base::Run(cmd);
  if (!r) return base::FailWrapped(r.error(), "git http-backend: {}", r.error());
  const std::string& out = r->output;
  // CGI headers end at the first blank line, written as either CRLF CRLF or LF LF, whichever comes
  // first. For "Status: 404 Not Found\r\n\r\nx", sep is 21, skip is 4 and the body is "x".
  std::size_t sep = out.find("\r\n\r\n");
  std::size_t skip = 4;
  if (const auto lf = out.find("\n\n"); lf != std::string::npos && (sep == std::string::npos || lf < sep)) {
    sep = lf;
    skip = 2;
  }
  if (sep == std::string::npos) {
    return base::Failf("git http-backend gave no headers ({}): {}", r->status.Text(), base::Trim(r->error_output));
  }
  CgiReply reply;
  for (const auto& raw : base::Split(out.substr(0, sep), "\n")) {
    const std::string line = base::TrimRight(raw, "\r");
    const auto colon = line.find(':');
    // Lines without a colon are skipped.
    if (colon == std::string::npos) continue;
    std::string name = base::Trim(line.substr(0, colon));
    std::string value = base::Trim(line.substr(colon + 1));
    // "404 Not Found" gives 404 from its first field. The Status line sets the reply code and is
    // not passed on as a header.
    if (base::ToLowerASCII(name) == "status") {
      long long code = 0;
      const auto fields = base::Fields(value);
      if (!fields.empty() && base::ParseInt(fields[0], code)) reply.status = static_cast<int>(code);
      continue;
    }
    reply.headers.emplace_back(std::move(name), std::move(value));
  }
  // Everything after the blank line, including binary pack data, is the body.
  reply.body = out.substr(sep + skip);
  return reply;
}

Json HubRepos::Refs(const std::string& name) const {
  Json out = Json::object();
  const std::string repo = RepoPath(name);
  auto head = Git({"--git-dir=" + repo, "symbolic-ref", "HEAD"}, root_);
  // A failed symbolic-ref, for example on a missing repository, gives an empty head.
  out["head"] = head ? base::Trim(*head) : "";
  Json refs = Json::object();
  if (auto list = Git({"--git-dir=" + repo, "for-each-ref", "--format=%(refname) %(objectname)"}, root_)) {
    for (const auto& line : base::Split(*list, "\n")) {
      const auto f = base::Fields(line);
      // Each line reads "refs/heads/main <hash>"; the trailing empty line and anything else not of
      // two fields is dropped.
      if (f.size() == 2) refs[f[0]] = f[1];
    }
  }
  out["refs"] = std::move(refs);
  return out;
}

bool HubRepos::HasCommit(const std::string& name, const std::string& hash) const {
  // Only 4 to 64 lowercase hex characters pass, so abbreviations and full SHA-1 or SHA-256 ids
  // reach git, but names such as "HEAD" or options do not.
  if (!IsHex(hash) || hash.size() < 4 || hash.size() > 64 || !Exists(name)) return false;
  // "^{commit}" makes "cat-file -e" succeed only for an object that is or peels to a commit. Exit
  // 0 means true.
  return Git({"--git-dir=" + RepoPath(name), "cat-file", "-e", hash + "^{commit}"}, root_).has_value();
}

}  // namespace tavro::local_platform
