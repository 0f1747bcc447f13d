/*
 * Resolves the SDK's configurable values from environment variables, each with a built-in default
 * used when its variable is unset or empty. String settings are returned as read. Durations are
 * parsed from text such as "30s" and fall back to the default when the text is not a positive
 * duration. Per-preset database passwords take their variable name from the service name. All
 * lists every variable with a description and its default for display; nothing is cached, so each
 * accessor reads the environment on every call.
 */
#include "sdk/settings.hpp"

#include <cstdlib>
#include <optional>
#include <string_view>


namespace tavro::sdk::settings {
namespace {

// An empty variable counts as unset, so setting one to "" cannot clear a setting whose default is
// non-empty.
std::string Get(const char* env, const char* fallback) {
  const char* v = std::getenv(env);
  return (v != nullptr && *v != '\0') ? std::string(v) : std::string(fallback);
}

constexpr const char* kPublicAPIURL = "https://api.tavro.dev/api";
constexpr const char* kLocalProxy = "proxy.localhost:9000";
constexpr const char* kStagingProxy = "proxy.staging.tavro.dev:9000";
constexpr const char* kProductionProxy = "proxy.tavro.dev:9000";
constexpr const char* kProxyPassword = "kavimlo";
constexpr const char* kRegistryHost = "381492012345.dkr.ecr.us-west-1.amazonaws.com";
constexpr const char* kVMRootPassword = "tavro-root";
constexpr const char* kAccountSettingsURL = "https://app.tavro.dev/settings/api-keys";
constexpr const char* kFaviconURL = "https://app.tavro.dev/favicon.ico";
constexpr const char* kSourceCodeURL = "https://github.com/tavro-dev/simulators";
constexpr const char* kEditorDownloadURL = "https://code.visualstudio.com/download";
constexpr const char* kUVInstallURL = "https://docs.astral.sh/uv/getting-started/installation/";
constexpr const char* kHeartbeatPeriod = "30s";
constexpr const char* kVMDeleteTimeout = "10s";

// Only three service names have a default; for any other the default is "", which Get returns when
// the variable is unset too.
std::string PresetDefault(const std::string& service) {
  if (service == "bugsink") return "bugsink";
  if (service == "calcom") return "unicorn_pass";
  if (service == "discourse") return "discourse";
  return "";
}

// Example: "my-svc2" gives TAVRO_DB_PASSWORD_MY_SVC2, with "my" upcased, '-' turned into '_' and
// the digit kept. Only ASCII letters are upcased, and any byte that is neither a letter nor a
// digit becomes '_'.
std::string PresetEnv(const std::string& service) {
  std::string env = "TAVRO_DB_PASSWORD_";
  for (char c : service) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    env += (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ? c : '_';
  }
  return env;
}

// "250ms", "2s", "1.5" (seconds); nullopt for anything else, zero and negatives included.
std::optional<std::chrono::milliseconds> ParseDuration(std::string_view text) {
  // Seconds are the default unit: with no suffix, as with "s", the number is scaled by 1000. "ms"
  // must be checked first because "250ms" also ends in "s".
  double scale = 1000;
  if (text.ends_with("ms")) {
    scale = 1;
    text.remove_suffix(2);
  } else if (text.ends_with("s")) {
    text.remove_suffix(1);
  }
  const std::string number(text);
  char* end = nullptr;
  const double value = std::strtod(number.c_str(), &end);
  // Requiring end to reach the string's end refuses trailing text such as "5x". !(value > 0) also
  // rejects NaN, and the bound of 1e12 ms keeps the cast below within range of long long. Example:
  // "1.5" gives 1.5 * 1000 = 1500 ms.
  if (number.empty() || end != number.c_str() + number.size() || !(value > 0) || value * scale > 1e12) {
    return std::nullopt;
  }
  // The cast truncates toward zero: "2.9ms" becomes 2 ms.
  return std::chrono::milliseconds(static_cast<long long>(value * scale));
}

std::chrono::milliseconds Duration(const char* env, const char* fallback) {
  if (auto d = ParseDuration(Get(env, fallback))) return *d;
  // Dereferencing needs the fallback itself to parse, which holds for both built-in defaults
  // passed here.
  return *ParseDuration(fallback);
}

}  // namespace

std::string PublicAPIURL() { return Get("TAVRO_PUBLIC_API_URL", kPublicAPIURL); }
std::string LocalProxy() { return Get("TAVRO_LOCAL_PROXY", kLocalProxy); }
std::string StagingProxy() { return Get("TAVRO_STAGING_PROXY", kStagingProxy); }
std::string ProductionProxy() { return Get("TAVRO_PRODUCTION_PROXY", kProductionProxy); }
std::string ProxyPassword() { return Get("TAVRO_PROXY_PASSWORD", kProxyPassword); }
std::string RegistryHost() { return Get("TAVRO_ECR_REGISTRY", kRegistryHost); }
std::string VMRootPassword() { return Get("TAVRO_VM_ROOT_PASSWORD", kVMRootPassword); }
// The variable name comes from PresetEnv, so any service, not only the three with defaults, can be
// given a password this way.
std::string PresetDBPassword(const std::string& service) {
  const std::string env = PresetEnv(service);
  return Get(env.c_str(), PresetDefault(service).c_str());
}
std::string AccountSettingsURL() { return Get("TAVRO_ACCOUNT_SETTINGS_URL", kAccountSettingsURL); }
std::string FaviconURL() { return Get("TAVRO_FAVICON_URL", kFaviconURL); }
std::string SourceCodeURL() { return Get("TAVRO_SOURCE_CODE_URL", kSourceCodeURL); }
std::string EditorDownloadURL() { return Get("TAVRO_EDITOR_DOWNLOAD_URL", kEditorDownloadURL); }
std::string UVInstallURL() { return Get("TAVRO_UV_INSTALL_URL", kUVInstallURL); }
// With no variable set, the result is empty.
std::string CABundle() { return Get("TAVRO_CA_BUNDLE", ""); }
std::chrono::milliseconds HeartbeatPeriod() { return Duration("TAVRO_HEARTBEAT_PERIOD", kHeartbeatPeriod); }
std::chrono::milliseconds VMDeleteTimeout() { return Duration("TAVRO_VM_DELETE_TIMEOUT", kVMDeleteTimeout); }
// Only the exact text "1" turns this on; "true" or "yes" leave it off.
bool ProxyInsecure() { return Get("TAVRO_PROXY_INSECURE", "") == "1"; }

// The values shown are the built-in defaults, not what the environment holds now; the preset rows
// cover only the three services PresetDefault knows, named the way PresetEnv would name them.
std::vector<Setting> All() {
  return {
      {"TAVRO_PUBLIC_API_URL", "platform API (and default Hub) base URL", kPublicAPIURL},
      {"TAVRO_LOCAL_PROXY", "CONNECT proxy used when the API URL contains \"localhost\"", kLocalProxy},
      {"TAVRO_STAGING_PROXY", "TLS proxy used when the API URL contains \"staging\"", kStagingProxy},
      {"TAVRO_PRODUCTION_PROXY", "TLS proxy used otherwise", kProductionProxy},
      {"TAVRO_PROXY_PASSWORD", "password presented to the proxy", kProxyPassword},
      {"TAVRO_ECR_REGISTRY", "container registry Docker on the VM logs into", kRegistryHost},
      {"TAVRO_VM_ROOT_PASSWORD", "root password set up by root SSH access", kVMRootPassword},
      {"TAVRO_DB_PASSWORD_BUGSINK", "database password of the bugsink preset", PresetDefault("bugsink")},
      {"TAVRO_DB_PASSWORD_CALCOM", "database password of the calcom preset", PresetDefault("calcom")},
      {"TAVRO_DB_PASSWORD_DISCOURSE", "database password of the discourse preset", PresetDefault("discourse")},
      {"TAVRO_ACCOUNT_SETTINGS_URL", "account page named when the API key is missing", kAccountSettingsURL},
      {"TAVRO_FAVICON_URL", "favicon written into new datasets", kFaviconURL},
      {"TAVRO_SOURCE_CODE_URL", "source repository written into new datasets", kSourceCodeURL},
      {"TAVRO_EDITOR_DOWNLOAD_URL", "editor download page named when `code` is missing", kEditorDownloadURL},
      {"TAVRO_UV_INSTALL_URL", "install page named when `uv` is missing", kUVInstallURL},
      {"TAVRO_CA_BUNDLE",
       "extra CA certificates (PEM): added to the system's store for API requests, proxytunnel's -C for TLS proxies",
       ""},
      {"TAVRO_HEARTBEAT_PERIOD", "time between two heartbeats of a running VM", kHeartbeatPeriod},
      {"TAVRO_VM_DELETE_TIMEOUT", "how long \"Close VM\" waits for the VM's deletion", kVMDeleteTimeout},
      {"TAVRO_PROXY_INSECURE", "1: do not verify the TLS proxy's certificate (unsafe)", ""},
  };
}

}  // namespace tavro::sdk::settings
