// What the interop tests share: running other programs and reading files.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "support/command.h"
#include "support/files.h"
#include "support/outside_tools.h"

namespace tavro::xlsx::interop {

inline std::string run(const std::string& command, int* status = nullptr) {
  return test_support::output_of(command, status);
}

inline bool have_tool(const std::string& tool) { return test_support::have_program(tool); }

using test_support::quote;

using test_support::read_file;

struct Dirs {
  std::filesystem::path interop;  // the node scripts and node_modules
  std::filesystem::path work;
};

// tests/interop of the source tree, and the work folder (made here): the
// build's own interop work folder unless the environment names one, with
// `sub` below it when given.
inline Dirs dirs(std::string_view sub = {}) {
  const char* src = std::getenv("TAVRO_TEST_SOURCE_DIR");
  const char* work = std::getenv("TAVRO_TEST_WORK_DIR");
  Dirs d;
  d.interop = std::filesystem::path(src ? src : ".") / "tests" / "interop";
  d.work = work ? std::filesystem::path(work) : std::filesystem::path(TAVRO_FALLBACK_WORK_DIR);
  if (!sub.empty()) d.work /= sub;
  std::filesystem::create_directories(d.work);
  return d;
}

}  // namespace tavro::xlsx::interop
