#pragma once

// Real git repositories over git's smart HTTP protocol, for loopback tests: each request
// is answered by `git http-backend` run as a CGI program. Mount it on any cpp-httplib
// server, plain or TLS, behind whatever login the test wants.

#include <functional>
#include <map>
#include <optional>
#include <string>

#include <httplib.h>

namespace tavro::testing {

class GitHttpBackend {
 public:
  // Serves the bare repositories below `project_root` (every one is exported).
  explicit GitHttpBackend(std::string project_root) : project_root_(std::move(project_root)) {}

  const std::string& project_root() const { return project_root_; }

  // Answers one request. `path_info` is the repository path with git's suffix, e.g.
  // "/org/app.git/info/refs"; `remote_user` is the logged-in user (empty for none;
  // git accepts pushes only from a logged-in user).
  void Serve(const httplib::Request& req, httplib::Response& res, const std::string& path_info,
             const std::string& remote_user) const;

  // Who may use the repositories: returns the user name for a request it accepts, or
  // nullopt to answer 401 with a Basic challenge.
  using Authorizer = std::function<std::optional<std::string>(const httplib::Request&)>;

  // Routes GET and POST below `prefix` (e.g. "/git") of `server` to this backend. The
  // backend must outlive the server's handling of requests.
  void Mount(httplib::Server& server, const std::string& prefix, Authorizer authorize) const;

 private:
  std::string project_root_;
};

// Creates a bare repository at <root>/<rel_path> whose branch "main" holds `files`
// (relative path to content) in one commit. Throws std::runtime_error on failure.
void CreateBareRepository(const std::string& root, const std::string& rel_path,
                          const std::map<std::string, std::string>& files);

}  // namespace tavro::testing
