/*
 * Runs a model on one thread: commands, timers, decoded keys and other threads all feed messages
 * to Update, and View is rendered at most once per frame interval. Other threads reach the loop
 * only through the shared inbox, which is guarded by a mutex and signalled by a byte written to a
 * non-blocking pipe that ppoll watches along with the input descriptor. Each turn drains the
 * inbox, handles a bounded batch of messages, draws if a frame is due, sleeps until the next
 * event, then flushes waiting keys and fires due timers. On quit the inbox is closed, the workers
 * are stopped, a last frame is drawn and the terminal is restored.
 */
#include "tui/program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <mutex>
#include <optional>
#include <queue>
#include <vector>

#include "tui/keys.hpp"
#include "tui/renderer.hpp"
#include "tui/style/color.hpp"
#include "tui/worker_pool.hpp"

namespace tavro::tui {

namespace {

using Clock = std::chrono::steady_clock;

// Messages handled before the loop looks at input and timers again, so that a model
// that keeps emitting messages cannot starve the keyboard.
constexpr int kMessagesPerTurn = 256;
// Posted with each message; its only job is to end ppoll's wait, since DrainInbox reads the
// messages themselves.
constexpr char kWakeMessage = 'M';

}  // namespace

// What worker threads and other senders share with the loop; it outlives the Program
// while tasks still hold it.
struct Program::Shared {
  // Guards inbox and closed, which worker threads and the loop both touch.
  std::mutex mu;
  std::deque<Msg> inbox;
  // Once set, Post drops every message; Close sets it and nothing clears it.
  bool closed = false;
  // Both stay -1 when pipe2 fails, and Run then returns an error before Init.
  int wake_read = -1;
  int wake_write = -1;

  Shared() {
    int fds[2];
    // Non-blocking, so a poster never stalls on a full pipe and ReadWake's read loop ends at
    // EAGAIN; CLOEXEC keeps the ends out of exec'd children.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      wake_read = fds[0];
      wake_write = fds[1];
    }
  }
  ~Shared() {
    if (wake_read >= 0) ::close(wake_read);
    if (wake_write >= 0) ::close(wake_write);
  }

  // Empty messages are dropped; the lock is released before Wake, so the pipe write happens
  // outside it.
  void Post(Msg msg) {
    if (!msg) return;
    {
      std::lock_guard lock(mu);
      if (closed) return;
      inbox.push_back(std::move(msg));
    }
    Wake(kWakeMessage);
  }
  void Wake(char what) const {
    // A failed write is ignored: a full pipe already holds unread bytes, so ppoll wakes anyway.
    if (wake_write >= 0) (void)!::write(wake_write, &what, 1);
  }
  // Clearing destroys queued messages now; tasks still running after this post into nothing.
  void Close() {
    std::lock_guard lock(mu);
    closed = true;
    inbox.clear();
  }
};

// One run of the event loop.
struct Program::Loop {
  // seq breaks ties, so timers with the same due time fire in the order they were set; with
  // std::greater the queue's top is the earliest.
  struct Timer {
    Clock::time_point due;
    std::uint64_t seq;
    Cmd::Fn fn;
    bool operator>(const Timer& o) const { return due != o.due ? due > o.due : seq > o.seq; }
  };

  Model& model;
  const ProgramOptions& options;
  std::shared_ptr<Shared> shared;
  // terminal and fd_sink stay empty in headless mode, when options.output is given.
  std::optional<Terminal> terminal;
  std::optional<FdSink> fd_sink;
  std::optional<Renderer> renderer;
  KeyDecoder decoder;
  WorkerPool pool;
  std::priority_queue<Timer, std::vector<Timer>, std::greater<>> timers;
  std::uint64_t timer_seq = 0;
  // Loop-thread queue that needs no lock; everything reaches Handle through it.
  std::deque<Msg> local;
  TerminalSize size;
  bool quitting = false;
  bool dirty = true;
  bool input_open = true;
  Clock::duration frame_interval;
  Clock::time_point last_frame{};

  Loop(Model& m, const ProgramOptions& o, std::shared_ptr<Shared> s)
      : model(m), options(o), shared(std::move(s)) {
    // Clamped to 1..240 fps; max_fps 60 gives 1 s / 60, about 16.7 ms, and max_fps 0 gives one
    // frame per second.
    const int fps = std::clamp(options.max_fps, 1, 240);
    frame_interval = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / fps;
    input_open = options.input_fd >= 0;
  }

  // A task with a ready message is queued here with no thread; otherwise fn runs on the pool and
  // its result comes back through the shared inbox. A timer's fn runs later on the loop thread.
  // Quit is queued as a QuitMsg, so messages ahead of it are still handled.
  void Execute(const Cmd& cmd) {
    switch (cmd.kind()) {
      case Cmd::Kind::kNone:
        return;
      case Cmd::Kind::kTask:
        if (const Msg* m = cmd.emitted()) {
          if (*m) local.push_back(*m);
        } else {
          pool.Submit([shared = shared, fn = cmd.fn()] { shared->Post(fn()); });
        }
        return;
      case Cmd::Kind::kTimer:
        timers.push(Timer{Clock::now() + cmd.delay(), timer_seq++, cmd.fn()});
        return;
      case Cmd::Kind::kBatch:
        for (const auto& c : cmd.children()) Execute(c);
        return;
      case Cmd::Kind::kQuit:
        local.push_back(QuitMsg{});
        return;
    }
  }

  // QuitMsg and PrintAboveMsg never reach the model; a print is drawn at once so the frame
  // reappears below the new lines. A WindowSizeMsg resizes the renderer first and then goes to the
  // model as well.
  void Handle(const Msg& msg) {
    if (msg.Is<QuitMsg>()) {
      quitting = true;
      return;
    }
    if (const auto* print = msg.As<PrintAboveMsg>()) {
      renderer->PrintAbove(print->text);
      Draw();
      return;
    }
    if (const auto* ws = msg.As<WindowSizeMsg>()) {
      size = TerminalSize{ws->width, ws->height};
      renderer->Resize(ws->width, ws->height);
    }
    Execute(model.Update(msg));
    dirty = true;
  }

  // Moves everything under one lock, behind messages already in local, keeping their order.
  void DrainInbox() {
    std::lock_guard lock(shared->mu);
    while (!shared->inbox.empty()) {
      local.push_back(std::move(shared->inbox.front()));
      shared->inbox.pop_front();
    }
  }

  void ProcessMessages() {
    // At most kMessagesPerTurn per turn, and it stops right after a quit, leaving the rest
    // unhandled.
    for (int n = 0; n < kMessagesPerTurn && !local.empty() && !quitting; ++n) {
      Msg msg = std::move(local.front());
      local.pop_front();
      Handle(msg);
    }
  }

  void Draw() {
    renderer->Render(model.View());
    if (terminal) terminal->SetCursorOnBlankLine(renderer->CursorOnBlankLine());
    last_frame = Clock::now();
    dirty = false;
  }

  // Reads until the pipe is empty. A resize byte queues a WindowSizeMsg only when the size really
  // changed; a continue byte resets the renderer and marks the frame dirty.
  void ReadWake() {
    char buf[256];
    while (true) {
      const ssize_t n = ::read(shared->wake_read, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == kWakeResize && terminal) {
          if (auto s = terminal->Size(); s && (s->width != size.width || s->height != size.height)) {
            local.push_back(WindowSizeMsg{s->width, s->height});
          }
        } else if (buf[i] == kWakeContinued) {
          renderer->Reset();
          dirty = true;
        }
      }
    }
  }

  // One read of up to 4096 bytes per wake; the decoder keeps any partial sequence for the next
  // read. End of file or a hard error stops polling the input.
  void ReadInput() {
    char buf[4096];
    const ssize_t n = ::read(options.input_fd, buf, sizeof buf);
    if (n > 0) {
      std::vector<KeyMsg> keys;
      decoder.Feed(std::string_view(buf, static_cast<std::size_t>(n)), Clock::now(), keys);
      for (auto& k : keys) local.push_back(std::move(k));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      input_open = false;  // end of input or a terminal that went away: no more keys
    }
  }

  void FireTimers() {
    const auto now = Clock::now();
    while (!timers.empty() && timers.top().due <= now) {
      // Copied out before pop, since top gives only a const reference.
      Timer t = timers.top();
      timers.pop();
      if (Msg m = t.fn()) local.push_back(std::move(m));
    }
  }

  // Called every turn; the decoder itself compares against its deadline, so early calls report
  // nothing.
  void FlushKeys() {
    std::vector<KeyMsg> keys;
    decoder.Flush(Clock::now(), keys);
    for (auto& k : keys) local.push_back(std::move(k));
  }

  // How long poll may sleep: until the next timer, key deadline or frame, or forever.
  std::optional<Clock::time_point> NextWake() const {
    // Earliest of the wake reasons: messages left over from a capped turn mean now, and a dirty
    // frame means when the frame limit next allows a draw. With none, ppoll blocks until a byte
    // arrives.
    std::optional<Clock::time_point> t;
    auto consider = [&](Clock::time_point c) {
      if (!t || c < *t) t = c;
    };
    if (!local.empty()) consider(Clock::now());
    if (!timers.empty()) consider(timers.top().due);
    if (auto d = decoder.Deadline()) consider(*d);
    if (dirty) consider(last_frame + frame_interval);
    return t;
  }

  void Wait() {
    pollfd fds[2];
    nfds_t count = 0;
    fds[count++] = pollfd{shared->wake_read, POLLIN, 0};
    const bool poll_input = input_open;
    if (poll_input) fds[count++] = pollfd{options.input_fd, POLLIN, 0};
    timespec ts{};
    timespec* timeout = nullptr;
    if (auto next = NextWake()) {
      // A deadline already past becomes a zero timeout, e.g. 1.5e9 ns left splits into 1 s and
      // 500000000 ns.
      const auto left = std::max(Clock::duration::zero(), *next - Clock::now());
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      ts.tv_sec = static_cast<time_t>(ns / 1000000000);
      ts.tv_nsec = static_cast<long>(ns % 1000000000);
      timeout = &ts;
    }
    const int r = ::ppoll(fds, count, timeout, nullptr);
    if (r <= 0) return;  // timeout, or a signal (its byte is in the pipe)
    if (fds[0].revents & POLLIN) ReadWake();
    // POLLHUP and POLLERR also trigger a read, whose 0 or error closes input; without it ppoll
    // would keep returning at once.
    if (poll_input && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) ReadInput();
  }

  // With no output sink it opens the real terminal, falling back to 80x24 when the size is unknown
  // or not positive, and hands Start the pipe's write end; headless runs use options.size and
  // options.output.
  base::Result<void> Run() {
    if (options.output == nullptr) {
      auto t = Terminal::Open(options.input_fd, options.output_fd);
      if (!t) return base::Fail(t.error());
      terminal.emplace(std::move(*t));
      size = terminal->Size().value_or(TerminalSize{80, 24});
      if (size.width <= 0 || size.height <= 0) size = TerminalSize{80, 24};
      SetDefaultColorEnv(DetectColorEnv(options.output_fd));
      fd_sink.emplace(options.output_fd);
      renderer.emplace(*fd_sink, size.width, size.height);
      if (auto r = terminal->Start(options.handle_signals, shared->wake_write); !r) return r;
    } else {
      size = options.size;
      renderer.emplace(*options.output, size.width, size.height);
    }
    if (shared->wake_read < 0) return base::Failf("could not create the event loop's wake-up pipe");

    // The first frame is drawn before any message is handled, showing the model's state as Init
    // left it.
    Execute(model.Init());
    local.push_back(WindowSizeMsg{size.width, size.height});
    Draw();

    while (!quitting) {
      DrainInbox();
      ProcessMessages();
      if (quitting) break;
      if (dirty && Clock::now() - last_frame >= frame_interval) Draw();
      Wait();
      FlushKeys();
      FireTimers();
    }

    // Closing first makes tasks that finish during Stop post nothing; the last Draw shows the
    // final state before Finish and Restore.
    shared->Close();
    pool.Stop();
    Draw();
    renderer->Finish();
    if (terminal) terminal->Restore();
    return {};
  }
};

// Shared is made here so Printer and Sender can be handed out before Run.
Program::Program(Model& model, ProgramOptions options)
    : model_(model), options_(options), shared_(std::make_shared<Shared>()) {}

// Senders may outlive the Program; after Close their messages are dropped while their captured
// pointer keeps Shared alive.
Program::~Program() { shared_->Close(); }

void Program::Send(Msg msg) { shared_->Post(std::move(msg)); }

LinePrinter Program::Printer() const {
  return [shared = shared_](std::string text) { shared->Post(PrintAboveMsg{std::move(text)}); };
}

MsgSender Program::Sender() const {
  return [shared = shared_](Msg msg) { shared->Post(std::move(msg)); };
}

base::Result<void> Program::Run() {
  Loop loop(model_, options_, shared_);
  return loop.Run();
}

}  // namespace tavro::tui
