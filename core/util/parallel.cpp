#include "core/util/parallel.h"

#include "core/util/parallel_backend.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace tavro::parallel {

namespace {

// Read once: the pool's size is fixed when its threads start.
size_t hardware_threads() {
  static const size_t count = usable_cpus();
  return count;
}

struct Step {
  Step(size_t n, size_t block, size_t most_helpers, FunctionRef<void(size_t, size_t)> work)
      : n(n), block(block), most_helpers(most_helpers), work(work) {}
  const size_t n, block, most_helpers;
  const FunctionRef<void(size_t, size_t)> work;
  std::atomic<size_t> next{0};
  size_t helpers = 0;  // kept threads inside `work`; under the pool's lock

  bool open() const { return helpers < most_helpers && next.load(std::memory_order_relaxed) < n; }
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
    // The step stays listed until its helpers are out, whatever the caller's
    // own blocks threw; the error is the caller's once they are.
    std::exception_ptr thrown;
    try {
      step.help();
    } catch (...) {
      thrown = std::current_exception();
    }
    {
      std::unique_lock lock(mutex_);
      steps_.erase(std::find(steps_.begin(), steps_.end(), &step));
      done_.wait(lock, [&] { return step.helpers == 0; });
    }
    if (thrown) std::rethrow_exception(thrown);
  }

 private:
  void start_threads() {
    if (started_) return;
    started_ = true;
    try {
      for (size_t t = 1; t < hardware_threads(); ++t) std::thread([this] { serve(); }).detach();
    } catch (const std::exception&) {
      // Fewer threads only make the steps slower; their callers work too.
    }
  }

  Step* open_step() const {
    for (Step* s : steps_) {
      if (s->open()) return s;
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

size_t usable_cpus() {
  const size_t allowed = detail::affinity_cpus();
  return allowed > 0 ? allowed : std::max(1u, std::thread::hardware_concurrency());
}

size_t threads(size_t most) {
  return std::clamp<size_t>(hardware_threads(), 1, std::max<size_t>(most, 1));
}

void for_blocks(size_t n, size_t block, FunctionRef<void(size_t, size_t)> work, size_t most) {
  if (n == 0) return;
  block = std::max<size_t>(block, 1);
  const size_t count = threads(most);
  if (n <= block || count < 2) {
    work(0, n);
    return;
  }
  Step step(n, block, count - 1, work);
  Pool::get().run(step);
}

void for_each(size_t n, FunctionRef<void(size_t)> work, size_t most) {
  for_blocks(
      n, 1,
      [&](size_t lo, size_t hi) {
        for (size_t i = lo; i < hi; ++i) work(i);
      },
      most);
}

}  // namespace tavro::parallel
