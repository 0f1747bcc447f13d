#pragma once

#include <functional>
#include <string>

namespace tavro::cli {

// How a job tells whoever started it what it is doing, one line at a time, from the job's
// own thread: the screens feed the lines to their status channel, the plain commands
// write them to standard error. An empty sink drops them.
using LineSink = std::function<void(std::string line)>;

inline void Report(const LineSink& sink, std::string line) {
  if (sink) sink(std::move(line));
}

}  // namespace tavro::cli
