#pragma once

// A stand-in for the Hub on loopback: an HTTPS server with a throw-away certificate that
// answers the Hub's API below "/api" and serves real git repositories below "/git",
// where Basic authentication must match the credentials the API hands out. Any other
// API path can be given a canned answer, so the platform's catalogue and environment
// endpoints can be played too.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "sdk/models/records.hpp"
#include "support/git_http_backend.hpp"
#include "support/temp_env.hpp"
#include "support/test_cert.hpp"

namespace tavro::testing {

class HubServer {
 public:
  struct SeenRequest {
    std::string method;
    std::string path;   // below "/api" for API calls, the full path for git
    std::string query;  // raw, without "?"
    std::string body;
    httplib::Headers headers;
    std::string target;  // the request target exactly as sent (not percent-decoded)

    // A header's value, or "" (names are compared without regard to case).
    std::string Header(const std::string& name) const {
      const auto it = headers.find(name);
      return it == headers.end() ? "" : it->second;
    }
  };

  // Starts listening on 127.0.0.1 at a free port. Throws std::runtime_error on failure.
  HubServer();
  ~HubServer();
  HubServer(const HubServer&) = delete;
  HubServer& operator=(const HubServer&) = delete;

  // "https://127.0.0.1:<port>/api": the base URL for TAVRO_HUB_API_URL / TAVRO_BASE_URL.
  std::string BaseURL() const;
  // "https://127.0.0.1:<port>"
  std::string Origin() const;
  // The certificate to trust (TAVRO_CA_BUNDLE for the program, GIT_SSL_CAINFO for git).
  const std::string& CertPath() const { return cert_.cert_path; }
  // Where a repository added with AddGitRepository(rel_path, ...) is cloned from.
  std::string CloneURL(const std::string& rel_path) const;

  // The X-API-Key every API call must carry; any other key gets 401 and `body`.
  void SetAPIKey(std::string key, std::string unauthorized_body = R"({"detail":"Invalid API key"})");
  // The account GET /gitea/credentials returns and git's Basic login must match.
  void SetCredentials(sdk::GiteaCredentials credentials);
  // What GET /gitea/simulators returns.
  void SetSimulators(std::vector<sdk::GiteaSimulator> simulators);
  // What GET /gitea/simulators/<id>/repo returns (404 for an id without one).
  void SetRepository(int64_t simulator_id, sdk::GiteaRepository repository);
  // A fixed answer for `method` and `path` (below "/api", query not included); it wins
  // over everything above except the API key check.
  void Respond(const std::string& method, const std::string& path, int status, std::string body);
  // A bare repository with one commit on "main", served at CloneURL(rel_path).
  void AddGitRepository(const std::string& rel_path, const std::map<std::string, std::string>& files);

  std::vector<SeenRequest> Requests() const;
  // User names of git requests that presented the right password.
  std::vector<std::string> GitLogins() const;
  // Git requests refused for a wrong or missing login.
  int GitRefusals() const;

 private:
  void HandleAPI(const httplib::Request& req, httplib::Response& res);
  std::optional<std::string> AuthorizeGit(const httplib::Request& req);
  void Record(const httplib::Request& req, std::string path);

  TempDir dir_;
  TestCertificate cert_;
  std::unique_ptr<httplib::SSLServer> server_;
  GitHttpBackend git_;
  int port_ = 0;
  std::thread thread_;

  mutable std::mutex mu_;
  std::string api_key_ = "test-api-key";
  std::string unauthorized_body_ = R"({"detail":"Invalid API key"})";
  sdk::GiteaCredentials credentials_;
  std::vector<sdk::GiteaSimulator> simulators_;
  std::map<int64_t, sdk::GiteaRepository> repositories_;
  std::map<std::pair<std::string, std::string>, std::pair<int, std::string>> canned_;
  std::vector<SeenRequest> seen_;
  std::vector<std::string> git_logins_;
  int git_refusals_ = 0;
};

}  // namespace tavro::testing
