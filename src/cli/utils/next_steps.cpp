#include "cli/utils/next_steps.hpp"

#include <fmt/format.h>

#include <cerrno>

#include "sdk/client/curl_transfer.hpp"
#include "sdk/settings.hpp"

namespace tavro::cli {

std::string NextStepLine(std::string_view step) { return fmt::format("   → {}", step); }

std::string PlatformStep(const base::Error& err) {
  if (err.Has(sdk::kNotSent)) {
    return "the platform could not be reached: check TAVRO_BASE_URL (TAVRO_HUB_API_URL for the Hub) and your "
           "network, then try again";
  }
  const std::string& text = err.Message();
  if (text.find("API error (401)") != std::string::npos || text.find("status code: 401") != std::string::npos) {
    return fmt::format("the platform refused the API key: check TAVRO_API_KEY (shell or .env); your key is at {}",
                       sdk::settings::AccountSettingsURL());
  }
  return {};
}

std::string ConfigFileStep(const base::Error& err) {
  if (err.Has(ENOENT)) {
    return "run tavro in the project directory that holds tavro-config.yml, or write one: Launch Blank VM with "
           "Save Configuration set to Yes";
  }
  return "fix tavro-config.yml where the error above points, then try again";
}

std::string ServiceMissingStep() {
  return "add the name of the Hub service to tavro-config.yml as a line 'service: <name>'";
}

std::string DatasetMissingStep(std::string_view dataset) {
  return fmt::format(
      "launch the VM again with Save Configuration set to Yes, or add a dataset named '{}' under 'datasets:' in "
      "tavro-config.yml",
      dataset);
}

std::string RegistryLoginStep() {
  return "check that 'aws' is installed and logged in ('aws sts get-caller-identity'), then choose Advanced → "
         "Authenticate ECR";
}

std::string LaunchAgainStep() { return "go back with q or esc and launch again"; }

std::string ReloadStep() { return "go back with q or esc and open this screen again to load the list anew"; }

std::string StepFor(const base::Error& err, std::string_view otherwise) {
  std::string step = PlatformStep(err);
  return step.empty() ? std::string(otherwise) : step;
}

}  // namespace tavro::cli
