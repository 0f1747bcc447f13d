#pragma once

#include <chrono>
#include <memory>

#include "sdk/client/http.hpp"

namespace tavro::sdk {

// One HTTP exchange over libcurl, driven by the reading side: the transfer advances
// only while someone waits for headers or body bytes, so a slow reader applies
// back-pressure instead of buffering an endless stream.
class CurlTransfer;

// Sends `request` and waits for the response headers. `timeout` (zero for none) bounds
// the whole exchange, body included; the request's context bounds it as well.
// For a streaming request the body is read through the returned response as it
// arrives; otherwise it has been read completely before this returns.
base::Result<Response> Exchange(const Request& request, std::chrono::milliseconds timeout);

// Parses a URL, returning its path as sent (query excluded), or an error.
base::Result<std::string> URLPath(const std::string& url);

}  // namespace tavro::sdk
