// What a shell command writes to its standard output, for tests that drive
// an outside program (curl, setpriv) and judge what it printed.
#pragma once

#include <cstdio>
#include <string>

namespace tavro::test_support {

// The command's standard output, whole; "" when it cannot be started.
inline std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

}  // namespace tavro::test_support
