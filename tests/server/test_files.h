// Small helpers of the tests that start programs: temporary folders, whole
// files, and the output of a helper command.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/outside_tools.h"

namespace tavro::server_test {

// A new, empty folder "tavro-<tag>-XXXXXX" in the temporary folder.
inline std::filesystem::path make_temp_dir(const char* tag) {
#ifdef _WIN32
  // No mkdtemp: a random name, taken only when the folder is new.
  static std::random_device seed;
  static std::mt19937_64 random(seed());
  for (;;) {
    std::string name = std::string("tavro-") + tag + "-";
    for (int i = 0; i < 6; ++i) name += "abcdefghijklmnopqrstuvwxyz0123456789"[random() % 36];
    auto path = std::filesystem::temp_directory_path() / name;
    std::error_code ec;
    if (std::filesystem::create_directory(path, ec)) return path;
    if (ec) return path;
  }
#else
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string("tavro-") + tag + "-XXXXXX")).string();
  return std::filesystem::path(mkdtemp(pattern.data()));
#endif
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline std::string trim(std::string_view text) {
  auto first = text.find_first_not_of(" \r\n");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \r\n") - first + 1));
}

using test_support::have_program;

// Output of a shell command (test-made text only), trimmed.
inline std::string run_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
  }
  return trim(out);
}

}  // namespace tavro::server_test
