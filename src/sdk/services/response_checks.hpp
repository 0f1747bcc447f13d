#pragma once

// Steps every catalogue, Hub, environment and VM operation shares once `Do` has answered.

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "sdk/client/http.hpp"
#include "sdk/models/codec.hpp"

namespace tavro::sdk {

// A server's error body as it goes into an error text: its first few hundred bytes. Error
// texts are shown to the user, and a page of HTML (or megabytes of anything) would bury
// the message.
std::string ErrorBodyExcerpt(std::string_view body);

// Whether the operation takes `status` as success.
bool StatusAccepted(int status, std::initializer_list<int> accepted);

// The body of a refusal; one that cannot be read counts as empty, since the status alone
// still tells the caller what went wrong.
std::string RefusalBody(Response& response);

// "API error (<status>): <detail>", the detail cut by ErrorBodyExcerpt.
base::Error APIError(int status, std::string_view detail);
// The same with the body (RefusalBody) as the detail.
base::Error APIStatusError(Response& response);

// "unexpected status code: <status>"; the body is left unread.
base::Error UnexpectedStatusError(const Response& response);

// Wraps a decoding failure as "failed to decode response: <cause>".
base::Error DecodeError(const base::Error& cause);

// The first JSON value of the body, decoded by `decode`; a body that cannot be read or
// decoded is a DecodeError.
template <typename T>
base::Result<T> DecodeResponse(Response& response,
                               base::Result<T> (*decode)(std::string_view, JsonInput) = &DecodeJSON<T>) {
  auto body = response.ReadAll();
  if (!body) return base::Fail(DecodeError(body.error()));
  auto decoded = decode(*body, JsonInput::kFirstValue);
  if (!decoded) return base::Fail(DecodeError(decoded.error()));
  return decoded;
}

}  // namespace tavro::sdk
