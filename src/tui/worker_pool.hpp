#pragma once

// A cached pool of worker threads for command tasks. A task takes an idle worker or a
// new thread; a worker that stays idle for a minute ends. Tasks may hold their thread
// for as long as they like (event streams run for twenty minutes), so the pool has no
// upper bound. Workers are detached: Stop lets idle ones end at once and busy ones end
// after their task; nobody waits for them.

#include <chrono>
#include <functional>
#include <memory>

namespace tavro::tui {

class WorkerPool {
 public:
  WorkerPool();
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Submit(std::function<void()> job);
  // No more jobs are started; queued ones are dropped.
  void Stop();

  // Threads alive now (for tests).
  int Threads() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tavro::tui
