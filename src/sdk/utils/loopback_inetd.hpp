#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/process.hpp"
#include "base/result.hpp"

namespace tavro::sdk {

// Starts a child process of ours that listens on 127.0.0.1:`port` and runs the command
// `args` (args[0] an executable path) for every accepted connection, with the connection
// as its standard input and output and /dev/null as its standard error; the way inetd
// serves a port, but reachable from this machine only. The commands get our environment
// with `env` set on top of it (the place for secrets: unlike arguments, another user
// cannot read a process's environment). The port is listening when this returns. Killing
// the returned process ends the listener and the commands it started.
//
// Only processes of our own user are served: a connection from another user's process
// (the owner of its client socket in /proc/net/tcp) is closed at once, so no one else
// rides the commands' secrets. The listener also holds [::1]:`port` bound, unserved, so
// nobody else can listen where "localhost" leads first; a port taken there is an error.
// The listener ends when this process ends, however it ends (kill -9 included).
base::Result<std::shared_ptr<base::Process>> StartLoopbackInetd(
    int port, const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env = {});

}  // namespace tavro::sdk
