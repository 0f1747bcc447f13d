/*
 * Shared steps after an HTTP exchange: status checks and building error values. APIStatusError
 * reads the refusal body through RefusalBody, then APIError cuts it with base::Excerpt to
 * kShownErrorBody (300). DecodeError keeps its cause attached.
 */
#include "sdk/services/response_checks.hpp"

#include <algorithm>

#include "base/strings.hpp"

namespace tavro::sdk {
namespace {

constexpr std::size_t kShownErrorBody = 300;

}  // namespace

std::string ErrorBodyExcerpt(std::string_view body) { return base::Excerpt(body, kShownErrorBody); }

bool StatusAccepted(int status, std::initializer_list<int> accepted) {
  return std::find(accepted.begin(), accepted.end(), status) != accepted.end();
}

// A body that fails to read counts as "", so the error still carries its status.
std::string RefusalBody(Response& response) { return response.ReadAll().value_or(""); }

base::Error APIError(int status, std::string_view detail) {
  return base::Errorf("API error ({}): {}", status, ErrorBodyExcerpt(detail));
}

base::Error APIStatusError(Response& response) { return APIError(response.status, RefusalBody(response)); }

// Leaves the body unread, unlike APIStatusError.
base::Error UnexpectedStatusError(const Response& response) {
  return base::Errorf("unexpected status code: {}", response.status);
}

base::Error DecodeError(const base::Error& cause) { return base::Wrapf(cause, "failed to decode response: {}", cause); }

}  // namespace tavro::sdk
