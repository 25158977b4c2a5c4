#include "core/calc/workers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tavro::calc::detail {

namespace {

struct Step {
  Step(size_t n, size_t block, FunctionRef<void(size_t, size_t)> work)
      : n(n), block(block), work(work) {}
  const size_t n, block;
  const FunctionRef<void(size_t, size_t)> work;
  std::atomic<size_t> next{0};
  uint32_t helpers = 0;  // kept threads inside `work`; under the pool's lock

  bool has_blocks() const { return next.load(std::memory_order_relaxed) < n; }
  void help() {
    for (size_t lo = next.fetch_add(block); lo < n; lo = next.fetch_add(block)) {
      work(lo, std::min(n, lo + block));
    }
  }
};

class Pool {
 public:
  // Never destroyed: its threads wait for work until the process ends.
  static Pool& get() {
    static Pool* pool = new Pool();
    return *pool;
  }

  void run(Step& step) {
    {
      std::lock_guard lock(mutex_);
      start_threads();
      steps_.push_back(&step);
    }
    wake_.notify_all();
    step.help();
    std::unique_lock lock(mutex_);
    steps_.erase(std::find(steps_.begin(), steps_.end(), &step));
    done_.wait(lock, [&] { return step.helpers == 0; });
  }

 private:
  void start_threads() {
    if (started_) return;
    started_ = true;
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 1; t < threads; ++t) std::thread([this] { serve(); }).detach();
  }

  Step* open_step() const {
    for (Step* s : steps_) {
      if (s->has_blocks()) return s;
    }
    return nullptr;
  }

  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      Step* step = nullptr;
      wake_.wait(lock, [&] { return (step = open_step()) != nullptr; });
      // Counted while the step is listed, so its caller waits for this thread.
      ++step->helpers;
      lock.unlock();
      step->help();
      lock.lock();
      if (--step->helpers == 0) done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::vector<Step*> steps_;
  bool started_ = false;
};

}  // namespace

void run_blocks(size_t n, size_t block, FunctionRef<void(size_t, size_t)> work) {
  if (n == 0) return;
  block = std::max<size_t>(block, 1);
  if (n <= block || std::thread::hardware_concurrency() < 2) {
    work(0, n);
    return;
  }
  Step step(n, block, work);
  Pool::get().run(step);
}

}  // namespace tavro::calc::detail
