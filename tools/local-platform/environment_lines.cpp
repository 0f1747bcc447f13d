/*
 * Builds the ordered environment variables a client needs to reach the local platform, then
 * renders them either as shell export lines with quoted values or as plain dotenv lines.
 */
#include "local-platform/environment_lines.hpp"

#include "base/strings.hpp"
#include "sdk/settings.hpp"

namespace tavro::local_platform {

std::vector<std::pair<std::string, std::string>> EnvironmentLines(const Addresses& addr, const PlatformOptions& options) {
  std::vector<std::pair<std::string, std::string>> lines = {
      {"TAVRO_BASE_URL", addr.api_url},
      {"TAVRO_HUB_API_URL", addr.hub_api_url},
      {"TAVRO_API_KEY", addr.api_key},
      {"TAVRO_LOCAL_PROXY", addr.proxy},
      {"GIT_SSL_CAINFO", addr.cert_path},
  };
  // GIT_SSL_CAINFO is always set, but TAVRO_CA_BUNDLE is set only when the API speaks TLS.
  if (options.api_tls) lines.emplace_back("TAVRO_CA_BUNDLE", addr.cert_path);
  // The proxy password is written out only when it differs from the SDK's default.
  if (options.proxy_password != sdk::settings::ProxyPassword()) {
    lines.emplace_back("TAVRO_PROXY_PASSWORD", options.proxy_password);
  }
  return lines;
}

std::string ShellExports(const std::vector<std::pair<std::string, std::string>>& lines) {
  std::string out;
  for (const auto& [k, v] : lines) out += "export " + k + "=" + base::ShellQuote(v) + "\n";
  return out;
}

std::string DotEnv(const std::vector<std::pair<std::string, std::string>>& lines) {
  std::string out;
  for (const auto& [k, v] : lines) out += k + "=" + v + "\n";
  return out;
}

}  // namespace tavro::local_platform
