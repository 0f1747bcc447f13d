#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace tavro::local_platform {

using Json = nlohmann::ordered_json;

struct CgiReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// What a git smart-HTTP request carries into `git http-backend`.
struct GitHttpRequest {
  std::string method;
  std::string path_info;  // "/<org>/<name>.git/info/refs"
  std::string query;      // "service=git-upload-pack"
  std::string content_type;
  std::string git_protocol;  // the Git-Protocol header
  std::string body;          // already free of any content encoding
  std::string remote_user;
  std::string remote_addr;
};

// The Hub's bare repositories, "<root>/<org>/<name>.git", served through
// `git http-backend`. Every git run is kept away from the machine's and the user's git
// configuration.
class HubRepos {
 public:
  HubRepos(std::string root, std::string org) : root_(std::move(root)), org_(std::move(org)) {}

  const std::string& Org() const { return org_; }
  std::string RepoPath(const std::string& name) const;
  bool Exists(const std::string& name) const;

  // A bare repository whose HEAD is "main": empty, or with `files` in one commit.
  base::Result<void> Create(const std::string& name, const std::map<std::string, std::string>& files);

  base::Result<CgiReply> Serve(const GitHttpRequest& request) const;

  // Branches and tags with their commits, and where HEAD points.
  Json Refs(const std::string& name) const;
  // True when `hash` (hex) names a commit of the repository.
  bool HasCommit(const std::string& name, const std::string& hash) const;

 private:
  std::string root_;
  std::string org_;
  std::mutex create_mu_;
};

// The environment that keeps a git run to the repository it is given.
std::vector<std::pair<std::string, std::string>> IsolatedGitEnv(const std::string& home);

}  // namespace tavro::local_platform
