#include "platform/platform.h"

#include <windows.h>

#include <string>
#include <system_error>

namespace tavro::platform {

namespace {
std::string utf8_of(const std::filesystem::path& path) {
  auto text = path.u8string();
  return std::string(text.begin(), text.end());
}
}  // namespace

std::optional<std::string> env(std::string_view name) {
  std::wstring wide = std::filesystem::path(std::u8string(name.begin(), name.end())).wstring();
  DWORD size = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  size = GetEnvironmentVariableW(wide.c_str(), value.data(), size);
  value.resize(size);
  return utf8_of(std::filesystem::path(value));
}

// LOCALAPPDATA and APPDATA already name the Windows folders.
std::optional<std::filesystem::path> user_data_home() { return std::nullopt; }

std::optional<std::filesystem::path> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> canonical_path_text(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  std::string text = utf8_of(canonical);
  if (text.starts_with("\\\\?\\")) text.erase(0, 4);
  return text;
}

bool listener_may_reuse_address() { return false; }

// Large pages need a privilege that a desktop user does not hold.
void advise_large_buffer(void*, size_t) {}

}  // namespace tavro::platform
