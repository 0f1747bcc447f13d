#pragma once

#include <chrono>
#include <string>

namespace tavro::local_platform {

struct PlatformOptions {
  std::string state_dir;
  int api_port = 0;    // 0: any free port
  int hub_port = 0;
  int proxy_port = 0;
  std::string api_key;  // empty: a generated one
  bool api_tls = false;  // the API over HTTPS (with the Hub's certificate)
  std::string seed_path;  // empty: the built-in catalogue
  std::chrono::milliseconds provision_time{3000};
  std::chrono::milliseconds idle_timeout{std::chrono::minutes(10)};  // 0: never
  std::string proxy_password;  // empty: the client's own setting (TAVRO_PROXY_PASSWORD or its default)
  bool postgres = true;
  bool mariadb = true;
  std::string cache_dir;  // templates of database data directories; empty: none
  std::string hub_user = "tavro-dev";
  std::string hub_org = "tavro-sims";
  bool verbose = false;  // events also on standard error
};

}  // namespace tavro::local_platform
