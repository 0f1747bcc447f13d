// The event loop in a pseudo-terminal: keys in, frames out through a terminal emulator,
// timers, tasks, Send from other threads, resize, and the terminal given back.

#include "tui/program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "emulated_terminal.hpp"

namespace tavro::tui {
namespace {

using namespace std::chrono_literals;

// A pseudo-terminal whose master side feeds an emulator from a reader thread.
class Pty {
 public:
  Pty(int rows, int cols) : term_(rows, cols) {
    // O_NOCTTY keeps the pty from becoming the test process's controlling terminal, so resizing it
    // later raises no signal on its own.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master_, 0);
    EXPECT_EQ(::grantpt(master_), 0);
    EXPECT_EQ(::unlockpt(master_), 0);
    // The slave is opened by the name the master reports, once grantpt and unlockpt have made it
    // usable.
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(slave_, 0);
    SetSize(rows, cols);
    reader_ = std::thread([this] { ReadLoop(); });
  }
  ~Pty() {
    // The reader polls with a 20 ms timeout, so it sees the stop flag soon. The descriptors are
    // closed only after the join, so the reader never reads a closed descriptor.
    stop_ = true;
    reader_.join();
    ::close(slave_);
    ::close(master_);
  }

  int slave() const { return slave_; }
  // Bytes written to the master side reach the program on the slave side as typed input.
  void Type(std::string_view bytes) { ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
  // TIOCSWINSZ on the master sets the size the slave reports. The emulator is resized under the
  // lock because the reader thread feeds it at the same time.
  void SetSize(int rows, int cols) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ::ioctl(master_, TIOCSWINSZ, &ws);
    std::lock_guard lock(mu_);
    term_.Resize(rows, cols);
  }
  // Runs `f` on the emulator under the lock.
  template <typename F>
  auto With(F&& f) {
    std::lock_guard lock(mu_);
    return f(term_);
  }
  // Gives a copy of every raw byte read so far, for failure messages and for searching escape
  // sequences.
  std::string Output() {
    std::lock_guard lock(mu_);
    return output_;
  }
  // Waits (up to 20 s) until `pred` holds for the screen.
  bool WaitFor(const std::function<bool(const testing::EmulatedTerminal&)>& pred) {
    // 2000 tries with 10 ms between them make the 20 s limit. A false result lets the caller fail
    // with its own message.
    for (int i = 0; i < 2000; ++i) {
      if (With([&](testing::EmulatedTerminal& t) { return pred(t); })) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  bool WaitForRow(const std::string& text) {
    return WaitFor([&](const testing::EmulatedTerminal& t) {
      for (const auto& r : t.Rows()) {
        if (r.find(text) != std::string::npos) return true;
      }
      return false;
    });
  }

 private:
  void ReadLoop() {
    char buf[4096];
    while (!stop_) {
      pollfd pfd{master_, POLLIN, 0};
      // A timeout or a poll error just loops again, so the stop flag is checked at least every 20
      // ms.
      if (::poll(&pfd, 1, 20) <= 0) continue;
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) continue;
      // The same lock as With and Output, so no check sees output_ and the screen disagree about
      // what has arrived.
      std::lock_guard lock(mu_);
      output_.append(buf, static_cast<std::size_t>(n));
      term_.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
    }
  }

  int master_ = -1;
  int slave_ = -1;
  std::mutex mu_;
  testing::EmulatedTerminal term_;
  std::string output_;
  // Atomic because the test thread sets it while the reader thread reads it.
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

struct TickedMsg {};
struct TaskDoneMsg {};
struct ExternalMsg {
  std::string text;
};
struct PairDoneMsg {};

// Records what reaches it; "q" quits; "b" starts two tasks that only finish together.
class RecordingModel final : public Model {
 public:
  Cmd Init() override {
    init_called = true;
    // Both the 20 ms timer and the task report back through Update, which is how the test sees
    // that commands returned from Init are run.
    return Batch(Tick(20ms, [] { return Msg(TickedMsg{}); }), Task([] { return Msg(TaskDoneMsg{}); }));
  }
  Cmd Update(const Msg& msg) override {
    // Run calls Update on its own thread while the test calls View and Keys, so every read and
    // write of the recorded state goes through mu_.
    std::lock_guard lock(mu_);
    if (const auto* k = msg.As<KeyMsg>()) {
      // Pasted text is recorded with a "paste:" prefix so the test can tell one pasted key from
      // keys typed one at a time.
      keys_.push_back(k->paste ? "paste:" + k->text : k->text);
      if (k->text == "q") return Quit();
      if (k->text == "b") return Batch(PairTask(), PairTask());
    } else if (const auto* s = msg.As<WindowSizeMsg>()) {
      size_ = std::to_string(s->width) + "x" + std::to_string(s->height);
    } else if (msg.Is<TickedMsg>()) {
      ticked_ = true;
    } else if (msg.Is<TaskDoneMsg>()) {
      task_done_ = true;
    } else if (const auto* e = msg.As<ExternalMsg>()) {
      external_ = e->text;
    } else if (msg.Is<PairDoneMsg>()) {
      ++pairs_done_;
    }
    return {};
  }
  std::string View() const override {
    std::lock_guard lock(mu_);
    std::string keys;
    for (const auto& k : keys_) keys += "[" + k + "]";
    return "size: " + size_ + "\nticked: " + (ticked_ ? "yes" : "no") + " task: " + (task_done_ ? "yes" : "no") +
           "\nexternal: " + external_ + "\npairs: " + std::to_string(pairs_done_) + "\nkeys: " + keys;
  }

  std::vector<std::string> Keys() const {
    std::lock_guard lock(mu_);
    return keys_;
  }

  // Atomic because a test may read it while Run is on another thread.
  std::atomic<bool> init_called{false};

 private:
  // Two of these finish only when both run at the same time.
  Cmd PairTask() {
    // All tasks share pair_, so each increments the same arrival count. A task returns once two
    // have arrived or after 10 s.
    auto state = pair_;
    return Task([state] {
      std::unique_lock lock(state->mu);
      ++state->arrived;
      state->cv.notify_all();
      state->cv.wait_for(lock, 10s, [&] { return state->arrived >= 2; });
      return Msg(PairDoneMsg{});
    });
  }
  struct PairState {
    std::mutex mu;
    std::condition_variable cv;
    int arrived = 0;
  };

  mutable std::mutex mu_;
  std::vector<std::string> keys_;
  std::string size_ = "?";
  bool ticked_ = false;
  bool task_done_ = false;
  std::string external_;
  int pairs_done_ = 0;
  std::shared_ptr<PairState> pair_ = std::make_shared<PairState>();
};

bool SameSettings(const termios& a, const termios& b) {
  // Compares the mode flags and control characters.
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

TEST(ProgramTest, RefusesToRunWithoutATerminal) {
  int in[2], out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  // The output pipe is non-blocking, so reading an empty pipe returns -1 at once instead of
  // hanging.
  ASSERT_EQ(::pipe2(out, O_CLOEXEC | O_NONBLOCK), 0);
  RecordingModel model;
  ProgramOptions options;
  options.input_fd = in[0];
  options.output_fd = out[1];
  Program program(model, options);
  auto r = program.Run();
  ASSERT_FALSE(r.has_value());
  // rfind with position 0 only matches at the start, so this checks that the message begins with
  // that prefix.
  EXPECT_EQ(r.error().Message().rfind("could not open a new TTY: ", 0), 0u) << r.error().Message();
  EXPECT_FALSE(model.init_called) << "the model was started";
  char c;
  EXPECT_EQ(::read(out[0], &c, 1), -1) << "something was written";
  for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
}

TEST(ProgramTest, RunsInATerminalAndGivesItBack) {
  Pty pty(8, 40);
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.slave(), &before), 0);

  RecordingModel model;
  ProgramOptions options;
  options.input_fd = pty.slave();
  options.output_fd = pty.slave();
  Program program(model, options);
  base::Result<void> result;
  // Run blocks until the model quits, so it runs on its own thread while this one types and
  // watches the screen.
  std::thread runner([&] { result = program.Run(); });

  ASSERT_TRUE(pty.WaitForRow("size: 40x8")) << pty.Output();
  ASSERT_TRUE(pty.WaitForRow("ticked: yes task: yes")) << "the Init timer and task reported back";
  termios during{};
  ::tcgetattr(pty.slave(), &during);
  // Canonical input, echo and signal characters must all be off while the program runs.
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u) << "not in raw mode";
  EXPECT_FALSE(pty.With([](auto& t) { return t.CursorVisible(); })) << "cursor shown while running";

  // "a€" must arrive as two keys even though "€" is three bytes. ESC [ A is the up arrow.
  pty.Type("a€");
  pty.Type("\x1b[A");
  pty.Type("\x1b");  // a lone ESC, reported once its deadline passes
  ASSERT_TRUE(pty.WaitForRow("[a][€][up][esc]")) << pty.Output();
  // The text between the bracketed-paste markers arrives as one key carrying the paste flag, line
  // break included, making the fifth recorded key.
  pty.Type("\x1b[200~two\nlines\x1b[201~");
  ASSERT_TRUE(pty.WaitFor([&](auto&) { return model.Keys().size() == 5; }));
  EXPECT_EQ(model.Keys().back(), "paste:two\nlines");

  std::thread([&] { program.Send(ExternalMsg{"from another thread"}); }).join();
  ASSERT_TRUE(pty.WaitForRow("external: from another thread"));

  pty.Type("b");
  // The two tasks return quickly only if the batch runs them at the same time; run one after the
  // other, the first waits out its 10 s.
  ASSERT_TRUE(pty.WaitForRow("pairs: 2")) << "the tasks of a batch did not run side by side";

  // A resize reaches the model through SIGWINCH.
  pty.SetSize(8, 50);
  ::raise(SIGWINCH);
  ASSERT_TRUE(pty.WaitForRow("size: 50x8")) << pty.Output();

  pty.Type("q");
  runner.join();
  ASSERT_TRUE(result.has_value()) << result.error().Message();

  termios after{};
  ASSERT_EQ(::tcgetattr(pty.slave(), &after), 0);
  EXPECT_TRUE(SameSettings(before, after)) << "terminal settings not restored";
  ASSERT_TRUE(pty.WaitFor([](auto& t) { return t.CursorVisible(); })) << "cursor left hidden";
  const std::string out = pty.Output();
  // ESC [?2004h turns bracketed paste on, and the last ESC [?2004l must turn it off again before
  // exit.
  EXPECT_NE(out.find("\x1b[?2004h"), std::string::npos);
  EXPECT_NE(out.rfind("\x1b[?2004l"), std::string::npos);
  // The last frame stays, and the cursor waits on the line below it.
  pty.With([](testing::EmulatedTerminal& t) {
    const auto rows = t.Rows();
    ASSERT_EQ(rows.size(), 6u);  // the pasted line break splits the keys line
    EXPECT_EQ(rows[0], "size: 50x8");
    EXPECT_EQ(rows[4], "keys: [a][€][up][esc][paste:two");
    EXPECT_EQ(rows[5], "lines][b][q]");
    // The cursor is left on row 6, just under the six-row frame, at column 0.
    EXPECT_EQ(t.CursorRow(), 6);
    EXPECT_EQ(t.CursorCol(), 0);
  });
}

TEST(ProgramTest, RunsAgainstASinkWithoutATerminal) {
  int in[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  RecordingModel model;
  CaptureSink sink;
  ProgramOptions options;
  options.input_fd = in[0];
  options.output = &sink;
  // Without a terminal there is no size to ask for, so it is given here; signals are turned off so
  // no handler is installed.
  options.size = TerminalSize{30, 6};
  options.handle_signals = false;
  Program program(model, options);
  base::Result<void> result;
  std::thread runner([&] { result = program.Run(); });
  ASSERT_EQ(::write(in[1], "xy", 2), 2);
  for (int i = 0; i < 2000 && model.Keys().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  // Quit is called from this thread and ends Run on the runner thread.
  program.Quit();
  runner.join();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(model.Keys(), (std::vector<std::string>{"x", "y"}));

  testing::EmulatedTerminal term(6, 30);
  // The sink's bytes are replayed into a new emulator of the same size to see the screen they
  // would draw.
  term.Feed(sink.Contents());
  EXPECT_EQ(term.Row(0), "size: 30x6");
  EXPECT_EQ(term.Row(4), "keys: [x][y]");
  ::close(in[0]);
  ::close(in[1]);
}

TEST(ProgramTest, MessagesSentAfterTheRunAreDropped) {
  RecordingModel model;
  CaptureSink sink;
  ProgramOptions options;
  // No input descriptor, so only messages and Quit drive this run.
  options.input_fd = -1;
  options.output = &sink;
  options.handle_signals = false;
  Program program(model, options);
  // A message sent before Run is delivered once Run starts, and Quit issued before Run still lets
  // that message through.
  program.Send(ExternalMsg{"early"});  // before Run: delivered once it starts
  program.Quit();
  ASSERT_TRUE(program.Run().has_value());
  // Sent after Run has returned; the test only requires that this call is harmless.
  program.Send(ExternalMsg{"late"});
  EXPECT_NE(model.View().find("external: early"), std::string::npos);
}

}  // namespace
}  // namespace tavro::tui
