// UTF-8 text to file-system paths and back. Every path the system is given
// (JSON, the command line, tool arguments) is UTF-8; building a path from a
// narrow string would read it in the ANSI code page on Windows, so paths are
// made and spelled through these two, which go through UTF-16 there and
// leave the bytes alone elsewhere. Neither throws: damaged text becomes
// U+FFFD.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/util/unicode.h"

namespace tavro {

namespace path_text_detail {

// Templates, so that only the branch of this system's path type is compiled.
template <class Native>
std::filesystem::path from_utf8(std::string_view utf8) {
  if constexpr (std::is_same_v<Native, std::wstring>) {
    const std::u16string units = to_utf16(utf8);
    return std::filesystem::path(Native(units.begin(), units.end()));
  } else {
    return std::filesystem::path(Native(utf8));
  }
}

template <class Native>
std::string to_utf8(const Native& native) {
  if constexpr (std::is_same_v<Native, std::wstring>) {
    return from_utf16_lossy(std::u16string(native.begin(), native.end()));
  } else {
    return std::string(native);
  }
}

}  // namespace path_text_detail

inline std::filesystem::path path_from_utf8(std::string_view utf8) {
  return path_text_detail::from_utf8<std::filesystem::path::string_type>(utf8);
}

// The path's own bytes where paths are bytes; valid UTF-8 from UTF-16.
inline std::string utf8_from_path(const std::filesystem::path& path) {
  return path_text_detail::to_utf8(path.native());
}

// The same with "/" between the components, on every system.
inline std::string generic_utf8_from_path(const std::filesystem::path& path) {
  return utf8_from_path(
      std::filesystem::path(path.generic_string<std::filesystem::path::value_type>()));
}

}  // namespace tavro
