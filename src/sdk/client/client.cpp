/*
 * Builds and sends the SDK's API requests. NewClient constructs a client with its defaults and
 * then applies the With* options in order. NewClientFromEnvironment loads the project's .env and
 * checks both service URLs and where the key came from. It then puts its own options ahead of the
 * caller's extra ones, so the extras apply last. NewRequest and NewHubRequest differ only in the
 * base URL they hand to BuildRequest. Do sends through Exchange, retries server errors and failed
 * exchanges unless a repeat could act twice, and logs one line per call.
 */
#include "sdk/client/client.hpp"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "base/strings.hpp"
#include "sdk/client/api_log.hpp"
#include "sdk/client/curl_transfer.hpp"
#include "sdk/client/env_file.hpp"
#include "sdk/client/service_url.hpp"
#include "sdk/settings.hpp"

namespace tavro::sdk {
namespace {

// Identifiers are put into paths as they are; bytes that cannot travel in a URL at all
// (blanks, controls, non-ASCII) are percent-encoded so the request still goes out.
std::string EscapeUnsendable(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (unsigned char c : url) {
    // Spaces, controls, DEL and above, and the listed punctuation are escaped. '%' is not, so an
    // existing escape such as %2F passes through unchanged. For example, byte 0xC3 becomes "%C3"
    // (0xC3 >> 4 = 0xC, 0xC3 & 0xF = 3).
    const bool bad = c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' ||
                     c == '^' || c == '`' || c == '{' || c == '|' || c == '}';
    if (bad) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Accepts only ASCII letters, '-' and '_', and rejects an empty method. Lowercase passes, so "get"
// is accepted but is not seen as repeatable by the exact comparison below.
bool ValidMethod(std::string_view method) {
  if (method.empty()) return false;
  for (char c : method) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_')) return false;
  }
  return true;
}

// Methods that change nothing, or whose repetition changes nothing more.
bool RepeatableMethod(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "DELETE" || method == "OPTIONS";
}

std::string EnvOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// A project's .env may name the service URLs only together with the key sent to them:
// a cloned project must not point the key of the user's own shell at an address of its
// choosing.
base::Result<void> CheckKeyGoesWhereItsOwnerSaid(const std::string& api_key,
                                                 const std::vector<std::string>& from_project) {
  const auto in_project = [&](std::string_view name) {
    return std::find(from_project.begin(), from_project.end(), name) != from_project.end();
  };
  // With no key there is nothing to protect. A key that .env itself supplied was chosen together
  // with its URLs. from_project holds only names the file actually set, so a key exported in the
  // shell never appears here.
  if (api_key.empty() || in_project("TAVRO_API_KEY")) return {};
  for (const char* variable : {"TAVRO_BASE_URL", "TAVRO_HUB_API_URL"}) {
    if (!in_project(variable)) continue;
    // Reports the first of the two URL variables that .env set.
    return base::Failf(
        "{0} comes from the project's .env while TAVRO_API_KEY comes from your environment: the key is not sent "
        "to an address the project chose. Put TAVRO_API_KEY in the same .env, or export {0} yourself",
        variable);
  }
  return {};
}

}  // namespace

ClientOption WithBaseURL(std::string url) {
  return [url = std::move(url)](TavroClient& c) { c.baseURL_ = url; };
}
ClientOption WithHubBaseURL(std::string url) {
  return [url = std::move(url)](TavroClient& c) { c.hubBaseURL_ = url; };
}
ClientOption WithRetryConfig(RetryConfig retry) {
  return [retry](TavroClient& c) { c.retryConfig_ = retry; };
}
ClientOption WithTimeout(std::chrono::milliseconds timeout) {
  return [timeout](TavroClient& c) { c.timeout_ = timeout; };
}
ClientOption WithHeader(std::string name, std::string value) {
  return [name = std::move(name), value = std::move(value)](TavroClient& c) { c.headers_[name] = value; };
}

ClientOption WithSleeper(Sleeper sleeper) {
  return [sleeper = std::move(sleeper)](TavroClient& c) { c.sleep_ = sleeper; };
}

// Both base URLs start at the public API URL. The default sleeper waits through the request's
// context.
TavroClient::TavroClient(std::string api_key)
    : baseURL_(settings::PublicAPIURL()),
      hubBaseURL_(settings::PublicAPIURL()),
      apiKey_(std::move(api_key)),
      sleep_([](const base::Context& ctx, std::chrono::milliseconds d) { ctx.SleepFor(d); }) {}

base::Result<Request> TavroClient::BuildRequest(const std::string& base, const base::Context& ctx,
                                                std::string_view method, std::string_view path,
                                                std::optional<std::string> body) const {
  Request req;
  req.method = std::string(method);
  // Base and path are joined directly, with no slash added. Escaping comes before validation, so
  // URLPath checks the form that will be sent.
  req.url = EscapeUnsendable(base + std::string(path));
  req.body = std::move(body);
  req.ctx = ctx;
  if (!ValidMethod(method)) {
    return base::Fail(base::Errorf("failed to create request: net/http: invalid method \"{}\"", method));
  }
  if (auto parsed = URLPath(req.url); !parsed) {
    return base::FailWrapped(parsed.error(), "failed to create request: {}", parsed.error());
  }
  // The caller's headers_ are set after the fixed ones.
  req.SetHeader("X-API-Key", apiKey_);
  req.SetHeader("Content-Type", "application/json");
  req.SetHeader("Accept", "application/json");
  for (const auto& [name, value] : headers_) req.SetHeader(name, value);
  return req;
}

base::Result<Request> TavroClient::NewRequest(const base::Context& ctx, std::string_view method,
                                              std::string_view path, std::optional<std::string> body) const {
  return BuildRequest(baseURL_, ctx, method, path, std::move(body));
}

base::Result<Request> TavroClient::NewHubRequest(const base::Context& ctx, std::string_view method,
                                                 std::string_view path, std::optional<std::string> body) const {
  return BuildRequest(hubBaseURL_, ctx, method, path, std::move(body));
}

base::Result<Response> TavroClient::Do(Request request) const {
  // Used only for the log line; a URL that does not parse logs an empty path.
  const std::string path = URLPath(request.url).value_or("");
  // A caller may mark a request repeatable even when its method is not in the list.
  const bool repeatable = request.repeatable || RepeatableMethod(request.method);
  std::optional<base::Result<Response>> last;
  bool may_have_acted = false;
  // With MaxRetries 3 there are up to four attempts. The default RetryDelay of 1000 ms gives waits
  // of 1000, 2000 and 3000 ms, and there is no wait after the last attempt.
  for (int attempt = 0; attempt <= retryConfig_.MaxRetries; ++attempt) {
    auto outcome = Exchange(request, timeout_);
    // Any answer below 500, 4xx included, is final and goes straight back without a retry.
    if (outcome && outcome->status < 500) {
      logAPICall(request.method, path, outcome->status, nullptr);
      return outcome;
    }
    // A create that met a 500 or a broken connection may have been carried out: sending
    // it again could make a second VM. Only a refusal before any work (503) or a request
    // that never left is safe to repeat.
    may_have_acted = !repeatable && (outcome ? outcome->status != 503 : !outcome.error().Has(kNotSent));
    // A body or headers over their cap would be refused again, so such an error ends the loop even
    // for repeatable requests.
    const bool too_large = !outcome && outcome.error().Has(kTooLarge);
    last = std::move(outcome);
    if (may_have_acted || too_large) break;
    if (attempt < retryConfig_.MaxRetries) {
      // A discarded 5xx response is closed only when another attempt follows; the last one is kept
      // for the caller.
      if (*last) (*last)->Close();
      sleep_(request.ctx, retryConfig_.RetryDelay * (attempt + 1));
    }
  }
  if (!*last) {
    // The final attempt failed without an answer, so its error is logged with status 0 and
    // returned.
    logAPICall(request.method, path, 0, &last->error());
    return base::Fail(last->error());
  }
  // A non-repeatable request stopped after one 5xx is logged with that status. Retries that ran
  // out are logged as a failure with status 0. Either way the caller receives the last 5xx
  // response, not an error.
  if (may_have_acted) {
    logAPICall(request.method, path, (*last)->status, nullptr);
  } else {
    const base::Error after_retries("request failed after retries");
    logAPICall(request.method, path, 0, &after_retries);
  }
  return std::move(*last);
}

std::shared_ptr<const TavroClient> NewClient(std::string api_key, const std::vector<ClientOption>& options) {
  auto client = std::make_shared<TavroClient>(std::move(api_key));
  // Options run in order, so a later one setting the same field wins.
  for (const auto& option : options) option(*client);
  return client;
}

base::Result<std::shared_ptr<const TavroClient>> NewClientFromEnvironment(const std::vector<ClientOption>& extra,
                                                                          const DebugObserver& observe) {
  // Loaded first so its values are in the environment before the getenv reads below.
  const std::vector<std::string> from_project = LoadDotEnv(".env", observe);
  const std::string api_key = EnvOrEmpty("TAVRO_API_KEY");
  const std::string base_url = EnvOrEmpty("TAVRO_BASE_URL");
  const std::string hub_url = EnvOrEmpty("TAVRO_HUB_API_URL");
  // Each URL is checked under the name of the variable it came from.
  const auto check = [](const char* variable, const std::string& value) {
    // An unset variable means the built-in default is used, so that default is checked under its
    // own setting's name.
    return value.empty() ? CheckServiceURL("TAVRO_PUBLIC_API_URL", settings::PublicAPIURL())
                         : CheckServiceURL(variable, value);
  };
  if (auto ok = check("TAVRO_BASE_URL", base_url); !ok) return base::Fail(ok.error());
  if (auto ok = check("TAVRO_HUB_API_URL", hub_url); !ok) return base::Fail(ok.error());
  if (auto ok = CheckKeyGoesWhereItsOwnerSaid(api_key, from_project); !ok) return base::Fail(ok.error());
  std::vector<ClientOption> options;
  // An empty TAVRO_BASE_URL adds no option and leaves the constructor's default in place. The Hub
  // URL always gets an option and never falls back to TAVRO_BASE_URL.
  if (!base_url.empty()) options.push_back(WithBaseURL(base_url));
  options.push_back(WithHubBaseURL(!hub_url.empty() ? hub_url : settings::PublicAPIURL()));
  // The caller's extras come after these, so they override the environment's URLs.
  options.insert(options.end(), extra.begin(), extra.end());
  return std::shared_ptr<const TavroClient>(NewClient(api_key, options));
}

}  // namespace tavro::sdk
