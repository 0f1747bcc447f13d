// A small program on the terminal UI layer, driven by the tmux test: it counts "+" key
// presses, shows the last key, the window size and its process id, keeps a spinner and a
// 10 ms stopwatch-like counter running, and quits on "q" or ctrl+c. "!" calls
// std::terminate, as an escaped exception would; "s" crashes on a forbidden read in the
// event loop, "w" in a background task, "o" overflows the stack of a background task.
// "p" prints a line above the frame from Update, "P" from a worker thread while it runs.

#include <fmt/format.h>
#include <sys/mman.h>
#include <unistd.h>

#include <exception>
#include <string>

#include "tui/program.hpp"
#include "tui/style/style.hpp"
#include "tui/widgets/spinner.hpp"

namespace {

using namespace tavro::tui;

struct TickMsg {
  long unused = 0;
};

// A read of a page that may not be read: a real fault, which no sanitizer of the test
// build takes for one of its own findings (as it would a null pointer).
[[gnu::noinline]] void Crash() {
  void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  (void)*static_cast<volatile int*>(page);
}

// Recursion that no optimiser turns into a loop, until the stack runs out.
[[gnu::noinline]] long Recurse(long depth) {
  static volatile bool deeper = true;
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (!deeper) return frame[0];
  return Recurse(depth + 1) + frame[0];
}

class DemoModel final : public Model {
 public:
  void SetPrinter(LinePrinter printer) { printer_ = std::move(printer); }

  Cmd Init() override { return Batch(spinner_.Tick(), NextTick()); }

  Cmd Update(const Msg& msg) override {
    if (const auto* key = msg.As<KeyMsg>()) {
      last_key_ = key->paste ? "paste:" + key->text : key->text;
      if (key->text == "q" || key->text == "ctrl+c") {
        quitting_ = true;
        return Quit();
      }
      if (key->text == "+") ++count_;
      if (key->text == "!") std::terminate();
      if (key->text == "s") Crash();
      if (key->text == "w") return Task([] { Crash(); return Msg(TickMsg{}); });
      if (key->text == "o") return Task([] { return Msg(TickMsg{Recurse(1)}); });
      if (key->text == "p") return Println(fmt::format("printed {}", ++printed_));
      if (key->text == "P") {
        return Task([printer = printer_, n = ++printed_] {
          printer(fmt::format("printed from a worker {}\nand its second line", n));
          return Msg();
        });
      }
      return {};
    }
    if (const auto* size = msg.As<WindowSizeMsg>()) {
      width_ = size->width;
      height_ = size->height;
      return {};
    }
    if (msg.Is<TickMsg>()) {
      ++ticks_;
      return NextTick();
    }
    return spinner_.Update(msg);
  }

  std::string View() const override {
    const Style title = Style().Bold().Foreground("#7D56F4");
    std::string out = title.Render("tui demo") + fmt::format(" pid {}\n", ::getpid());
    out += fmt::format("size {}x{}\n", width_, height_);
    out += fmt::format("count: {}\n", count_);
    out += "last key: " + last_key_ + "\n";
    out += std::string(70, '=') + "\n";
    if (quitting_) return out + "bye\n";
    out += spinner_.View() + fmt::format("ticks {}", ticks_ / 100);
    return out;
  }

 private:
  static Cmd NextTick() {
    return Tick(std::chrono::milliseconds(10), [] { return Msg(TickMsg{}); });
  }

  Spinner spinner_;
  int count_ = 0;
  long ticks_ = 0;
  int width_ = 0;
  int height_ = 0;
  std::string last_key_ = "none";
  bool quitting_ = false;
  int printed_ = 0;
  LinePrinter printer_;
};

}  // namespace

int main() {
  DemoModel model;
  Program program(model);
  model.SetPrinter(program.Printer());
  if (auto r = program.Run(); !r) {
    fmt::print("could not run program: {}\n", r.error());
    return 1;
  }
  return 0;
}
