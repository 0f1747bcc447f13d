#pragma once

#include <cerrno>
#include <chrono>
#include <memory>

#include "sdk/client/http.hpp"

namespace tavro::sdk {

// One HTTP exchange over libcurl, driven by the reading side: the transfer advances
// only while someone waits for headers or body bytes, so a slow reader applies
// back-pressure instead of buffering an endless stream.
class CurlTransfer;

// The error code of a failed exchange of which no byte was sent: the server cannot have
// acted on it, so even a request that creates something may be sent again.
inline constexpr int kNotSent = ENOTCONN;
// The error code of an exchange ended because the answer passed its cap (body or
// headers): asking again would only fetch as much again.
inline constexpr int kTooLarge = EFBIG;

// Sends `request` and waits for the response headers. `timeout` (zero for none) bounds
// the whole exchange, body included; the request's context bounds it as well.
// For a streaming request the body is read through the returned response as it
// arrives, and `timeout` bounds only the wait for the headers; otherwise the body has
// been read completely before this returns. Bodies and headers past their caps
// (Request::max_body, kMaxResponseHeaders) end the exchange with an error.
base::Result<Response> Exchange(const Request& request, std::chrono::milliseconds timeout);

// Parses a URL, returning its path as sent (query excluded), or an error.
base::Result<std::string> URLPath(const std::string& url);

}  // namespace tavro::sdk
