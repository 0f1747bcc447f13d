/*
 * Plays the Hub over HTTPS on loopback for tests. The constructor makes a certificate in a
 * temporary directory, routes /api requests to HandleAPI and /git requests through GitHttpBackend
 * with AuthorizeGit as the login check, and runs the server on its own thread. The setters and
 * accessors share mu_ with the handler threads, so a test can change answers while requests are
 * served and read back the recorded requests, git logins and refusals. HandleAPI checks the API
 * key, then canned answers, then the credentials, simulators and repository endpoints, and
 * otherwise answers 404.
 */
#include "support/hub_server.hpp"

#include <fmt/format.h>

#include <chrono>
#include <stdexcept>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "sdk/models/codec.hpp"
#include "support/basic_auth.hpp"

namespace tavro::testing {
namespace {

// "/gitea/simulators/<id>/repo"
bool RepoPathID(const std::string& path, long long& id) {
  constexpr std::string_view kPrefix = "/gitea/simulators/";
  constexpr std::string_view kSuffix = "/repo";
  // The size check requires at least one character between prefix and suffix, so
  // "/gitea/simulators//repo" (23 characters, no more than 18 + 5) is refused while
  // "/gitea/simulators/42/repo" yields 42.
  if (!path.starts_with(kPrefix) || !path.ends_with(kSuffix) || path.size() <= kPrefix.size() + kSuffix.size()) {
    return false;
  }
  return base::ParseInt(std::string_view(path).substr(kPrefix.size(), path.size() - kPrefix.size() - kSuffix.size()),
                        id);
}

}  // namespace

// Members are built in declaration order, so dir_ exists before cert_ writes into it, and cert_
// before server_ loads its files.
HubServer::HubServer()
    : cert_(MakeTestCertificate(dir_.path())),
      server_(std::make_unique<httplib::SSLServer>(cert_.cert_path.c_str(), cert_.key_path.c_str())),
      git_(dir_.Path("repos")) {
  if (!server_->is_valid()) throw std::runtime_error("hub server: TLS setup failed");
  if (!base::MkdirAll(git_.project_root(), 0755)) throw std::runtime_error("hub server: no repository root");

  auto api = [this](const httplib::Request& req, httplib::Response& res) { HandleAPI(req, res); };
  server_->Get("/api(/.*)", api);
  server_->Post("/api(/.*)", api);
  server_->Put("/api(/.*)", api);
  server_->Delete("/api(/.*)", api);
  git_.Mount(*server_, "/git", [this](const httplib::Request& req) { return AuthorizeGit(req); });

  // Binding to any port lets the system pick a free one; a result of zero or less means binding
  // failed.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("hub server: cannot bind");
  // listen_after_bind blocks until stop(), so it runs on thread_.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Waits up to 500 × 10 ms, about 5 s, for the listener to report running.
  for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!server_->is_running()) {
    // The thread must be stopped and joined before throwing, since destroying a joinable
    // std::thread calls std::terminate.
    server_->stop();
    thread_.join();
    throw std::runtime_error("hub server: did not start");
  }
}

HubServer::~HubServer() {
  // Stopping first makes listen_after_bind return so the join can finish.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string HubServer::Origin() const { return fmt::format("https://127.0.0.1:{}", port_); }
std::string HubServer::BaseURL() const { return Origin() + "/api"; }
std::string HubServer::CloneURL(const std::string& rel_path) const { return Origin() + "/git/" + rel_path; }

void HubServer::SetAPIKey(std::string key, std::string unauthorized_body) {
  std::lock_guard lock(mu_);
  api_key_ = std::move(key);
  unauthorized_body_ = std::move(unauthorized_body);
}

void HubServer::SetCredentials(sdk::GiteaCredentials credentials) {
  std::lock_guard lock(mu_);
  credentials_ = std::move(credentials);
}

void HubServer::SetSimulators(std::vector<sdk::GiteaSimulator> simulators) {
  std::lock_guard lock(mu_);
  simulators_ = std::move(simulators);
}

void HubServer::SetRepository(int64_t simulator_id, sdk::GiteaRepository repository) {
  std::lock_guard lock(mu_);
  repositories_[simulator_id] = std::move(repository);
}

void HubServer::Respond(const std::string& method, const std::string& path, int status, std::string body) {
  std::lock_guard lock(mu_);
  canned_[{method, path}] = {status, std::move(body)};
}

void HubServer::AddGitRepository(const std::string& rel_path, const std::map<std::string, std::string>& files) {
  CreateBareRepository(git_.project_root(), rel_path, files);
}

std::vector<HubServer::SeenRequest> HubServer::Requests() const {
  std::lock_guard lock(mu_);
  return seen_;
}

std::vector<std::string> HubServer::GitLogins() const {
  std::lock_guard lock(mu_);
  return git_logins_;
}

int HubServer::GitRefusals() const {
  std::lock_guard lock(mu_);
  return git_refusals_;
}

void HubServer::Record(const httplib::Request& req, std::string path) {
  const auto q = req.target.find('?');
  seen_.push_back({req.method, std::move(path), q == std::string::npos ? "" : req.target.substr(q + 1), req.body,
                   req.headers, req.target});
}

std::optional<std::string> HubServer::AuthorizeGit(const httplib::Request& req) {
  std::lock_guard lock(mu_);
  // Git requests are recorded with their full path whether or not the login succeeds; the caller
  // holds mu_ for Record.
  Record(req, req.path);
  const auto login = BasicCredentials(req);
  // An empty configured user name refuses every git login, even one that sends empty credentials.
  if (login && !credentials_.Username.empty() && login->first == credentials_.Username &&
      login->second == credentials_.Password) {
    git_logins_.push_back(login->first);
    return login->first;
  }
  ++git_refusals_;
  return std::nullopt;
}

void HubServer::HandleAPI(const httplib::Request& req, httplib::Response& res) {
  // Group 1 of "/api(/.*)" is the path below /api, e.g. "/gitea/credentials".
  const std::string path = req.matches[1].str();
  // The lock is held for the whole answer, so a request sees one consistent set of the test's
  // settings.
  std::lock_guard lock(mu_);
  Record(req, path);

  auto answer = [&](int status, const std::string& body) {
    res.status = status;
    res.set_content(body, "application/json");
  };
  // The key check comes before canned answers, so even those need the right key; the request is
  // recorded either way.
  if (req.get_header_value("X-API-Key") != api_key_) return answer(401, unauthorized_body_);
  if (auto it = canned_.find({req.method, path}); it != canned_.end()) {
    return answer(it->second.first, it->second.second);
  }
  if (req.method == "GET" && path == "/gitea/credentials") return answer(200, sdk::EncodeJSON(credentials_));
  if (req.method == "GET" && path == "/gitea/simulators") return answer(200, sdk::EncodeJSON(simulators_));
  long long id = 0;
  // GET and POST on an existing repository path return the same stored record, POST with 201 and
  // GET with 200.
  if ((req.method == "GET" || req.method == "POST") && RepoPathID(path, id)) {
    const auto it = repositories_.find(id);
    if (it == repositories_.end()) return answer(404, R"({"detail":"repository not found"})");
    return answer(req.method == "POST" ? 201 : 200, sdk::EncodeJSON(it->second));
  }
  answer(404, R"({"detail":"Not Found"})");
}

}  // namespace tavro::testing
