#pragma once

// Steps every catalogue, Hub and environment operation shares once `Do` has answered.

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "sdk/client/http.hpp"

namespace tavro::sdk {

// A server's error body as it goes into an error text: its first few hundred bytes. Error
// texts are shown to the user, and a page of HTML (or megabytes of anything) would bury
// the message.
std::string ErrorBodyExcerpt(std::string_view body);

// "API error (<status>): <body>" with ErrorBodyExcerpt of the body; a body that cannot be
// read counts as empty, since the status alone still tells the caller what went wrong.
base::Error APIStatusError(Response& response);

// "unexpected status code: <status>"; the body is left unread.
base::Error UnexpectedStatusError(const Response& response);

// Wraps a decoding failure as "failed to decode response: <cause>".
base::Error DecodeError(const base::Error& cause);

}  // namespace tavro::sdk
