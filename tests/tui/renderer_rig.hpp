#pragma once

// A renderer wired to an emulated terminal, with a shell prompt above the frame: what
// the renderer's bytes look like on a screen.

#include <string>
#include <string_view>
#include <vector>

#include "emulated_terminal.hpp"
#include "tui/output.hpp"
#include "tui/renderer.hpp"

namespace tavro::tui::testing_rig {

using Rows = std::vector<std::string>;

struct Rig {
  tavro::testing::EmulatedTerminal term;
  CaptureSink sink;
  Renderer renderer;

  // libvterm 0.1.4 does not rewrap lines on resize.
  Rig(int rows, int cols, bool prompt = true) : term(rows, cols), renderer(sink, cols, rows, false) {
    if (prompt) term.Feed("$ demo\r\n");
  }
  // Renders and passes the bytes to the terminal; returns the bytes.
  std::string Draw(std::string_view frame) {
    renderer.Render(frame);
    return Flush();
  }
  // Prints lines above the frame and passes the bytes to the terminal; returns them.
  std::string Print(std::string_view text) {
    renderer.PrintAbove(text);
    return Flush();
  }
  void Resize(int rows, int cols) {
    term.Resize(rows, cols);
    renderer.Resize(cols, rows);
  }

 private:
  std::string Flush() {
    const std::string bytes = sink.Take();
    term.Feed(bytes);
    return bytes;
  }
};

}  // namespace tavro::tui::testing_rig
