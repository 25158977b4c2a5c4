// Path and clock helpers shared by the files of the workspace module.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/util/unicode.h"

namespace tavro::workspace::detail {

// UTF-8 text of a path; invalid sequences become U+FFFD.
inline std::string path_text(const std::filesystem::path& path) {
  auto text = path.u8string();
  return utf8_lossy(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

// The UTF-8 bytes of a path component as they stand.
inline std::string path_bytes(const std::filesystem::path& path) {
  auto text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

inline std::filesystem::path path_of(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Whole seconds since 1970; 0 before.
inline uint64_t epoch_secs_of(std::chrono::system_clock::time_point time) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
  return secs > 0 ? static_cast<uint64_t>(secs) : 0;
}

inline uint64_t file_epoch_secs(std::filesystem::file_time_type time) {
  return epoch_secs_of(std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::file_clock::to_sys(time)));
}

}  // namespace tavro::workspace::detail
