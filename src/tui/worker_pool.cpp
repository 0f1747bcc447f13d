/*
 * Runs jobs on detached threads that share one State through shared_ptr, so the state stays alive
 * while workers run after the pool is gone. Submit queues a job and wakes an idle worker if the
 * queue is no longer than the idle count; otherwise it starts a new thread. Each worker takes jobs
 * until the pool stops or it has waited kIdleLife with no work.
 */
#include "tui/worker_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "tui/signal_stack.hpp"

namespace tavro::tui {

namespace {
constexpr std::chrono::seconds kIdleLife{60};
}

struct WorkerPool::State {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
  std::size_t idle = 0;
  int threads = 0;
  bool stopping = false;
};

namespace {

void WorkerLoop(std::shared_ptr<WorkerPool::State> st);

}  // namespace

WorkerPool::WorkerPool() : state_(std::make_shared<State>()) {}

WorkerPool::~WorkerPool() { Stop(); }

void WorkerPool::Submit(std::function<void()> job) {
  bool spawn = false;
  {
    std::lock_guard lock(state_->mu);
    if (state_->stopping) return;
    state_->jobs.push_back(std::move(job));
    // Example: with 2 idle workers, a queue of 2 after the push wakes one, while a queue of 3
    // starts a thread. The count rises under the lock, before the thread exists.
    if (state_->jobs.size() <= state_->idle) {
      state_->cv.notify_one();
    } else {
      spawn = true;
      ++state_->threads;
    }
  }
  if (spawn) {
    std::thread([st = state_] { WorkerLoop(st); }).detach();
  }
}

void WorkerPool::Stop() {
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
    state_->jobs.clear();
  }
  state_->cv.notify_all();
}

int WorkerPool::Threads() const {
  std::lock_guard lock(state_->mu);
  return state_->threads;
}

namespace {

void WorkerLoop(std::shared_ptr<WorkerPool::State> st) {
  // A task that overflows its stack still lets the crash handler give the terminal back.
  const AltSignalStack signal_stack;
  std::unique_lock lock(st->mu);
  while (true) {
    if (st->stopping) break;
    if (st->jobs.empty()) {
      ++st->idle;
      const bool woke = st->cv.wait_for(lock, kIdleLife, [&] { return st->stopping || !st->jobs.empty(); });
      --st->idle;
      // A timeout with no job ends the thread, and so does a stop.
      if (!woke || st->stopping) break;
    }
    auto job = std::move(st->jobs.front());
    st->jobs.pop_front();
    // The job runs without the lock, so Submit and other workers are not blocked by it.
    lock.unlock();
    job();
    job = nullptr;  // what the job holds goes before the thread waits again
    lock.lock();
  }
  // This still runs under the lock taken in the loop.
  --st->threads;
}

}  // namespace

}  // namespace tavro::tui
