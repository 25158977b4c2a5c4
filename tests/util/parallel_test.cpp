#include "core/util/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

namespace tavro::parallel {
namespace {

TEST(ParallelThreads, StaysBetweenOneAndTheBound) {
  const size_t machine = usable_cpus();
  EXPECT_GE(machine, 1u);
  EXPECT_LE(machine, std::max(1u, std::thread::hardware_concurrency()));
  EXPECT_EQ(threads(), machine);
  EXPECT_EQ(threads(0), 1u);  // a step with nothing to share runs on its caller
  EXPECT_EQ(threads(1), 1u);
  EXPECT_EQ(threads(3), std::min<size_t>(machine, 3));
}

#ifdef __linux__
// A thread allowed on one CPU (as under `taskset -c 4`) counts one, not the
// machine's CPUs: threads sharing one core only take turns on it.
TEST(ParallelThreads, CountsOnlyTheCpusTheThreadMayRunOn) {
  std::thread([] {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(usable_cpus(), static_cast<size_t>(CPU_COUNT(&all)));
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(usable_cpus(), 1u);
  }).join();
}
#endif

// Every index is handed out once, in blocks no larger than asked, whatever
// the bound on threads.
TEST(ParallelForBlocks, CoversEveryIndexOnce) {
  struct Case {
    size_t n, block, most;
  };
  const Case cases[] = {{0, 4, SIZE_MAX},    {1, 4, SIZE_MAX},    {4, 4, SIZE_MAX},
                        {5, 4, SIZE_MAX},    {1000, 1, SIZE_MAX}, {1000, 7, 2},
                        {1000, 0, SIZE_MAX}, {100000, 64, 1},     {100000, 333, SIZE_MAX}};
  for (const Case& c : cases) {
    SCOPED_TRACE("n " + std::to_string(c.n) + " block " + std::to_string(c.block) + " most " +
                 std::to_string(c.most));
    std::vector<std::atomic<int>> seen(c.n);
    std::atomic<bool> too_large{false};
    for_blocks(
        c.n, c.block,
        [&](size_t lo, size_t hi) {
          // One thread alone takes the whole range in one call.
          if (threads(c.most) > 1 && c.n > std::max<size_t>(c.block, 1) &&
              hi - lo > std::max<size_t>(c.block, 1)) {
            too_large = true;
          }
          for (size_t i = lo; i < hi; ++i) seen[i].fetch_add(1);
        },
        c.most);
    EXPECT_FALSE(too_large);
    for (size_t i = 0; i < c.n; ++i) ASSERT_EQ(seen[i].load(), 1) << "index " << i;
  }
}

// A step never runs on more threads than its bound allows.
TEST(ParallelForEach, KeepsToItsBound) {
  for (size_t most : {size_t{1}, size_t{2}, size_t{3}}) {
    std::atomic<size_t> inside{0}, widest{0};
    for_each(
        64,
        [&](size_t) {
          const size_t now = ++inside;
          for (size_t w = widest.load(); now > w && !widest.compare_exchange_weak(w, now);) {
          }
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          --inside;
        },
        most);
    EXPECT_LE(widest.load(), threads(most)) << "bound " << most;
  }
}

// Steps from several callers at once and steps inside a step's work all end:
// a caller works on its own step, so none waits for a free thread.
TEST(ParallelForEach, SharesThreadsBetweenCallersAndNestedSteps) {
  constexpr size_t kCallers = 6, kOuter = 16, kInner = 500;
  std::atomic<size_t> total{0};
  std::vector<std::thread> callers;
  for (size_t c = 0; c < kCallers; ++c) {
    callers.emplace_back([&] {
      for_each(kOuter, [&](size_t) {
        std::atomic<size_t> inner{0};
        for_blocks(kInner, 10, [&](size_t lo, size_t hi) { inner += hi - lo; });
        total += inner.load();
      });
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(total.load(), kCallers * kOuter * kInner);
}

// What the caller's own blocks throw reaches the caller once the kept threads
// are out of the step, and the threads serve the next step as before.
TEST(ParallelForEach, PassesOnWhatTheCallerThrows) {
  const auto caller = std::this_thread::get_id();
  // The kept threads hold their first block until the caller has one, so the
  // caller always gets a block however late the system schedules it.
  std::atomic<bool> caller_started{false};
  EXPECT_THROW(for_each(1000,
                        [&](size_t) {
                          if (std::this_thread::get_id() == caller) {
                            caller_started = true;
                            throw std::runtime_error("stop");
                          }
                          while (!caller_started) std::this_thread::yield();
                        }),
               std::runtime_error);
  std::atomic<size_t> after{0};
  for_each(1000, [&](size_t) { ++after; });
  EXPECT_EQ(after.load(), 1000u);
}

}  // namespace
}  // namespace tavro::parallel
