#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "base/result.hpp"

namespace tavro::sdk {

// Starts a child process of ours that listens on 127.0.0.1:`port` and runs the command
// `args` (args[0] an executable path) for every accepted connection, with the connection
// as its standard input and output and /dev/null as its standard error; the way inetd
// serves a port, but reachable from this machine only. The port is listening when this
// returns. Killing the returned process ends the listener and the commands it started.
// `description` is what the process handle shows as its arguments (for logs, so that it
// can leave secrets out); empty means `args`.
base::Result<std::shared_ptr<base::Process>> StartLoopbackInetd(int port, const std::vector<std::string>& args,
                                                                std::vector<std::string> description = {});

}  // namespace tavro::sdk
