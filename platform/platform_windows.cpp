#include "platform/platform.h"
#include "platform/links.h"
#include "platform/new_file.h"

#include <windows.h>
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>
#include <aclapi.h>
#include <wincrypt.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>

#include "core/util/base64.h"
#include "core/util/path_text.h"

namespace tavro::platform {

namespace {
std::string utf8_of(const std::filesystem::path& path) { return utf8_from_path(path); }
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

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) args.push_back(utf8_of(std::filesystem::path(wide[i])));
  LocalFree(wide);
  return args;
}

std::FILE* open_file_stream(const std::filesystem::path& path, const char* mode) {
  const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(path.c_str(), wide_mode.c_str());
}

// LOCALAPPDATA and APPDATA already name the Windows folders.
std::optional<std::filesystem::path> user_data_home() { return std::nullopt; }

bool process_is_running(uint64_t pid) {
  if (pid == 0 || pid > 0xFFFFFFFFu) return false;
  HANDLE process =
      OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  // Denied: it runs, under another user.
  if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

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

bool is_link(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

namespace {

// The final path of an existing file or folder, every reparse point on the
// way followed, without the extended-length prefix.
Result<std::filesystem::path> final_path(const std::filesystem::path& path) {
  HANDLE handle =
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return fail(std::system_category().message(static_cast<int>(GetLastError())));
  std::wstring buffer(MAX_PATH, L'\0');
  DWORD n = 0;
  for (;;) {
    n = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n < buffer.size()) break;
    buffer.resize(n);
  }
  const DWORD code = GetLastError();
  CloseHandle(handle);
  if (n == 0) return fail(std::system_category().message(static_cast<int>(code)));
  buffer.resize(n);
  if (buffer.starts_with(L"\\\\?\\UNC\\")) {
    buffer.replace(0, 8, L"\\\\");
  } else if (buffer.starts_with(L"\\\\?\\")) {
    buffer.erase(0, 4);
  }
  return std::filesystem::path(buffer);
}

}  // namespace

std::optional<std::filesystem::path> link_planted_by_others(const std::filesystem::path&) {
  return std::nullopt;
}

Result<std::filesystem::path> resolved_path(const std::filesystem::path& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  if (ec) return fail(ec.message());
  const std::filesystem::path normal = absolute.lexically_normal();
  // The longest part that exists is resolved by the system; the rest, which
  // holds no link since it does not exist, is appended as it is.
  std::filesystem::path existing = normal;
  std::filesystem::path rest;
  while (GetFileAttributesW(existing.c_str()) == INVALID_FILE_ATTRIBUTES) {
    const std::filesystem::path parent = existing.parent_path();
    if (parent == existing || existing.filename().empty()) return normal;
    rest = rest.empty() ? existing.filename() : existing.filename() / rest;
    existing = parent;
  }
  auto resolved = final_path(existing);
  if (!resolved) return fail(resolved.error());
  return rest.empty() ? *resolved : (*resolved / rest).lexically_normal();
}

bool has_display() { return true; }

bool file_names_ignore_case() { return true; }

// The long paths that the system's wide calls take, and a name's own limit.
PathLimits path_limits() { return {32767, 255}; }

bool listener_may_reuse_address() { return false; }

std::string socket_error_text(int code, std::string_view system_text) {
  switch (code) {
    case WSAEADDRINUSE: return "Address already in use";
    case WSAEADDRNOTAVAIL: return "Cannot assign requested address";
    case WSAEAFNOSUPPORT: return "Address family not supported by protocol";
    case WSAEACCES: return "Permission denied";
    case WSAECONNREFUSED: return "Connection refused";
    case WSAECONNRESET: return "Connection reset by peer";
    case WSAENETUNREACH: return "Network is unreachable";
    case WSAETIMEDOUT: return "Connection timed out";
    default: return std::string(system_text);
  }
}

// Large pages need a privilege that a desktop user does not hold.
void advise_large_buffer(void*, size_t) {}
void advise_small_pages(void*, size_t) {}
void release_pages(void*, size_t) {}
void prefer_large_heap_pages(char**) {}

// The process heap keeps freed blocks itself.
void keep_freed_memory(size_t) {}
void release_freed_memory() {}

namespace {

std::string last_error_text() {
  return std::system_category().message(static_cast<int>(GetLastError()));
}

// "D:P(A;;FA;;;<current user's SID>)": full control for the current user,
// nothing inherited, nobody else.
std::optional<std::wstring> owner_only_sddl() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  bool ok = size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  CloseHandle(token);
  if (!ok) return std::nullopt;
  LPWSTR sid_text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid_text)) {
    return std::nullopt;
  }
  std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid_text) + L")";
  LocalFree(sid_text);
  return sddl;
}

}  // namespace

Status create_private_file(const std::filesystem::path& path, std::string_view bytes) {
  auto sddl = owner_only_sddl();
  if (!sddl) return fail(last_error_text());
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl->c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return fail(last_error_text());
  }
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  LocalFree(descriptor);
  if (file == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_EXISTS) {
      return fail(ErrorKind::kExists, std::string(kAlreadyExistsText));
    }
    return fail(ErrorKind::kIo, last_error_text());
  }
  DWORD written = 0;
  bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
            written == bytes.size() && FlushFileBuffers(file);
  std::string error = ok ? std::string() : last_error_text();
  CloseHandle(file);
  if (!ok) {
    DeleteFileW(path.c_str());
    return fail(error);
  }
  return {};
}

namespace {

// Gives the new file `to` the access list of the file `from` replaces, as
// it stands (protected from inheritance or not). Best effort: without it the
// new file has the list its folder gives, as any new file there would.
void copy_access_list(const std::filesystem::path& from, HANDLE to) {
  const DWORD attributes = GetFileAttributesW(from.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return;
  }
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(const_cast<wchar_t*>(from.c_str()), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &descriptor) != ERROR_SUCCESS) {
    return;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (dacl != nullptr && GetSecurityDescriptorControl(descriptor, &control, &revision)) {
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION |
        ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                            : UNPROTECTED_DACL_SECURITY_INFORMATION);
    SetSecurityInfo(to, SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
  }
  LocalFree(descriptor);
}

// The errno that the C runtime gives a failed file call of this Windows
// error (its own table), so that a save's error reads as it did when the
// runtime opened the file: "No such file or directory", not "Path not found".
int runtime_errno_of(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_NO_MORE_FILES:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE: return ENOENT;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_ACCESS_DENIED:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_LOCK_VIOLATION:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
    case ERROR_FAIL_I24:
    case ERROR_DRIVE_LOCKED:
    case ERROR_SEEK_ON_DEVICE:
    case ERROR_NOT_LOCKED:
    case ERROR_LOCK_FAILED: return EACCES;
    case ERROR_INVALID_HANDLE:
    case ERROR_INVALID_TARGET_HANDLE:
    case ERROR_DIRECT_ACCESS_HANDLE: return EBADF;
    case ERROR_ARENA_TRASHED:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_INVALID_BLOCK:
    case ERROR_NOT_ENOUGH_QUOTA: return ENOMEM;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_BROKEN_PIPE: return EPIPE;
    case ERROR_DISK_FULL: return ENOSPC;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    default: break;
  }
  // The write-protect and sharing errors.
  if (code >= ERROR_WRITE_PROTECT && code <= ERROR_SHARING_BUFFER_EXCEEDED) return EACCES;
  return EINVAL;
}

std::string file_error_text(DWORD code) {
  return std::generic_category().message(runtime_errno_of(code));
}

}  // namespace

namespace detail {

// CREATE_NEW fails on anything at the name, and FILE_FLAG_OPEN_REPARSE_POINT
// keeps a link there from being followed.
Status write_new_file(const std::filesystem::path& path, std::string_view bytes,
                      const std::filesystem::path& like, FileAccess) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE | WRITE_DAC, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS)
      return fail(ErrorKind::kExists, std::string(kAlreadyExistsText));
    return fail(ErrorKind::kIo, file_error_text(code));
  }
  copy_access_list(like, file);
  bool ok = true;
  for (size_t done = 0; ok && done < bytes.size();) {
    const DWORD ask = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, size_t{1} << 30));
    DWORD written = 0;
    ok = WriteFile(file, bytes.data() + done, ask, &written, nullptr) && written > 0;
    done += written;
  }
  std::string error = ok ? std::string() : file_error_text(GetLastError());
  if (!CloseHandle(file) && ok) {
    ok = false;
    error = file_error_text(GetLastError());
  }
  if (!ok) {
    DeleteFileW(path.c_str());
    return fail(ErrorKind::kIo, error);
  }
  return {};
}

}  // namespace detail

Result<bool> make_directory(const std::filesystem::path& dir, FileAccess) {
  if (CreateDirectoryW(dir.c_str(), nullptr)) return true;
  const DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS) {
    const DWORD attributes = GetFileAttributesW(dir.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      return false;
  }
  return fail(ErrorKind::kIo, std::system_category().message(static_cast<int>(code)));
}

// Access lives in lists here; the per-user folders are private already.
std::optional<uint32_t> access_of_others(const std::filesystem::path&) { return std::nullopt; }

// DPAPI for the current user: only this user, logged on to this machine, can
// take the secret back. No prompt is ever shown.
Result<std::string> protect_user_secret(std::string_view secret) {
  DATA_BLOB in{static_cast<DWORD>(secret.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(secret.data()))};
  DATA_BLOB out{};
  if (!CryptProtectData(&in, L"Quenmar install settings", nullptr, nullptr, nullptr,
                        CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return fail("Cannot protect a secret: " + last_error_text());
  }
  std::string blob(reinterpret_cast<const char*>(out.pbData), out.cbData);
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return std::string(kProtectedSecretPrefix) + base64_encode(blob);
}

Result<std::string> unprotect_user_secret(std::string_view stored) {
  if (!stored.starts_with(kProtectedSecretPrefix)) return std::string(stored);
  auto blob = base64_decode(stored.substr(kProtectedSecretPrefix.size()));
  if (!blob) return fail("Cannot read a protected secret: " + blob.error());
  DATA_BLOB in{static_cast<DWORD>(blob->size()), reinterpret_cast<BYTE*>(blob->data())};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
    return fail("Cannot read a protected secret: " + last_error_text());
  }
  std::string secret(reinterpret_cast<const char*>(out.pbData), out.cbData);
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return secret;
}

// Windows keeps access in lists, not bits; the key file's list is set when it
// is created.
Result<bool> restrict_to_owner(const std::filesystem::path&) { return false; }

namespace {
int reserved_output = 1;
}  // namespace

namespace {

// The console's handler runs on a thread that the system makes for it; the
// stop runs on that thread too, so the handler waits for nothing else.
std::mutex stop_mutex;
std::condition_variable stop_ended;
std::function<void()> stop_call;
bool stop_requested = false;

// The system ends the process once the handler of a console's close returns
// (and some seconds after it at the latest): that handler waits for the
// service to end, up to a little under those seconds.
constexpr auto kCloseWait = std::chrono::milliseconds(4500);

BOOL WINAPI on_console_control(DWORD event) {
  std::unique_lock lock(stop_mutex);
  // A second request ends the process as usual.
  if (!stop_call || stop_requested) return FALSE;
  stop_requested = true;
  std::function<void()> stop = stop_call;
  lock.unlock();
  stop();
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    lock.lock();
    stop_ended.wait_for(lock, kCloseWait, [] { return !stop_call; });
  }
  return TRUE;
}

}  // namespace

void watch_stop_requests(std::function<void()> stop) {
  {
    std::lock_guard lock(stop_mutex);
    stop_call = std::move(stop);
    stop_requested = false;
  }
  SetConsoleCtrlHandler(on_console_control, TRUE);
}

void unwatch_stop_requests() {
  {
    std::lock_guard lock(stop_mutex);
    stop_call = nullptr;
  }
  stop_ended.notify_all();
  SetConsoleCtrlHandler(on_console_control, FALSE);
}

// Windows has no SIGPIPE: a write to a closed pipe fails with EPIPE already.
void use_parent_console() {
  auto leads_somewhere = [](DWORD which) {
    HANDLE handle = GetStdHandle(which);
    return handle && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
  };
  const bool input = leads_somewhere(STD_INPUT_HANDLE);
  const bool output = leads_somewhere(STD_OUTPUT_HANDLE);
  const bool error = leads_somewhere(STD_ERROR_HANDLE);
  if ((input && output && error) || !AttachConsole(ATTACH_PARENT_PROCESS)) return;
  // The C streams reopened on the console, and the system's standard handles
  // with them, for what reads those (child processes among them).
  auto reopen = [](std::FILE* stream, const char* device, const char* mode, DWORD which) {
    if (std::freopen(device, mode, stream))
      SetStdHandle(which, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
  };
  if (!output) reopen(stdout, "CONOUT$", "w", STD_OUTPUT_HANDLE);
  if (!error) reopen(stderr, "CONOUT$", "w", STD_ERROR_HANDLE);
  if (!input) reopen(stdin, "CONIN$", "r", STD_INPUT_HANDLE);
}

Status reserve_standard_output() {
  std::fflush(stdout);
  _setmode(0, _O_BINARY);
  const int kept = _dup(1);
  if (kept < 0) return fail(std::generic_category().message(errno));
  if (_dup2(2, 1) < 0) {
    const int code = errno;
    _close(kept);
    return fail(std::generic_category().message(code));
  }
  _setmode(kept, _O_BINARY);
  reserved_output = kept;
  return {};
}

Result<size_t> read_standard_input(char* buffer, size_t capacity) {
  const unsigned int ask =
      capacity > 0x7fffffffu ? 0x7fffffffu : static_cast<unsigned int>(capacity);
  const int got = _read(0, buffer, ask);
  if (got < 0) return fail(std::generic_category().message(errno));
  return static_cast<size_t>(got);
}

Status write_reserved_output(std::string_view bytes) {
  while (!bytes.empty()) {
    const unsigned int ask =
        bytes.size() > 0x7fffffffu ? 0x7fffffffu : static_cast<unsigned int>(bytes.size());
    const int put = _write(reserved_output, bytes.data(), ask);
    if (put < 0) return fail(std::generic_category().message(errno));
    bytes.remove_prefix(static_cast<size_t>(put));
  }
  return {};
}

namespace {

DWORD WINAPI run_thread_body(LPVOID data) {
  (*static_cast<std::function<void()>*>(data))();
  return 0;
}

}  // namespace

Status run_thread_with_stack(size_t stack_bytes, std::function<void()> body) {
  HANDLE thread = CreateThread(nullptr, stack_bytes, run_thread_body, &body,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread) return fail(std::system_category().message(static_cast<int>(GetLastError())));
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return {};
}

}  // namespace tavro::platform
