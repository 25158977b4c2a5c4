#include "core/server/step_profile.h"

#include <cstdio>

#include "platform/platform.h"

namespace tavro::server {

namespace {
thread_local StepProfile* current = nullptr;
}  // namespace

bool step_profile_on() {
  static const bool on = platform::env("TAVRO_STEP_PROFILE") == "1";
  return on;
}

void StepProfile::mark(std::string_view name) {
  const auto now = Clock::now();
  steps_.emplace_back(std::string(name),
                      std::chrono::duration<double, std::milli>(now - last_).count());
  last_ = now;
}

void StepProfile::append(const StepProfile& other) {
  steps_.insert(steps_.end(), other.steps_.begin(), other.steps_.end());
}

void StepProfile::print(std::string_view method, std::string_view target) const {
  std::string line = "Tavro step profile: ";
  line += method;
  line += ' ';
  line += target;
  line += ':';
  double total = 0;
  char ms[32];
  for (const auto& [name, took] : steps_) {
    std::snprintf(ms, sizeof ms, " %.1f ms", took);
    line += ' ';
    line += name;
    line += ms;
    line += ',';
    total += took;
  }
  std::snprintf(ms, sizeof ms, " total %.1f ms\n", total);
  line += ms;
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

StepProfile* current_step_profile() { return current; }

StepProfileScope::StepProfileScope(StepProfile* profile) : previous_(current) { current = profile; }

StepProfileScope::~StepProfileScope() { current = previous_; }

}  // namespace tavro::server
