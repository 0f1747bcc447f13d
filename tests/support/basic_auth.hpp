#pragma once

// HTTP Basic authentication as a loopback test server checks it.

#include <optional>
#include <string>
#include <utility>

#include <httplib.h>

namespace tavro::testing {

// The user name and password of a request's "Authorization: Basic ..." header, or
// nullopt when there is none or it does not decode.
std::optional<std::pair<std::string, std::string>> BasicCredentials(const httplib::Request& req);

// Answers 401 with a Basic challenge, as a server does before the client logs in.
void RequireBasicAuth(httplib::Response& res, const std::string& realm);

}  // namespace tavro::testing
