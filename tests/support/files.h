// Files as tests read and write them: whole, in binary, and the folder of the
// interop scripts in the source tree.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

namespace tavro::test_support {

// The whole file, or an empty text when it cannot be read (the check that
// follows says what was missing).
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file, making the folders it is in first.
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// tests/interop of the source tree, from TAVRO_TEST_SOURCE_DIR (CTest sets it).
inline std::filesystem::path interop_dir() {
  const char* src = std::getenv("TAVRO_TEST_SOURCE_DIR");
  return std::filesystem::path(src ? src : ".") / "tests" / "interop";
}

// A folder name under the system's temporary folder that no other test
// process picks: tests of one suite run as separate processes started in the
// same millisecond, so neither a clock nor GoogleTest's seed tells them apart.
inline std::filesystem::path unique_temp_path(std::string_view prefix) {
  std::random_device entropy;
  const unsigned long long tag = (static_cast<unsigned long long>(entropy()) << 32) ^ entropy();
  return std::filesystem::temp_directory_path() / (std::string(prefix) + std::to_string(tag));
}

}  // namespace tavro::test_support
