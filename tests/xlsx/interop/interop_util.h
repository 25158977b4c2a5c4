// What the interop tests share: running other programs and reading files.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/files.h"
#include "support/outside_tools.h"

namespace tavro::xlsx::interop {

inline std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = pclose(p);
  if (status) *status = rc;
  return out;
}

inline bool have_tool(const std::string& tool) { return test_support::have_program(tool); }

inline std::string quote(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

using test_support::read_file;

}  // namespace tavro::xlsx::interop
