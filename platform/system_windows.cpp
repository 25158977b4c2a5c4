// The installer's system calls on Windows: the registry API, process
// creation, the free-space query and the known folders.
#include "platform/system.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cwchar>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace tavro::platform {

namespace fs = std::filesystem;

namespace {

std::wstring wide(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end())).wstring();
}

std::string utf8_of(const std::wstring& text) {
  auto u8 = fs::path(text).u8string();
  return std::string(u8.begin(), u8.end());
}

// "<description> (0xHHHHHHHH)" for a Win32 error, as an HRESULT.
std::string error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message = buffer ? utf8_of(buffer) : "Unknown error";
  if (buffer) LocalFree(buffer);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  char code_text[16];
  std::snprintf(code_text, sizeof code_text, "0x%08X",
                static_cast<unsigned>(HRESULT_FROM_WIN32(code)));
  return message + " (" + code_text + ")";
}

std::string os_error_text(DWORD code) {
  std::string text = error_text(code);
  return text.substr(0, text.rfind(" (")) + " (os error " + std::to_string(code) + ")";
}

HKEY root_key(RegistryRoot root) {
  switch (root) {
    case RegistryRoot::kLocalMachine: return HKEY_LOCAL_MACHINE;
    case RegistryRoot::kCurrentUser: return HKEY_CURRENT_USER;
    case RegistryRoot::kClassesRoot: return HKEY_CLASSES_ROOT;
  }
  return HKEY_CURRENT_USER;
}

struct KeyCloser {
  HKEY key = nullptr;
  ~KeyCloser() {
    if (key) RegCloseKey(key);
  }
};

// The process's own environment block with `added` in place of variables of
// the same names (names compare without letter case, as Windows does).
std::wstring environment_with(const std::vector<std::pair<std::string, std::string>>& added) {
  std::vector<std::wstring> names;
  for (const auto& [name, value] : added) names.push_back(wide(name) + L"=");
  std::wstring block;
  if (wchar_t* own = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = own; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      const std::wstring_view text(entry);
      const bool replaced =
          std::any_of(names.begin(), names.end(), [&](const std::wstring& prefix) {
            return text.size() >= prefix.size() &&
                   CompareStringOrdinal(text.data(), static_cast<int>(prefix.size()), prefix.data(),
                                        static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
          });
      if (!replaced) block.append(text).push_back(L'\0');
    }
    FreeEnvironmentStringsW(own);
  }
  for (const auto& [name, value] : added)
    block.append(wide(name) + L"=" + wide(value)).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

Status start(const fs::path& program, std::string_view command_line, DWORD flags, bool wait,
             bool capture, ProcessOutcome* outcome, const std::wstring* environment = nullptr) {
  std::wstring line = wide(command_line);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  if (capture) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(&out_read, &out_write, &inherit, 0) ||
        !CreatePipe(&err_read, &err_write, &inherit, 0)) {
      return fail(os_error_text(GetLastError()));
    }
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
  }
  PROCESS_INFORMATION info{};
  const std::wstring application = program.wstring();
  if (environment) flags |= CREATE_UNICODE_ENVIRONMENT;
  BOOL ok = CreateProcessW(
      application.c_str(), line.data(), nullptr, nullptr, capture ? TRUE : FALSE, flags,
      environment ? const_cast<wchar_t*>(environment->data()) : nullptr, nullptr, &startup, &info);
  DWORD error = ok ? 0 : GetLastError();
  if (capture) {
    CloseHandle(out_write);
    CloseHandle(err_write);
  }
  if (!ok) {
    if (capture) {
      CloseHandle(out_read);
      CloseHandle(err_read);
    }
    return fail(os_error_text(error));
  }
  CloseHandle(info.hThread);
  if (capture) {
    // Read both streams on their own threads so that neither pipe fills.
    auto drain = [](HANDLE pipe, std::string* into) {
      char buffer[4096];
      DWORD n = 0;
      while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) into->append(buffer, n);
    };
    std::string out, err;
    std::thread err_thread(drain, err_read, &err);
    drain(out_read, &out);
    err_thread.join();
    CloseHandle(out_read);
    CloseHandle(err_read);
    outcome->out = out;
    outcome->err = err;
  }
  if (wait) {
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    if (outcome) outcome->exit_code = code;
  }
  CloseHandle(info.hProcess);
  return {};
}

}  // namespace

Status registry_create_key(RegistryRoot root, std::string_view key) {
  KeyCloser k;
  LSTATUS rc = RegCreateKeyExW(root_key(root), wide(key).c_str(), 0, nullptr,
                               REG_OPTION_NON_VOLATILE, 0x2001F, nullptr, &k.key, nullptr);
  if (rc != ERROR_SUCCESS) return fail(error_text(static_cast<DWORD>(rc)));
  return {};
}

Status registry_open_key(RegistryRoot root, std::string_view key) {
  KeyCloser k;
  LSTATUS rc = RegOpenKeyExW(root_key(root), wide(key).c_str(), 0, 0x20019, &k.key);
  if (rc != ERROR_SUCCESS) return fail(error_text(static_cast<DWORD>(rc)));
  return {};
}

Status registry_set_value(RegistryRoot root, std::string_view key, std::string_view name,
                          const RegistryValue& value) {
  KeyCloser k;
  LSTATUS rc = RegCreateKeyExW(root_key(root), wide(key).c_str(), 0, nullptr,
                               REG_OPTION_NON_VOLATILE, 0x2001F, nullptr, &k.key, nullptr);
  if (rc != ERROR_SUCCESS) return fail(error_text(static_cast<DWORD>(rc)));
  rc = RegSetValueExW(k.key, wide(name).c_str(), 0, static_cast<DWORD>(value.type),
                      reinterpret_cast<const BYTE*>(value.bytes.data()),
                      static_cast<DWORD>(value.bytes.size()));
  if (rc != ERROR_SUCCESS) return fail(error_text(static_cast<DWORD>(rc)));
  return {};
}

Result<RegistryValue> registry_read_value(RegistryRoot root, std::string_view key,
                                          std::string_view name) {
  KeyCloser k;
  LSTATUS rc = RegOpenKeyExW(root_key(root), wide(key).c_str(), 0, 0x20019, &k.key);
  if (rc != ERROR_SUCCESS) return fail(error_text(static_cast<DWORD>(rc)));
  const std::wstring value_name = wide(name);
  DWORD type = 0, size = 0;
  rc = RegQueryValueExW(k.key, value_name.c_str(), nullptr, &type, nullptr, &size);
  if (rc != ERROR_SUCCESS) return fail(error_text(static_cast<DWORD>(rc)));
  RegistryValue value;
  value.bytes.resize(size);
  rc = RegQueryValueExW(k.key, value_name.c_str(), nullptr, &type,
                        reinterpret_cast<BYTE*>(value.bytes.data()), &size);
  if (rc != ERROR_SUCCESS) return fail(error_text(static_cast<DWORD>(rc)));
  value.bytes.resize(size);
  if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_DWORD)
    return fail(error_text(ERROR_INVALID_DATA));
  value.type = static_cast<RegistryType>(type);
  return value;
}

Status registry_delete_tree(RegistryRoot root, std::string_view key) {
  if (key.empty()) return fail(error_text(ERROR_INVALID_PARAMETER));  // never the root itself
  LSTATUS rc = RegDeleteTreeW(root_key(root), wide(key).c_str());
  if (rc == ERROR_SUCCESS) RegDeleteKeyW(root_key(root), wide(key).c_str());
  if (rc != ERROR_SUCCESS) return fail(error_text(static_cast<DWORD>(rc)));
  return {};
}

Status registry_delete_value(RegistryRoot root, std::string_view key, std::string_view name) {
  KeyCloser k;
  LSTATUS rc = RegOpenKeyExW(root_key(root), wide(key).c_str(), 0, KEY_SET_VALUE, &k.key);
  if (rc != ERROR_SUCCESS) return fail(error_text(static_cast<DWORD>(rc)));
  rc = RegDeleteValueW(k.key, wide(name).c_str());
  if (rc != ERROR_SUCCESS) return fail(error_text(static_cast<DWORD>(rc)));
  return {};
}

fs::path system_program(std::string_view file_name) {
  std::wstring folder(MAX_PATH, L'\0');
  UINT n = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
  folder.resize(n == 0 ? 0 : n);
  if (folder.empty()) folder = L"C:\\Windows\\System32";
  return fs::path(folder) / wide(file_name);
}

Result<ProcessOutcome> run_captured(const fs::path& program, std::string_view command_line) {
  ProcessOutcome outcome;
  if (auto ok = start(program, command_line, 0, true, true, &outcome); !ok) return fail(ok.error());
  return outcome;
}

void run_plain(const fs::path& program, std::string_view command_line) {
  ProcessOutcome ignored;
  (void)start(program, command_line, 0, true, false, &ignored);
}

Status start_detached(const fs::path& program, std::string_view command_line,
                      const std::vector<std::pair<std::string, std::string>>& added_environment) {
  if (added_environment.empty()) {
    return start(program, command_line, DETACHED_PROCESS | CREATE_NO_WINDOW, false, false, nullptr);
  }
  const std::wstring environment = environment_with(added_environment);
  return start(program, command_line, DETACHED_PROCESS | CREATE_NO_WINDOW, false, false, nullptr,
               &environment);
}

Status launch_program(const fs::path& program, const fs::path& working_dir) {
  std::wstring line = L"\"" + program.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program.wstring().c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      working_dir.wstring().c_str(), &startup, &info)) {
    return fail(os_error_text(GetLastError()));
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return {};
}

Result<uint64_t> free_space_bytes(const fs::path& path) {
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(path.wstring().c_str(), &available, nullptr, nullptr)) {
    return fail(os_error_text(GetLastError()));
  }
  return static_cast<uint64_t>(available.QuadPart);
}

std::string_view os_name() { return "windows"; }

std::string_view arch_name() {
#if defined(_M_ARM64)
  return "aarch64";
#else
  return "x86_64";
#endif
}

namespace {

std::optional<fs::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR folder = nullptr;
  if (SHGetKnownFolderPath(id, 0, nullptr, &folder) != S_OK) {
    if (folder) CoTaskMemFree(folder);
    return std::nullopt;
  }
  fs::path result(folder);
  CoTaskMemFree(folder);
  return result;
}

}  // namespace

std::optional<fs::path> roaming_data_dir() { return known_folder(FOLDERID_RoamingAppData); }

std::optional<fs::path> user_folder(UserFolder folder) {
  switch (folder) {
    case UserFolder::kAudio: return known_folder(FOLDERID_Music);
    case UserFolder::kCache: return known_folder(FOLDERID_LocalAppData);
    case UserFolder::kConfig:
    case UserFolder::kData: return known_folder(FOLDERID_RoamingAppData);
    case UserFolder::kLocalData: return known_folder(FOLDERID_LocalAppData);
    case UserFolder::kDocument: return known_folder(FOLDERID_Documents);
    case UserFolder::kDownload: return known_folder(FOLDERID_Downloads);
    case UserFolder::kPicture: return known_folder(FOLDERID_Pictures);
    case UserFolder::kPublic: return known_folder(FOLDERID_Public);
    case UserFolder::kVideo: return known_folder(FOLDERID_Videos);
    case UserFolder::kDesktop: return known_folder(FOLDERID_Desktop);
    case UserFolder::kHome: return known_folder(FOLDERID_Profile);
    case UserFolder::kTemplate: return known_folder(FOLDERID_Templates);
    // Windows keeps no per-user folder of programs, fonts or run-time files.
    case UserFolder::kExecutable:
    case UserFolder::kFont:
    case UserFolder::kRuntime: return std::nullopt;
  }
  return std::nullopt;
}

std::string shell_path_text(const fs::path& canonical) {
  auto u8 = canonical.u8string();
  return std::string(u8.begin(), u8.end());
}

uint32_t current_process_id() { return static_cast<uint32_t>(GetCurrentProcessId()); }

fs::path record_dir() { return fs::temp_directory_path() / "tavro-platform-record"; }

}  // namespace tavro::platform
