// Links made by tests. On POSIX a symbolic link. On Windows a symbolic link
// where the user may make one, else a junction for a folder. Wine makes
// neither (its CreateSymbolicLinkW answers success and makes nothing): a
// test that needs a link says so and skips there. The error says why no link
// could be made.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#endif

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace tavro::test_support {

#ifdef _WIN32
namespace links_detail {

inline bool exists_itself(const std::filesystem::path& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A junction: the folder `link`, made empty, with a mount-point reparse
// point naming `target`.
inline bool make_junction(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::error_code ec;
  if (!std::filesystem::create_directory(link, ec)) return false;
  HANDLE handle = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  bool made = false;
  if (handle != INVALID_HANDLE_VALUE) {
    const std::wstring print = std::filesystem::absolute(target, ec).wstring();
    const std::wstring substitute = L"\\??\\" + print;
    // The header, the mount-point offsets, then both names with their NULs.
    const size_t names = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
    std::vector<unsigned char> buffer(8 + 8 + names);
    auto put16 = [&](size_t at, size_t value) {
      const unsigned short v = static_cast<unsigned short>(value);
      std::memcpy(buffer.data() + at, &v, 2);
    };
    const unsigned long tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(buffer.data(), &tag, 4);
    put16(4, 8 + names);
    put16(8, 0);
    put16(10, substitute.size() * sizeof(wchar_t));
    put16(12, (substitute.size() + 1) * sizeof(wchar_t));
    put16(14, print.size() * sizeof(wchar_t));
    std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
    std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
                (print.size() + 1) * sizeof(wchar_t));
    DWORD returned = 0;
    made = DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(),
                           static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
    CloseHandle(handle);
  }
  if (!made) std::filesystem::remove(link, ec);
  return made;
}

}  // namespace links_detail
#endif

inline std::error_code make_link(const std::filesystem::path& target,
                                 const std::filesystem::path& link) {
#ifdef _WIN32
  std::error_code ec;
  const bool folder = std::filesystem::is_directory(target, ec);
  const DWORD flags =
      (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) && links_detail::exists_itself(link))
    return {};
  if (folder && links_detail::make_junction(target, link)) return {};
  return std::make_error_code(std::errc::operation_not_supported);
#else
  std::error_code ec;
  std::filesystem::create_symlink(target, link, ec);
  return ec;
#endif
}

// Whether the entry itself is a link (on Windows any reparse point).
inline bool is_link(const std::filesystem::path& path) {
#ifdef _WIN32
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
  std::error_code ec;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
#endif
}

}  // namespace tavro::test_support
