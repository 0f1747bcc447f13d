#pragma once

// Starts the built `tavro-local-platform` in a fresh state directory for one test and
// talks to it the way outside programs do (curl, the printed environment lines, the
// read-only "/_local" observations). Starting takes a fraction of a second; a VM is
// ready a moment after CreateVm. Everything the platform started ends with the object.

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/process.hpp"
#include "base/result.hpp"
#include "sdk/models/records.hpp"

namespace tavro::testing {

struct LocalPlatformOptions {
  std::string provision_time = "100ms";  // length of the scripted provisioning
  std::string idle_timeout = "0";        // VMs without heartbeats are never deleted, unless set
  bool postgres = true;                  // starts with the first VM, so it costs nothing until then
  bool mariadb = false;                  // starts when a VM needs it
  bool api_tls = false;
  std::vector<std::string> extra_args;   // more command-line options (e.g. "--seed", path)
};

struct HttpReply {
  long status = 0;
  std::string body;
  nlohmann::json Json() const;  // the body parsed (null when it is not JSON)
};

class LocalPlatform {
 public:
  static base::Result<std::unique_ptr<LocalPlatform>> Start(LocalPlatformOptions options = {});
  ~LocalPlatform();
  LocalPlatform(const LocalPlatform&) = delete;
  LocalPlatform& operator=(const LocalPlatform&) = delete;

  // Addresses, as the platform printed and recorded them.
  const std::string& ApiURL() const { return api_url_; }     // TAVRO_BASE_URL, ".../api"
  const std::string& HubURL() const { return hub_url_; }     // "https://localhost:N"
  const std::string& Proxy() const { return proxy_; }        // "127.0.0.1:N"
  const std::string& LocalURL() const { return local_url_; } // ".../_local"
  const std::string& ApiKey() const { return api_key_; }
  const std::string& CertPath() const { return cert_path_; }
  const std::string& StateDir() const { return state_dir_; }
  const std::string& Banner() const { return banner_; }
  // The printed environment lines in order, values unquoted: TAVRO_BASE_URL,
  // TAVRO_HUB_API_URL, TAVRO_API_KEY, TAVRO_LOCAL_PROXY, GIT_SSL_CAINFO (and more with
  // --api-tls). Pass them to tavro, git or proxytunnel as they are.
  const std::vector<std::pair<std::string, std::string>>& Env() const { return env_; }
  std::string EnvValue(const std::string& name) const;

  // A request with curl below the API base, with the API key (unless `with_key` is false).
  HttpReply Api(const std::string& method, const std::string& path,
                const std::optional<std::string>& body = std::nullopt, bool with_key = true) const;
  // GET of an observation: Local("vms/sbx-...") is GET /_local/vms/sbx-....
  nlohmann::json Local(const std::string& path) const;
  // The Hub user, its password and organisation.
  sdk::GiteaCredentials HubCredentials() const;
  // "https://user:password@localhost:N/<org>/<name>.git", credentials percent-encoded.
  std::string CredentialedCloneURL(const std::string& clone_url) const;

  struct Vm {
    std::string public_id;
    std::string job_group_id;
    std::string correlation_id;
    std::string events;  // the provisioning stream as read
  };
  // Creates a VM through the API and reads its provisioning stream to the end.
  // `config` null: a small dataset configuration without services or listeners.
  base::Result<Vm> CreateVm(const std::string& alias = "test", const std::string& dataset = "base",
                            const nlohmann::json& config = nullptr, const std::string& service = "");
  // The event stream of a correlation identifier, read to its end (or `timeout`).
  HttpReply Events(const std::string& correlation_id, std::chrono::seconds timeout = std::chrono::seconds(30)) const;
  // Polls /_local until the VM has `status`; false on time-out.
  bool WaitVmStatus(const std::string& public_id, const std::string& status,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

  // Stops the platform as a signal does and waits for it; the state directory stays
  // until the object goes.
  void Stop();

  std::string PlatformLog() const;  // the platform's own event log
  std::string Stderr() const;       // what it wrote to standard error so far
  bool Running() const { return process_ && !process_->Exited(); }

  // The built executable, beside tavro.
  static std::string Binary();
  // Lower-case hex SHA-256, to compare with what the VM's docker stand-in records.
  static std::string Sha256Hex(std::string_view data);
  // A dataset configuration in JSON form with the given listeners (null: none).
  static nlohmann::json DatasetConfig(const nlohmann::json& listeners = nullptr);

 private:
  LocalPlatform() = default;
  void Drain();

  std::shared_ptr<base::Process> process_;
  std::thread drainer_;
  mutable std::mutex mu_;
  std::string stdout_rest_;
  std::string stderr_;
  std::string state_dir_;
  std::string banner_;
  std::string api_url_, hub_url_, proxy_, local_url_, api_key_, cert_path_;
  std::vector<std::pair<std::string, std::string>> env_;
};

}  // namespace tavro::testing
