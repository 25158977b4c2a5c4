// The step profile of the service: with TAVRO_STEP_PROFILE=1 in its
// environment, each request writes one line to standard error with the
// milliseconds of every step of its handling (body read, parse, reader,
// save, each member of the reply, send), so that a slow road shows where its
// time goes. Off, a step costs one test of a flag.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavro::server {

// Whether TAVRO_STEP_PROFILE=1 was set when the service started.
bool step_profile_on();

// The steps of one request, timed one after the other from `start`.
class StepProfile {
 public:
  using Clock = std::chrono::steady_clock;
  // Ends the step that began at the last mark (or the start) as `name`.
  void mark(std::string_view name);
  // Adds the steps of another profile (a worker's part of the request).
  void append(const StepProfile& other);
  void restart() { last_ = Clock::now(); }
  // "method target: name ms, name ms, ..." on standard error.
  void print(std::string_view method, std::string_view target) const;
  void clear() { steps_.clear(); }

 private:
  Clock::time_point last_ = Clock::now();
  std::vector<std::pair<std::string, double>> steps_;
};

// The profile of the request this thread handles, or null when profiling is
// off or no request is being profiled here.
StepProfile* current_step_profile();
// While one lives, current_step_profile() gives `profile` on this thread.
class StepProfileScope {
 public:
  explicit StepProfileScope(StepProfile* profile);
  ~StepProfileScope();
  StepProfileScope(const StepProfileScope&) = delete;
  StepProfileScope& operator=(const StepProfileScope&) = delete;

 private:
  StepProfile* previous_;
};

// Marks the end of a step of the request this thread handles, when profiled.
inline void mark_step(std::string_view name) {
  if (StepProfile* profile = current_step_profile()) profile->mark(name);
}

}  // namespace tavro::server
