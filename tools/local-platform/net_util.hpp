#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/result.hpp"

namespace tavro::local_platform {

// A TCP port on 127.0.0.1 that nothing listens on at the moment of the call.
base::Result<int> FreeLoopbackPort();

// Connects to 127.0.0.1:`port`; the socket, or an error.
base::Result<int> ConnectLoopback(int port, std::chrono::milliseconds timeout);

// Waits until something accepts connections on 127.0.0.1:`port`. `alive` is asked
// between tries; when it says no, waiting stops with an error.
base::Result<void> WaitListening(int port, std::chrono::milliseconds timeout, const std::function<bool()>& alive);

// "host:port" split; port must be 1..65535.
bool SplitHostPort(std::string_view text, std::string& host, int& port);

}  // namespace tavro::local_platform
