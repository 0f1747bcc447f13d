#pragma once

#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace tavro::local_platform {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view kMask = "********";

// Replaces every "db_password" value (at any depth) by the mask, also inside string
// values that carry YAML (the snapshot's "tavro_config").
void MaskSecretFields(Json& value);
// The same for YAML text: a "db_password:" line keeps its key and loses its value.
std::string MaskYamlSecrets(std::string_view yaml);

// One request as the log keeps it, before masking.
struct LoggedRequest {
  std::string server;  // "api", "hub" or "proxy"
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string content_type;
  int status = 0;
  double duration_ms = 0;
  std::string remote;
};

// The request log: one JSON line per request in a file of the state directory.
// Secrets never reach it: credential headers are masked, "db_password" values in JSON
// bodies are masked, and every known secret text (API key, Hub password, proxy
// password) is replaced wherever else it appears.
class RequestLog {
 public:
  RequestLog(std::string path, std::vector<std::string> secrets);

  // The line written for `request` (without the trailing newline).
  Json Entry(const LoggedRequest& request);
  void Append(const LoggedRequest& request);

  // Every line written so far, from `since` (0-based sequence number) on.
  base::Result<std::vector<Json>> Read(std::size_t since = 0) const;
  const std::string& Path() const { return path_; }

 private:
  std::string Scrub(std::string text) const;

  std::string path_;
  std::vector<std::string> secrets_;
  mutable std::mutex mu_;
  std::size_t next_seq_ = 0;
};

}  // namespace tavro::local_platform
