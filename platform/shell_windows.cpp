// The shell's "open" verb on the address.
#include "platform/shell.h"

#include <windows.h>
#include <shellapi.h>

#include <filesystem>
#include <string>

namespace tavro::platform {

Status open_with_system_handler(std::string_view address) {
  const std::wstring wide =
      std::filesystem::path(std::u8string(address.begin(), address.end())).wstring();
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32)
    return fail("Cannot open address: the shell answered " + std::to_string(result));
  return {};
}

}  // namespace tavro::platform
