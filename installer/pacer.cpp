#include "installer/installer.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tavro::installer {

using Clock = std::chrono::steady_clock;

struct ProgressPacer::State {
  Send send;
  Clock::duration interval;
  std::mutex mutex;
  std::condition_variable wake;
  std::optional<std::string> waiting;  // the newest progress payload not yet sent
  Clock::time_point last_sent{};
  bool stopping = false;
  std::thread thread;

  // Called with the mutex held, so that sends keep their order.
  void send_waiting() {
    if (!waiting) return;
    send(std::string(kProgressEvent), *waiting);
    waiting.reset();
    last_sent = Clock::now();
  }

  void run() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      if (!waiting) {
        wake.wait(lock);
        continue;
      }
      const auto due = last_sent + interval;
      if (Clock::now() < due) {
        wake.wait_until(lock, due);
        continue;
      }
      send_waiting();
    }
    send_waiting();
  }
};

ProgressPacer::ProgressPacer(Send send, std::chrono::milliseconds interval)
    : state_(std::make_unique<State>()) {
  state_->send = std::move(send);
  state_->interval = interval;
  state_->thread = std::thread([state = state_.get()] { state->run(); });
}

ProgressPacer::~ProgressPacer() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  state_->thread.join();
}

void ProgressPacer::offer(std::string_view event, std::string_view payload) {
  std::lock_guard lock(state_->mutex);
  if (event != kProgressEvent) {
    state_->send_waiting();
    state_->send(std::string(event), std::string(payload));
    return;
  }
  state_->waiting = std::string(payload);
  if (Clock::now() >= state_->last_sent + state_->interval) {
    state_->send_waiting();
  } else {
    state_->wake.notify_all();
  }
}

void ProgressPacer::flush() {
  std::lock_guard lock(state_->mutex);
  state_->send_waiting();
}

}  // namespace tavro::installer
