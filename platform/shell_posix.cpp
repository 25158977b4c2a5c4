// xdg-open, started directly (no shell) and reaped in the background, since
// it may only return once the opened program ends.
#include "platform/shell.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <string>
#include <thread>

extern char** environ;

namespace tavro::platform {

Status open_with_system_handler(std::string_view address) {
  std::string program = "xdg-open";
  std::string argument(address);
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (error != 0)
    return fail("Cannot open address: xdg-open cannot be started: " +
                std::string(std::strerror(error)));
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return {};
}

}  // namespace tavro::platform
