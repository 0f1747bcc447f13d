#pragma once

// What SSH configurations are written against in the tests: a temporary HOME, a stand-in
// proxytunnel alone on PATH, and the proxy settings at their defaults.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/temp_env.hpp"

namespace tavro::testing {

class SSHHomeTest : public ::testing::Test {
 protected:
  TempDir home_;
  ScopedEnv home_env_{"HOME", home_.path()};
  std::string proxytunnel_ = home_.Write("bin/proxytunnel", "#!/bin/sh\n", 0755);
  ScopedEnv path_env_{"PATH", home_.Path("bin")};
  ScopedEnv local_proxy_{"TAVRO_LOCAL_PROXY", std::nullopt};
  ScopedEnv staging_proxy_{"TAVRO_STAGING_PROXY", std::nullopt};
  ScopedEnv password_{"TAVRO_PROXY_PASSWORD", std::nullopt};
  ScopedEnv bundle_{"TAVRO_CA_BUNDLE", std::nullopt};
  ScopedEnv insecure_{"TAVRO_PROXY_INSECURE", std::nullopt};
};

}  // namespace tavro::testing
