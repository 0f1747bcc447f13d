#include "sdk/services/response_checks.hpp"

#include "base/strings.hpp"

namespace tavro::sdk {
namespace {

constexpr std::size_t kShownErrorBody = 300;

}  // namespace

std::string ErrorBodyExcerpt(std::string_view body) { return base::Excerpt(body, kShownErrorBody); }

base::Error APIStatusError(Response& response) {
  const std::string body = response.ReadAll().value_or("");
  return base::Errorf("API error ({}): {}", response.status, ErrorBodyExcerpt(body));
}

base::Error UnexpectedStatusError(const Response& response) {
  return base::Errorf("unexpected status code: {}", response.status);
}

base::Error DecodeError(const base::Error& cause) { return base::Wrapf(cause, "failed to decode response: {}", cause); }

}  // namespace tavro::sdk
