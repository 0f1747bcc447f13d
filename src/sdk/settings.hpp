#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace tavro::sdk::settings {

// Every value the program needs that is neither the user's configuration nor fixed by
// the platform's protocol lives here: a compiled default, overridable from the
// environment variable named beside it: the user's own environment, as a project's
// .env sets none of them (sdk/client/env_file). README lists them all. Values are read
// on each call, so a test can point them elsewhere.

// TAVRO_PUBLIC_API_URL: the platform's public API (also the default Hub base).
std::string PublicAPIURL();
// TAVRO_LOCAL_PROXY: the CONNECT proxy of local development (plain TCP).
std::string LocalProxy();
// TAVRO_STAGING_PROXY / TAVRO_PRODUCTION_PROXY: the platform's TLS proxies.
std::string StagingProxy();
std::string ProductionProxy();
// TAVRO_PROXY_PASSWORD: the proxy password every tunnel presents.
std::string ProxyPassword();
// TAVRO_ECR_REGISTRY: the container registry the VM's Docker logs into.
std::string RegistryHost();
// TAVRO_VM_ROOT_PASSWORD: the root password the platform's root-access setup gives a VM.
std::string VMRootPassword();
// TAVRO_DB_PASSWORD_<SERVICE> (upper case): the database password of a preset simulator.
std::string PresetDBPassword(const std::string& service);
// TAVRO_ACCOUNT_SETTINGS_URL: where users find their API key.
std::string AccountSettingsURL();
// TAVRO_FAVICON_URL / TAVRO_SOURCE_CODE_URL: written into the metadata of new datasets.
std::string FaviconURL();
std::string SourceCodeURL();
// TAVRO_EDITOR_DOWNLOAD_URL / TAVRO_UV_INSTALL_URL: named in "not found" messages.
std::string EditorDownloadURL();
std::string UVInstallURL();
// TAVRO_CA_BUNDLE: extra CA certificates (PEM file), added to the system's store for the
// API; proxytunnel gets it with -C for the TLS proxies, where it replaces the system's
// store. Empty for none.
std::string CABundle();
// TAVRO_HEARTBEAT_PERIOD: time between two heartbeats of the VM screen (30s).
// TAVRO_VM_DELETE_TIMEOUT: how long "Close VM" waits for the platform to delete the VM
// (10s). Both as "250ms", "2s" or a number of seconds; anything else is the default.
std::chrono::milliseconds HeartbeatPeriod();
std::chrono::milliseconds VMDeleteTimeout();
// TAVRO_PROXY_INSECURE=1: proxytunnel does not verify the TLS proxy's certificate. Off by
// default; only for a proxy whose certificate cannot be verified at all.
bool ProxyInsecure();

struct Setting {
  std::string env;
  std::string meaning;
  std::string default_value;
};
// Every setting with its default, for README and diagnostics.
std::vector<Setting> All();

}  // namespace tavro::sdk::settings
