// Starting the real tavro-server for the black-box tests: a child process on
// a temporary data directory, its output on a pipe, killed with the test.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <cwctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "test_files.h"

namespace tavro::server_test {

namespace fs = std::filesystem;
inline constexpr uint16_t kPort = 4399;

// The program under test: the build's own, or the one TAVRO_TEST_SERVER_PROGRAM
// names (a wrapper that runs tavro-server.exe under Wine, say).
inline std::string server_program() {
  const char* other = std::getenv("TAVRO_TEST_SERVER_PROGRAM");
  return other != nullptr && *other != '\0' ? std::string(other) : std::string(TAVRO_SERVER_BIN);
}

// How long a start may take: a program under Wine starts slowly.
inline std::chrono::seconds start_budget() {
  return std::getenv("TAVRO_TEST_SERVER_PROGRAM") != nullptr ? std::chrono::seconds(60)
                                                             : std::chrono::seconds(5);
}

// Whether the service's port is free, waiting up to the start budget for a
// program that still holds it (a server of another run on this machine) to
// let it go. A server started while another answers there would be tested
// through the other one.
inline bool port_is_free() {
  auto deadline = std::chrono::steady_clock::now() + start_budget();
  for (;;) {
    Connection probe;
    if (!probe.open(kPort)) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

#ifdef _WIN32

// Windows: the program through CreateProcessW, its output on pipes, in a job
// that ends it when the test program ends.
using pid_t = DWORD;

struct Child {
  HANDLE process = nullptr;
  pid_t pid = 0;
  HANDLE out = nullptr;  // stdout, and stderr too unless `err` is its own
  HANDLE err = nullptr;
};

// One argument as the C runtime's command-line parser reads it back.
inline std::wstring quoted_argument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

inline std::wstring wide(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end())).wstring();
}

// This process's environment with `env` ("NAME=value") put over it.
inline std::wstring environment_block(const std::vector<std::string>& env) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* at = block; *at != L'\0'; at += wcslen(at) + 1) entries.emplace_back(at);
    FreeEnvironmentStringsW(block);
  }
  auto name_of = [](const std::wstring& entry) {
    std::wstring name = entry.substr(0, entry.find(L'=', 1));
    for (auto& c : name) c = static_cast<wchar_t>(towupper(c));
    return name;
  };
  for (const auto& e : env) {
    const std::wstring entry = wide(e);
    std::erase_if(entries, [&](const std::wstring& had) { return name_of(had) == name_of(entry); });
    entries.push_back(entry);
  }
  std::wstring block;
  for (const auto& e : entries) block += e + L'\0';
  return block + L'\0';
}

// The job every child joins: closed, and its processes ended, with this process.
inline HANDLE child_job() {
  static HANDLE job = [] {
    HANDLE made = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (made)
      SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return made;
  }();
  return job;
}

// `in_child` has no place on Windows (nothing runs between the fork and the
// start); a test that needs it is a POSIX one.
inline Child spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const fs::path& cwd, const std::function<void()>& = {},
                   std::string program = server_program(), bool separate_err = false) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  if (!CreatePipe(&out_read, &out_write, &inherit, 1 << 16)) return {};
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  if (separate_err) {
    if (!CreatePipe(&err_read, &err_write, &inherit, 1 << 16)) return {};
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  }
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr);
  std::wstring command = quoted_argument(fs::path(wide(program)).make_preferred().wstring());
  for (const auto& a : args) command += L" " + quoted_argument(wide(a));
  std::wstring block = environment_block(env);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul;
  startup.hStdOutput = out_write;
  startup.hStdError = separate_err ? err_write : out_write;
  PROCESS_INFORMATION info{};
  const std::wstring folder = cwd.wstring();
  const bool started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                                      CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, block.data(),
                                      folder.c_str(), &startup, &info);
  CloseHandle(out_write);
  if (err_write) CloseHandle(err_write);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!started) {
    CloseHandle(out_read);
    if (err_read) CloseHandle(err_read);
    return {};
  }
  if (HANDLE job = child_job()) AssignProcessToJobObject(job, info.hProcess);
  CloseHandle(info.hThread);
  return {info.hProcess, info.dwProcessId, out_read, err_read};
}

// What a pipe holds now, appended to `into`; false once its writers are gone.
inline bool drain(HANDLE pipe, std::string& into) {
  char buffer[4096];
  for (;;) {
    DWORD ready = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &ready, nullptr)) return false;
    if (ready == 0) return true;
    DWORD n = 0;
    if (!ReadFile(pipe, buffer, std::min<DWORD>(ready, sizeof buffer), &n, nullptr) || n == 0)
      return false;
    into.append(buffer, n);
  }
}

struct Finished {
  int exit_code = -1;
  std::string output;  // stdout, and stderr too unless asked apart
  std::string err;
};

// Runs the program to its end (killed after the start budget); `separate_err`
// keeps its standard error apart from its standard output.
inline Finished run_program(const std::vector<std::string>& args,
                            const std::vector<std::string>& env = {}, bool separate_err = false) {
  Child c = spawn(args, env, fs::temp_directory_path(), {}, server_program(), separate_err);
  Finished f;
  if (!c.process) return f;
  auto deadline = std::chrono::steady_clock::now() + start_budget();
  bool out_open = true, err_open = c.err != nullptr;
  while (out_open || err_open) {
    if (std::chrono::steady_clock::now() > deadline) {
      TerminateProcess(c.process, 1);
      break;
    }
    if (out_open) out_open = drain(c.out, f.output);
    if (err_open) err_open = drain(c.err, f.err);
    if (out_open || err_open) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  CloseHandle(c.out);
  if (c.err) CloseHandle(c.err);
  WaitForSingleObject(c.process, INFINITE);
  DWORD code = 0;
  if (GetExitCodeProcess(c.process, &code)) f.exit_code = static_cast<int>(code);
  CloseHandle(c.process);
  return f;
}

// What the program wrote so far, appended to `into`.
inline void read_output(Child& c, std::string& into) {
  if (c.out) drain(c.out, into);
}

// Whether the program has ended (it is not waited for).
inline bool child_has_ended(Child& c) {
  return !c.process || WaitForSingleObject(c.process, 0) == WAIT_OBJECT_0;
}

// Waits up to `timeout` for the program to end on its own: its exit code, or
// nullopt when it still runs.
inline std::optional<int> wait_for_child(Child& c, std::chrono::milliseconds timeout) {
  if (!c.process) return std::nullopt;
  if (WaitForSingleObject(c.process, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0)
    return std::nullopt;
  DWORD code = 0;
  if (!GetExitCodeProcess(c.process, &code)) return std::nullopt;
  return static_cast<int>(code);
}

// Ends the program at once, if it still runs, and lets its handles go.
inline void end_child(Child& c) {
  if (c.process) {
    TerminateProcess(c.process, 1);
    WaitForSingleObject(c.process, INFINITE);
    CloseHandle(c.process);
  }
  if (c.out) CloseHandle(c.out);
  if (c.err) CloseHandle(c.err);
  c = Child{};
}

// Whether letter case tells two files apart: not here, so the dist folder
// holds no APP.JS beside app.js.
inline constexpr bool kCaseSeparatesFiles = false;

#else

struct Child {
  pid_t pid = -1;
  int out = -1;  // stdout, and stderr too unless `err` is its own
  int err = -1;
  bool ended = false;  // reaped, with its exit code
  int exit_code = -1;
};

// The child dies with the test program, so a crashed test leaves no server
// holding the port. `in_child` runs in the child before the program starts.
inline Child spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const fs::path& cwd, const std::function<void()>& in_child = {},
                   std::string program = server_program(), bool separate_err = false) {
  int pipe_fds[2];
  int err_fds[2] = {-1, -1};
  if (pipe(pipe_fds) != 0) return {};
  if (separate_err && pipe(err_fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(pipe_fds[1], 1);
    dup2(separate_err ? err_fds[1] : pipe_fds[1], 2);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    if (separate_err) {
      close(err_fds[0]);
      close(err_fds[1]);
    }
    if (chdir(cwd.c_str()) != 0) _exit(127);
    if (in_child) in_child();
    std::vector<char*> argv;
    argv.push_back(program.data());
    std::vector<std::string> args_copy = args, env_copy = env;
    for (auto& a : args_copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_copy) putenv(e.data());
    execvp(program.c_str(), argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  if (separate_err) close(err_fds[1]);
  return {pid, pipe_fds[0], err_fds[0]};
}

struct Finished {
  int exit_code = -1;
  std::string output;  // stdout, and stderr too unless asked apart
  std::string err;
};

// Runs the program to its end (killed after 5 s); `separate_err` keeps its
// standard error apart from its standard output.
inline Finished run_program(const std::vector<std::string>& args,
                            const std::vector<std::string>& env = {}, bool separate_err = false) {
  Child c = spawn(args, env, fs::temp_directory_path(), {}, server_program(), separate_err);
  Finished f;
  auto deadline = std::chrono::steady_clock::now() + start_budget();
  char buffer[4096];
  bool out_open = true, err_open = c.err >= 0;
  while (out_open || err_open) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(c.pid, SIGKILL);
      break;
    }
    pollfd p[2] = {{out_open ? c.out : -1, POLLIN, 0}, {err_open ? c.err : -1, POLLIN, 0}};
    if (poll(p, 2, static_cast<int>(left.count())) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (p[i].revents == 0) continue;
      ssize_t n = read(i == 0 ? c.out : c.err, buffer, sizeof buffer);
      if (n <= 0) {
        (i == 0 ? out_open : err_open) = false;
        continue;
      }
      (i == 0 ? f.output : f.err).append(buffer, static_cast<size_t>(n));
    }
  }
  close(c.out);
  if (c.err >= 0) close(c.err);
  int status = 0;
  waitpid(c.pid, &status, 0);
  f.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return f;
}

inline void read_output(Child& c, std::string& into) {
  if (c.out < 0) return;
  fcntl(c.out, F_SETFL, fcntl(c.out, F_GETFL) | O_NONBLOCK);
  char buffer[4096];
  for (ssize_t n; (n = read(c.out, buffer, sizeof buffer)) > 0;)
    into.append(buffer, static_cast<size_t>(n));
}

inline void reaped(Child& c, int status) {
  c.ended = true;
  c.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool child_has_ended(Child& c) {
  if (c.pid <= 0 || c.ended) return true;
  int status = 0;
  if (waitpid(c.pid, &status, WNOHANG) == 0) return false;
  reaped(c, status);
  return true;
}

inline std::optional<int> wait_for_child(Child& c, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!child_has_ended(c)) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (c.pid <= 0) return std::nullopt;
  return c.exit_code;
}

// Killed at once (SIGKILL), if it still runs.
inline void end_child(Child& c) {
  if (c.pid > 0 && !child_has_ended(c)) {
    kill(c.pid, SIGKILL);
    int status = 0;
    waitpid(c.pid, &status, 0);
  }
  if (c.out >= 0) close(c.out);
  if (c.err >= 0) close(c.err);
  c = Child{};
}

inline constexpr bool kCaseSeparatesFiles = true;

#endif

// A running service; ended at once when the object goes, whatever the test
// did.
class Server {
 public:
  // `prepare` sees the data directory before the program starts; `in_child`
  // runs in the child before the program does (POSIX only).
  Server(std::vector<std::string> args = {}, std::vector<std::string> env = {},
         const std::function<void(const fs::path&)>& prepare = {},
         const std::function<void()>& in_child = {}) {
    data_dir = make_temp_dir("data");
    cwd = make_temp_dir("cwd");
    if (prepare) prepare(data_dir);
    write_file(cwd / "dist" / "index.html", "<html>index</html>");
    write_file(cwd / "dist" / "app.js", "console.log(1)");
    if (kCaseSeparatesFiles) write_file(cwd / "dist" / "APP.JS", "upper");
    write_file(cwd / "dist" / "assets" / "logo.svg", "<svg/>");
    env.push_back("TAVRO_DATA_DIR=" + data_dir.string());
    args_ = std::move(args);
    env_ = std::move(env);
    in_child_ = in_child;
    start();
  }
  ~Server() {
    end_child(child_);
    std::error_code ec;
    fs::remove_all(data_dir, ec);
    fs::remove_all(cwd, ec);
  }
  fs::path workspace() const { return data_dir / "workspace_files"; }
  pid_t pid() const { return child_.pid; }

  // What the program wrote to its standard output and error so far.
  const std::string& output() {
    read_output(child_, output_);
    return output_;
  }

  // Ended at once and started again on the same data directory.
  void restart() {
    end_child(child_);
    output_.clear();
    start();
  }

  // Waits up to `timeout` for the program to end on its own (asked to stop,
  // say): its exit code, or nullopt when it still runs.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout) {
    return wait_for_child(child_, timeout);
  }

  bool ready = false;
  fs::path data_dir;
  fs::path cwd;

 private:
  void start() {
    ready = false;
    if (!port_is_free()) {
      output_ = "port " + std::to_string(kPort) + " is taken by another program";
      return;
    }
    child_ = spawn(args_, env_, cwd, in_child_);
    auto deadline = std::chrono::steady_clock::now() + start_budget();
    while (std::chrono::steady_clock::now() < deadline) {
      Connection probe;
      if (probe.open(kPort)) {
        ready = true;
        break;
      }
      if (child_has_ended(child_)) break;
      // The pipe is kept from filling while the program starts.
      read_output(child_, output_);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  Child child_;
  std::vector<std::string> args_, env_;
  std::function<void()> in_child_;
  std::string output_;
};

}  // namespace tavro::server_test
