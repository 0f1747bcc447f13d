/*
 * Serves git repositories by running `git http-backend` as a CGI process per request, and builds
 * fixture repositories with the git command line. Mount registers one handler for GET and POST
 * that first asks the Authorizer for a user and answers 401 without one. Serve then turns the
 * request into CGI environment variables and standard input and runs git. ApplyCgiOutput copies
 * the CGI status, headers and body into the response. CreateBareRepository commits files in a
 * temporary work tree and clones that tree bare below the project root.
 */
#include "support/git_http_backend.hpp"

#include <stdexcept>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"
#include "support/basic_auth.hpp"

namespace tavro::testing {
namespace {

// Splits CGI output into its header block and body and copies both into `res`.
void ApplyCgiOutput(const std::string& out, httplib::Response& res) {
  std::size_t header_end = out.find("\r\n\r\n");
  std::size_t body_start = header_end + 4;
  // Either CRLF or bare LF may end the headers, whichever comes first; e.g. "Status: 200\n\nbody"
  // has no CRLF pair, so the LF pair at index 11 ends the headers and the body starts at 13.
  if (const auto lf = out.find("\n\n"); lf != std::string::npos && (header_end == std::string::npos || lf < header_end)) {
    header_end = lf;
    body_start = lf + 2;
  }
  if (header_end == std::string::npos) {
    res.status = 502;
    res.set_content("git http-backend gave no CGI headers\n", "text/plain");
    return;
  }
  // Without a Status line the CGI answer counts as 200.
  res.status = 200;
  std::string content_type = "application/octet-stream";
  for (std::string line : base::Split(out.substr(0, header_end), "\n")) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = line.substr(0, colon);
    const std::string value = base::Trim(line.substr(colon + 1));
    const std::string lower = base::ToLowerASCII(name);
    if (lower == "status") {
      long long code = 0;
      // Only the first three characters are parsed, so "404 Not Found" gives 404.
      if (base::ParseInt(value.substr(0, 3), code)) res.status = static_cast<int>(code);
    } else if (lower == "content-type") {
      content_type = value;
    } else if (lower != "content-length") {
      res.set_header(name, value);
    }
  }
  res.set_content(out.substr(body_start), content_type);
}

// Runs git in `dir` and throws std::runtime_error when git cannot start or exits unsuccessfully,
// with git's output in the message.
void Git(const std::vector<std::string>& args, const std::string& dir) {
  base::Command cmd;
  cmd.args = {"git"};
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  cmd.dir = dir;
  // A fixed identity, whatever the machine's git configuration says.
  cmd.env = {{"GIT_AUTHOR_NAME", "Hub Test"},    {"GIT_AUTHOR_EMAIL", "hub@test.invalid"},
             {"GIT_COMMITTER_NAME", "Hub Test"}, {"GIT_COMMITTER_EMAIL", "hub@test.invalid"},
             {"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_CONFIG_NOSYSTEM", "1"}};
  auto r = base::Run(cmd);
  if (!r) throw std::runtime_error("git: " + r.error().Message());
  if (!r->status.Success()) throw std::runtime_error("git " + base::Join(args, " ") + ": " + r->output);
}

}  // namespace

void GitHttpBackend::Serve(const httplib::Request& req, httplib::Response& res, const std::string& path_info,
                           const std::string& remote_user) const {
  const auto q = req.target.find('?');
  const std::string query = q == std::string::npos ? "" : req.target.substr(q + 1);

  base::Command cgi;
  cgi.args = {"git", "http-backend"};
  cgi.capture = base::Capture::kSeparate;
  // GIT_HTTP_EXPORT_ALL serves every repository below the root without a per-repository export
  // marker, and GIT_CONFIG_NOSYSTEM keeps the machine's system config out.
  cgi.env = {
      {"GIT_PROJECT_ROOT", project_root_},
      {"GIT_HTTP_EXPORT_ALL", "1"},
      {"REQUEST_METHOD", req.method},
      {"PATH_INFO", path_info},
      {"QUERY_STRING", query},
      {"CONTENT_TYPE", req.get_header_value("Content-Type")},
      {"CONTENT_LENGTH", std::to_string(req.body.size())},
      {"REMOTE_ADDR", req.remote_addr},
      {"GIT_CONFIG_NOSYSTEM", "1"},
  };
  if (!remote_user.empty()) cgi.env.emplace_back("REMOTE_USER", remote_user);
  // Protocol version 2 is asked for in a header that the CGI sees as a variable.
  if (req.has_header("Git-Protocol")) cgi.env.emplace_back("HTTP_GIT_PROTOCOL", req.get_header_value("Git-Protocol"));
  // The server may already have inflated a gzip body; tell git only about one that
  // still is compressed.
  const bool gzipped = req.body.size() >= 2 && static_cast<unsigned char>(req.body[0]) == 0x1f &&
                       static_cast<unsigned char>(req.body[1]) == 0x8b;
  if (gzipped) cgi.env.emplace_back("HTTP_CONTENT_ENCODING", "gzip");
  // Only POST bodies reach the CGI's standard input; GET requests run with no input.
  if (req.method == "POST") cgi.input = req.body;

  // Standard error is captured apart so it cannot mix into the CGI headers that ApplyCgiOutput
  // parses.
  auto run = base::Run(cgi);
  if (!run) {
    res.status = 500;
    res.set_content("cannot run git http-backend: " + run.error().Message() + "\n", "text/plain");
    return;
  }
  ApplyCgiOutput(run->output, res);
}

void GitHttpBackend::Mount(httplib::Server& server, const std::string& prefix, Authorizer authorize) const {
  // Group 1 becomes PATH_INFO; e.g. prefix "/git" and path "/git/org/app.git/info/refs" give
  // "/org/app.git/info/refs".
  const std::string pattern = prefix + "(/.*)";
  // The handler keeps `this` and a copy of the Authorizer, so the backend must stay alive while
  // the server can still call it.
  auto handler = [this, authorize](const httplib::Request& req, httplib::Response& res) {
    const auto user = authorize(req);
    if (!user) {
      RequireBasicAuth(res, "git");
      return;
    }
    Serve(req, res, req.matches[1].str(), *user);
  };
  server.Get(pattern, handler);
  server.Post(pattern, handler);
}

void CreateBareRepository(const std::string& root, const std::string& rel_path,
                          const std::map<std::string, std::string>& files) {
  auto work = base::MakeTempDir("tavro-test-repo-");
  if (!work) throw std::runtime_error(work.error().Message());
  for (const auto& [path, content] : files) {
    const std::string full = base::JoinPath(*work, path);
    if (!base::MkdirAll(base::DirName(full), 0755) || !base::WriteFile(full, content, 0644)) {
      throw std::runtime_error("cannot write " + full);
    }
  }
  const std::string bare = base::JoinPath(root, rel_path);
  try {
    // "-b main" names the first branch whatever the default branch setting would be.
    Git({"init", "-q", "-b", "main"}, *work);
    Git({"add", "-A"}, *work);
    Git({"commit", "-q", "-m", "Initial commit"}, *work);
    if (!base::MkdirAll(base::DirName(bare), 0755)) throw std::runtime_error("cannot create " + bare);
    // The bare clone takes the single commit to the served location, after which the work tree is
    // only temporary data.
    Git({"clone", "-q", "--bare", *work, bare}, root);
  } catch (...) {
    (void)base::RemoveAll(*work);
    // The work tree is removed on failure too, and the same exception is then rethrown.
    throw;
  }
  (void)base::RemoveAll(*work);
}

}  // namespace tavro::testing
