/*
 * Runs the local platform binary as a child process for tests and talks to it through curl. Start
 * launches it with a fresh state directory and piped stdio, waits up to 60 s for the ready line,
 * takes exported variables from the banner and URLs from platform.json, then starts a thread that
 * keeps draining both output pipes into stdout_rest_ and stderr_ under mu_. Api, Local and Events
 * build curl command lines against those URLs with the API key and certificate, and CreateVm and
 * WaitVmStatus combine them. The destructor stops the process, joins the drainer and removes the
 * state directory.
 */
#include "support/local_platform.hpp"

#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "sdk/models/codec.hpp"
#include "support/temp_env.hpp"

namespace tavro::testing {
namespace {

constexpr std::string_view kReadyLine = "Ready. Stop with Ctrl-C.";

// "'it''s'" style single quoting, as the platform prints values, undone.
std::string ShellUnquote(std::string_view v) {
  // Values not opening with a quote come back unchanged; e.g. 'it'\''s' gives it's: each quote
  // toggles quoting, and a backslash outside quotes copies the next character literally.
  if (v.size() < 2 || v.front() != '\'') return std::string(v);
  std::string out;
  bool quoted = false;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    if (c == '\'') {
      quoted = !quoted;
    } else if (c == '\\' && !quoted && i + 1 < v.size()) {
      out += v[++i];
    } else {
      out += c;
    }
  }
  return out;
}

std::string PercentEncode(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    // Unreserved characters stay as they are and every other byte becomes %XX; e.g. "a b@" gives
    // "a%20b%40".
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

base::Result<base::CommandResult> RunCurl(std::vector<std::string> args, std::optional<std::string> input) {
  base::Command cmd;
  // -sS hides the progress meter but still prints errors to standard error.
  cmd.args = {"curl", "-sS"};
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  cmd.input = std::move(input);
  cmd.capture = base::Capture::kSeparate;
  return base::Run(cmd);
}

// Splits curl output written with -w "\n%{http_code}".
HttpReply ParseCurl(const base::CommandResult& r) {
  HttpReply reply;
  // The status is the text after the last newline; e.g. output "{}\n201" gives status 201 and body
  // "{}". When that does not parse, no status is set and the body holds curl's output and its
  // error text.
  const auto nl = r.output.rfind('\n');
  long long code = 0;
  if (nl != std::string::npos && base::ParseInt(r.output.substr(nl + 1), code)) {
    reply.status = static_cast<long>(code);
    reply.body = r.output.substr(0, nl);
  } else {
    reply.body = r.output + r.error_output;
  }
  return reply;
}

}  // namespace

// With exceptions off, text that is not JSON yields a discarded value instead of throwing.
nlohmann::json HttpReply::Json() const { return nlohmann::json::parse(body, nullptr, false); }

std::string LocalPlatform::Binary() { return BuildDir() + "/tavro-local-platform"; }

std::string LocalPlatform::Sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // SHA-256 gives 32 bytes, so the hex string has 64 characters.
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < len; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

nlohmann::json LocalPlatform::DatasetConfig(const nlohmann::json& listeners) {
  return nlohmann::json{
      {"compute", {{"cpus", 2}, {"memory", 4096}, {"disk", 20480}, {"app_port", 8080}, {"tavro_messaging_port", 9100}}},
      {"metadata", {{"name", "Test Simulator"}}},
      {"services", nullptr},
      {"listeners", listeners}};
}

base::Result<std::unique_ptr<LocalPlatform>> LocalPlatform::Start(LocalPlatformOptions options) {
  std::unique_ptr<LocalPlatform> p(new LocalPlatform());
  auto dir = base::MakeTempDir("tavro-lp-");
  if (!dir) return base::Fail(dir.error());
  // VM users and the database servers' users enter it.
  ::chmod(dir->c_str(), 0755);
  p->state_dir_ = *dir;

  base::ProcessSpec spec;
  // The platform is told to exit when its standard input ends, and that input is a pipe held by
  // this object.
  spec.args = {Binary(), "--state", p->state_dir_, "--provision-time", options.provision_time,
               "--idle-timeout", options.idle_timeout, "--exit-on-stdin-eof",
               "--cache", BuildDir() + "/local-platform-cache"};
  if (!options.postgres) spec.args.push_back("--no-postgres");
  if (!options.mariadb) spec.args.push_back("--no-mariadb");
  if (options.api_tls) spec.args.push_back("--api-tls");
  spec.args.insert(spec.args.end(), options.extra_args.begin(), options.extra_args.end());
  spec.in = base::Stdio::kPipe;
  spec.out = base::Stdio::kPipe;
  spec.err = base::Stdio::kPipe;
  auto started = base::Process::Start(spec);
  if (!started) return base::FailWrapped(started.error(), "start {}: {}", Binary(), started.error());
  p->process_ = *started;
  base::Process::ReapInBackground(p->process_);

  // Read until the ready line; a platform that ends first says why on standard error.
  std::string out, err;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool out_open = true, err_open = true, ready = false;
  // The loop ends once the ready line is seen, both pipes have closed, or 60 s have passed.
  while (!ready && (out_open || err_open) && std::chrono::steady_clock::now() < until) {
    // A negative descriptor makes poll skip that entry, so a closed pipe is not polled again.
    pollfd fds[2] = {{out_open ? p->process_->StdoutFd() : -1, POLLIN, 0},
                     {err_open ? p->process_->StderrFd() : -1, POLLIN, 0}};
    // The 200 ms poll timeout lets the deadline be checked even when the platform prints nothing.
    if (::poll(fds, 2, 200) <= 0) continue;
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      // A read of zero at end of file, or a failed read, marks that pipe closed.
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        (i == 0 ? out_open : err_open) = false;
        continue;
      }
      (i == 0 ? out : err).append(buf, static_cast<std::size_t>(n));
    }
    // The ready line must end with its newline, so a half-written line does not count as ready.
    ready = out.find(std::string(kReadyLine) + "\n") != std::string::npos;
  }
  if (!ready) {
    ::kill(p->process_->Pid(), SIGKILL);
    (void)p->process_->Wait();
    (void)base::RemoveAll(p->state_dir_);
    // Clearing the path keeps the destructor, which runs when p is released on return, from
    // removing the directory a second time.
    p->state_dir_.clear();
    return base::Failf("the local platform did not start: {}{}", base::Trim(err), out.empty() ? "" : "\n" + out);
  }
  // end points just past the ready line's newline; anything read beyond it goes to stdout_rest_,
  // so output that arrived in the same read as the banner is kept.
  const auto end = out.find(std::string(kReadyLine) + "\n") + kReadyLine.size() + 1;
  p->banner_ = out.substr(0, end);
  p->stdout_rest_ = out.substr(end);
  p->stderr_ = err;
  // The drainer keeps reading after startup so a full pipe cannot block the platform's writes.
  p->drainer_ = std::thread([raw = p.get()] { raw->Drain(); });

  for (const auto& line : base::Split(p->banner_, "\n")) {
    // A line "export NAME=value" gives the pair NAME and the unquoted value; 7 is the length of
    // "export ".
    if (!line.starts_with("export ")) continue;
    const auto eq = line.find('=');
    p->env_.emplace_back(line.substr(7, eq - 7), ShellUnquote(line.substr(eq + 1)));
  }
  auto info_text = base::ReadFile(base::JoinPath(p->state_dir_, "platform.json"));
  // Returning here destroys p, whose destructor stops the platform and removes its state
  // directory.
  if (!info_text) return base::Fail(info_text.error());
  const auto info = nlohmann::json::parse(*info_text, nullptr, false);
  if (!info.is_object()) return base::Failf("platform.json is not JSON");
  // Missing keys become "".
  p->api_url_ = info.value("api_url", "");
  p->hub_url_ = info.value("hub_url", "");
  p->proxy_ = info.value("proxy", "");
  p->local_url_ = info.value("local_url", "");
  p->cert_path_ = info.value("cert_path", "");
  p->api_key_ = p->EnvValue("TAVRO_API_KEY");
  return p;
}

void LocalPlatform::Drain() {
  bool out_open = true, err_open = true;
  // Runs until both pipes reach end of file, which happens once the platform has exited.
  while (out_open || err_open) {
    pollfd fds[2] = {{out_open ? process_->StdoutFd() : -1, POLLIN, 0},
                     {err_open ? process_->StderrFd() : -1, POLLIN, 0}};
    if (::poll(fds, 2, 500) <= 0) continue;
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        (i == 0 ? out_open : err_open) = false;
        continue;
      }
      // The lock covers only the append, so Stderr can read while the drainer waits in poll.
      std::lock_guard lock(mu_);
      (i == 0 ? stdout_rest_ : stderr_).append(buf, static_cast<std::size_t>(n));
    }
  }
}

LocalPlatform::~LocalPlatform() {
  // Stopping first lets both pipes close, so the drainer's loop ends and the join can return.
  Stop();
  if (drainer_.joinable()) drainer_.join();
  if (!state_dir_.empty()) (void)base::RemoveAll(state_dir_);
}

void LocalPlatform::Stop() {
  // SIGTERM first, then SIGKILL if the platform has not exited within 30 s.
  if (process_ && !process_->Exited()) {
    ::kill(process_->Pid(), SIGTERM);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!process_->Exited() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!process_->Exited()) ::kill(process_->Pid(), SIGKILL);
  }
  // Wait and CloseStdin run even when the process had already exited.
  if (process_) {
    (void)process_->Wait();
    process_->CloseStdin();
  }
}

// Returns the first matching pair, or "" when the banner exported no such name.
std::string LocalPlatform::EnvValue(const std::string& name) const {
  for (const auto& [k, v] : env_) {
    if (k == name) return v;
  }
  return "";
}

HttpReply LocalPlatform::Api(const std::string& method, const std::string& path, const std::optional<std::string>& body,
                             bool with_key) const {
  // -w appends "\n" and the status code after the body, which ParseCurl splits off again.
  std::vector<std::string> args = {"-X", method, "-o", "-", "-w", "\n%{http_code}", "-H", "Content-Type: application/json",
                                   "-H", "Accept: application/json"};
  if (with_key) args.insert(args.end(), {"-H", "X-API-Key: " + api_key_});
  if (api_url_.starts_with("https:")) args.insert(args.end(), {"--cacert", cert_path_});
  std::optional<std::string> input = body;
  // Like tavro's client, a POST without a body still says so.
  if (!input && method == "POST") input = "";
  // "@-" makes curl read the body unchanged from standard input.
  if (input) args.insert(args.end(), {"--data-binary", "@-"});
  args.push_back(api_url_ + path);
  auto r = RunCurl(args, input);
  // Status 0 with the error message stands for curl not running at all.
  if (!r) return HttpReply{0, r.error().Message()};
  return ParseCurl(*r);
}

nlohmann::json LocalPlatform::Local(const std::string& path) const {
  std::vector<std::string> args = {"-o", "-", "-w", "\n%{http_code}"};
  if (local_url_.starts_with("https:")) args.insert(args.end(), {"--cacert", cert_path_});
  args.push_back(local_url_ + "/" + path);
  auto r = RunCurl(args, std::nullopt);
  // Gives null when curl cannot run and a discarded value when the body is not JSON, so callers
  // check is_object.
  if (!r) return nullptr;
  return ParseCurl(*r).Json();
}

HttpReply LocalPlatform::Events(const std::string& correlation_id, std::chrono::seconds timeout) const {
  // -N turns off output buffering, and --max-time bounds how long the event stream is read.
  std::vector<std::string> args = {"-N", "--max-time", std::to_string(timeout.count()), "-o", "-", "-w", "\n%{http_code}",
                                   "-H", "X-API-Key: " + api_key_};
  if (api_url_.starts_with("https:")) args.insert(args.end(), {"--cacert", cert_path_});
  args.push_back(api_url_ + "/public-build/events/" + correlation_id);
  auto r = RunCurl(args, std::nullopt);
  if (!r) return HttpReply{0, r.error().Message()};
  return ParseCurl(*r);
}

sdk::GiteaCredentials LocalPlatform::HubCredentials() const {
  auto decoded = sdk::DecodeJSON<sdk::GiteaCredentials>(Api("GET", "/gitea/credentials").body);
  // Empty credentials come back when the reply does not decode.
  return decoded ? *decoded : sdk::GiteaCredentials{};
}

std::string LocalPlatform::CredentialedCloneURL(const std::string& clone_url) const {
  const auto c = HubCredentials();
  std::string url = clone_url;
  if (url.starts_with("https://")) {
    url = "https://" + PercentEncode(c.Username) + ":" + PercentEncode(c.Password) + "@" + url.substr(8);
  }
  return url;
}

base::Result<LocalPlatform::Vm> LocalPlatform::CreateVm(const std::string& alias, const std::string& dataset,
                                                       const nlohmann::json& config, const std::string& service) {
  nlohmann::json body = {{"alias", alias},
                         {"dataset", dataset},
                         {"tavro_dataset_config", config.is_null() ? DatasetConfig() : config},
                         {"wait_time", 600}};
  if (!service.empty()) body["service"] = service;
  const HttpReply created = Api("POST", "/public-build/vm/create", body.dump());
  // Any status but 201 is a failure that carries the status and body.
  if (created.status != 201) return base::Failf("create VM: {} {}", created.status, created.body);
  const auto j = created.Json();
  Vm vm{j.value("job_public_id", ""), j.value("job_group_id", ""), j.value("correlation_id", ""), ""};
  // The whole event stream for the correlation id is kept in vm.events, read with Events' default
  // timeout.
  const HttpReply events = Events(vm.correlation_id);
  if (events.status != 200) return base::Failf("events of {}: {} {}", vm.public_id, events.status, events.body);
  vm.events = events.body;
  return vm;
}

bool LocalPlatform::WaitVmStatus(const std::string& public_id, const std::string& status,
                                 std::chrono::milliseconds timeout) const {
  const auto until = std::chrono::steady_clock::now() + timeout;
  // Polls every 20 ms and returns false once the timeout has passed without the status.
  while (std::chrono::steady_clock::now() < until) {
    const auto vm = Local("vms/" + public_id);
    if (vm.is_object() && vm.value("status", "") == status) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string LocalPlatform::PlatformLog() const {
  // Gives "" when the log cannot be read.
  return base::ReadFile(base::JoinPath(state_dir_, "platform.log")).value_or("");
}

std::string LocalPlatform::Stderr() const {
  // The drainer thread appends to stderr_ under the same lock.
  std::lock_guard lock(mu_);
  return stderr_;
}

}  // namespace tavro::testing
