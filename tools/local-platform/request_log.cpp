/*
 * Builds and stores the request log. Each request becomes one JSON object with credential headers
 * masked, "db_password" values masked in JSON and YAML, and every configured secret text replaced
 * by kMask. Entry does all the masking without the lock. Append takes the mutex only to number the
 * entry and write its line, so sequence numbers in the file rise in write order. Read takes the
 * same mutex to load the whole file, then filters by sequence number and skips lines that do not
 * parse.
 */
#include "local-platform/request_log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/clock.hpp"
#include "base/files.hpp"
#include "base/strings.hpp"
#include "local-platform/time_format.hpp"

namespace tavro::local_platform {
namespace {

// The header name is lower-cased before the lookup, so every entry here must itself be lower case.
constexpr std::array<std::string_view, 5> kCredentialHeaders = {
    "x-api-key", "authorization", "proxy-authorization", "cookie", "set-cookie"};

bool IsCredentialHeader(std::string_view name) {
  const std::string lower = base::ToLowerASCII(name);
  return std::find(kCredentialHeaders.begin(), kCredentialHeaders.end(), lower) != kCredentialHeaders.end();
}

// Valid UTF-8 without control characters other than white space: text worth logging.
bool IsPrintableText(std::string_view s) {
  // Serialising the text as a JSON string throws on invalid UTF-8, and that is how the UTF-8 check
  // is done.
  const Json probe = std::string(s);
  try {
    (void)probe.dump();
  } catch (const Json::exception&) {
    return false;
  }
  // Tab, newline and carriage return are the only control bytes let through; bytes of 0x80 and
  // above pass because the UTF-8 check above has already covered them.
  return std::none_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 && c != '\n' && c != '\r' && c != '\t';
  });
}

// A non-JSON body larger than this gets no "body" member, and only its size is logged.
constexpr std::size_t kMaxLoggedText = 64 * 1024;

}  // namespace

// Works line by line. A line counts as the key only when everything before "db_password:" is
// spaces or list dashes. For example, "  - db_password: x" becomes "  - db_password: '********'",
// while "old_db_password: x" is kept.
std::string MaskYamlSecrets(std::string_view yaml) {
  std::string out;
  for (const auto& line : base::Split(yaml, "\n")) {
    const auto key = line.find("db_password:");
    const bool is_key = key != std::string::npos && base::Trim(line.substr(0, key)).find_first_not_of("- ") == std::string::npos;
    out += is_key ? line.substr(0, key) + "db_password: '" + std::string(kMask) + "'" : line;
    out += "\n";
  }
  out.pop_back();  // Split gives one piece more than there are line ends
  return out;
}

// Recurses through objects and arrays. A non-null "db_password" member is masked whatever its
// type, and a null one stays null. Any string that mentions "db_password:" is rewritten as YAML
// text.
void MaskSecretFields(Json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text.find("db_password:") != std::string::npos) value = MaskYamlSecrets(text);
    return;
  }
  if (value.is_object()) {
    for (auto& [key, item] : value.items()) {
      if (key == "db_password" && !item.is_null()) {
        item = std::string(kMask);
      } else {
        MaskSecretFields(item);
      }
    }
  } else if (value.is_array()) {
    for (auto& item : value) MaskSecretFields(item);
  }
}

// Empty secrets are dropped because an empty text matches at every position, and Scrub's replace
// loop would then never end.
RequestLog::RequestLog(std::string path, std::vector<std::string> secrets)
    : path_(std::move(path)), secrets_(std::move(secrets)) {
  // Longest first, so a secret that contains another is replaced whole.
  std::erase_if(secrets_, [](const std::string& s) { return s.empty(); });
  std::sort(secrets_.begin(), secrets_.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
}

// Each search resumes just past the mask that was inserted, so a mask is never matched again;
// shorter secrets then see the text as the longer ones left it.
std::string RequestLog::Scrub(std::string text) const {
  for (const auto& secret : secrets_) {
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kMask.size())) {
      text.replace(at, secret.size(), kMask);
    }
  }
  return text;
}

// Everything the client sent passes through Scrub or a mask before it is stored. The time is the
// moment the entry is built.
Json RequestLog::Entry(const LoggedRequest& r) {
  Json entry = Json::object();
  entry["time"] = IsoTimeMillis(base::SystemClock::now());
  entry["server"] = r.server;
  entry["method"] = r.method;
  entry["path"] = Scrub(r.path);
  Json query = Json::object();
  // Query keys are scrubbed too. Two keys that scrub to the same text become one member, and the
  // later value wins.
  for (const auto& [k, v] : r.query) query[Scrub(k)] = Scrub(v);
  entry["query"] = std::move(query);
  Json headers = Json::object();
  for (const auto& [k, v] : r.headers) {
    // Credential headers are masked by name whatever their value; header names are stored as
    // given.
    headers[k] = IsCredentialHeader(k) ? std::string(kMask) : Scrub(v);
  }
  entry["headers"] = std::move(headers);
  if (!r.body.empty()) {
    // Any body that parses as JSON is logged as JSON, whatever content_type says.
    Json parsed = Json::parse(r.body, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_discarded()) {
      MaskSecretFields(parsed);
      // A secret can still hide in a string value; scrub the text form and re-read it.
      Json scrubbed = Json::parse(Scrub(parsed.dump()), nullptr, false);
      // If the scrubbed text no longer parses, the body is logged as the mask alone.
      entry["body"] = scrubbed.is_discarded() ? Json(std::string(kMask)) : std::move(scrubbed);
    } else if (r.body.size() <= kMaxLoggedText && IsPrintableText(r.body)) {
      entry["body"] = Scrub(r.body);
    }
    entry["body_bytes"] = r.body.size();
  }
  entry["status"] = r.status;
  // Truncates to one decimal: 12.37 ms becomes 123.7, then 123, then 12.3.
  entry["duration_ms"] = static_cast<double>(static_cast<long long>(r.duration_ms * 10)) / 10;
  if (!r.remote.empty()) entry["remote"] = r.remote;
  return entry;
}

void RequestLog::Append(const LoggedRequest& request) {
  Json entry = Entry(request);
  std::lock_guard lock(mu_);
  entry["seq"] = next_seq_++;
  // One write per line, so a reader never sees half a line.
  (void)base::AppendFile(path_, entry.dump() + "\n", 0644);
}

base::Result<std::vector<Json>> RequestLog::Read(std::size_t since) const {
  std::string text;
  {
    std::lock_guard lock(mu_);
    auto content = base::ReadFile(path_);
    if (!content) {
      // A log file that does not exist yet reads as an empty log.
      if (content.error().Has(ENOENT)) return std::vector<Json>{};
      return base::Fail(content.error());
    }
    text = std::move(*content);
  }
  std::vector<Json> out;
  for (const auto& line : base::Split(text, "\n")) {
    if (line.empty()) continue;
    Json entry = Json::parse(line, nullptr, false);
    if (entry.is_discarded()) continue;
    // A line without "seq" counts as 0, so it is returned only when since is 0.
    if (entry.value("seq", std::size_t{0}) < since) continue;
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace tavro::local_platform
