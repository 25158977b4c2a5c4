#include "platform/name_locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace tavro {
namespace {

// Holders of one name take turns, readers of it share it, and holders of
// other names go on meanwhile; each count below is touched only under its
// name's lock, so a lost update (or the sanitizer) shows a lock that let two
// writers in.
TEST(NameLocks, OneNameExcludesOthersGoOn) {
  NameLocks locks;
  constexpr int kThreads = 8, kRounds = 400;
  int counts[2] = {0, 0};
  std::atomic<int> readers_inside{0}, most_readers{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string name = t % 2 ? "b.xlsx" : "a.xlsx";
      for (int r = 0; r < kRounds; ++r) {
        if (r % 4 == 3) {
          auto held = locks.shared("readers.ods");
          const int now = ++readers_inside;
          for (int m = most_readers.load();
               now > m && !most_readers.compare_exchange_weak(m, now);) {
          }
          std::this_thread::yield();
          --readers_inside;
          continue;
        }
        auto held = locks.exclusive(name);
        ++counts[t % 2];
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counts[0], kThreads / 2 * kRounds * 3 / 4);
  EXPECT_EQ(counts[1], kThreads / 2 * kRounds * 3 / 4);
  EXPECT_GE(most_readers.load(), 1);
}

// A moved hold is released once, by its last owner.
TEST(NameLocks, MovedHoldReleasesOnce) {
  NameLocks locks;
  NameLocks::Held outer;
  {
    auto held = locks.exclusive("doc.docx");
    outer = std::move(held);
  }
  std::atomic<bool> taken{false};
  std::thread other([&] {
    auto again = locks.exclusive("doc.docx");
    taken = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(taken.load());
  outer = NameLocks::Held();
  other.join();
  EXPECT_TRUE(taken.load());
}

}  // namespace
}  // namespace tavro
