// Progress reaches the window at a steady rate, always ending on the last
// state, and never out of order with the other events.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "installer/installer.h"

namespace tavro::installer {
namespace {

using namespace std::chrono_literals;

struct Sent {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
  ProgressPacer::Send sink() {
    return [this](const std::string& event, const std::string& payload) {
      std::lock_guard lock(mutex);
      events.emplace_back(event, payload);
    };
  }
  std::vector<std::pair<std::string, std::string>> taken() {
    std::lock_guard lock(mutex);
    return events;
  }
};

TEST(ProgressPacer, AFloodOfEventsIsThinnedAndEndsOnTheLastOne) {
  Sent sent;
  const auto start = std::chrono::steady_clock::now();
  {
    ProgressPacer pacer(sent.sink(), 20ms);
    for (int i = 1; i <= 20000; ++i) {
      pacer.offer(kProgressEvent, std::to_string(i));
      if (i % 2000 == 0) std::this_thread::sleep_for(5ms);
    }
    pacer.offer("install-done", "x");
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  auto events = sent.taken();
  ASSERT_GE(events.size(), 3u);
  EXPECT_LE(events.size(), static_cast<size_t>(elapsed / 20ms) + 3);
  // In order, the newest progress right before the other event.
  int last = 0;
  for (size_t i = 0; i + 1 < events.size(); ++i) {
    ASSERT_EQ(events[i].first, kProgressEvent);
    EXPECT_GT(std::stoi(events[i].second), last);
    last = std::stoi(events[i].second);
  }
  EXPECT_EQ(events[events.size() - 2].second, "20000");
  EXPECT_EQ(events.back(), (std::pair<std::string, std::string>{"install-done", "x"}));
}

TEST(ProgressPacer, ALoneEventGoesAtOnceAndAWaitingOneFollowsWithoutFlush) {
  Sent sent;
  ProgressPacer pacer(sent.sink(), 50ms);
  pacer.offer(kProgressEvent, "1");
  EXPECT_EQ(sent.taken().size(), 1u);
  pacer.offer(kProgressEvent, "2");
  pacer.offer(kProgressEvent, "3");
  EXPECT_EQ(sent.taken().size(), 1u);
  // The waiting one goes once the interval has passed, with nothing more sent.
  for (int i = 0; i < 200 && sent.taken().size() < 2; ++i) std::this_thread::sleep_for(5ms);
  auto events = sent.taken();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].second, "3");
  pacer.offer(kProgressEvent, "4");
  pacer.flush();
  EXPECT_EQ(sent.taken().back().second, "4");
}

}  // namespace
}  // namespace tavro::installer
