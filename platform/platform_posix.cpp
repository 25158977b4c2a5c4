#include "platform/platform.h"
#include "platform/links.h"
#include "platform/new_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <climits>
#include <csignal>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace tavro::platform {

namespace {

// The signal handler only writes a byte to the pipe; the watcher thread reads
// it and calls the stop. A byte of 0 from unwatch_stop_requests ends it.
int stop_pipe[2] = {-1, -1};
std::thread stop_watcher;

void on_stop_signal(int) {
  const int kept = errno;
  const char byte = 1;
  (void)!::write(stop_pipe[1], &byte, 1);
  errno = kept;
}

}  // namespace

void watch_stop_requests(std::function<void()> stop) {
  if (stop_watcher.joinable() || ::pipe2(stop_pipe, O_CLOEXEC) != 0) return;
  stop_watcher = std::thread([stop = std::move(stop)] {
    char byte = 0;
    while (::read(stop_pipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    if (byte == 1) stop();
  });
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  // A second request finds the usual action again.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

void unwatch_stop_requests() {
  if (!stop_watcher.joinable()) return;
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  const char byte = 0;
  (void)!::write(stop_pipe[1], &byte, 1);
  stop_watcher.join();
  ::close(stop_pipe[0]);
  ::close(stop_pipe[1]);
  stop_pipe[0] = stop_pipe[1] = -1;
}

std::optional<std::string> env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::FILE* open_file_stream(const std::filesystem::path& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

std::optional<std::filesystem::path> user_data_home() {
  // The XDG rules ignore a relative value.
  if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    return std::filesystem::path(*xdg);
  }
  if (auto home = env("HOME"); home && !home->empty()) {
    return std::filesystem::path(*home) / ".local" / "share";
  }
  return std::nullopt;
}

bool process_is_running(uint64_t pid) {
  if (pid == 0 || pid > static_cast<uint64_t>(INT_MAX)) return false;
  // EPERM: it runs, under another user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return path;
}

std::optional<std::string> canonical_path_text(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  return canonical.string();
}

bool is_link(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
}

Result<std::filesystem::path> resolved_path(const std::filesystem::path& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  if (ec) return fail(ec.message());
  auto resolved = std::filesystem::weakly_canonical(absolute, ec);
  if (ec) return fail(ec.message());
  return resolved;
}

std::optional<std::filesystem::path> link_planted_by_others(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return std::nullopt;
  // The components still to walk, the next one last; links met on the way
  // put their own in place of theirs, as the kernel's lookup does.
  std::vector<fs::path> left;
  auto push_components = [&left](const fs::path& of) {
    const fs::path relative = of.relative_path();
    std::vector<fs::path> parts(relative.begin(), relative.end());
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) left.push_back(*it);
  };
  push_components(absolute);
  fs::path at = absolute.root_path();
  const uid_t self = ::geteuid();
  // The kernel's own bound on links followed in one lookup.
  constexpr int kMaxLinksFollowed = 40;
  int followed = 0;
  while (!left.empty()) {
    const fs::path part = std::move(left.back());
    left.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      at = at.parent_path();
      continue;
    }
    const fs::path next = at / part;
    struct stat entry {};
    if (::lstat(next.c_str(), &entry) != 0) return std::nullopt;  // the rest does not exist
    if (!S_ISLNK(entry.st_mode)) {
      at = next;
      continue;
    }
    struct stat folder {};
    if (::stat(at.c_str(), &folder) != 0) return std::nullopt;
    const bool shared = (folder.st_mode & (S_ISVTX | S_IWOTH)) != 0;
    if (shared && entry.st_uid != folder.st_uid && entry.st_uid != self) return next;
    if (++followed > kMaxLinksFollowed) return std::nullopt;
    const fs::path target = fs::read_symlink(next, ec);
    if (ec) return std::nullopt;
    if (target.is_absolute()) at = target.root_path();
    push_components(target);
  }
  return std::nullopt;
}

bool has_display() {
  auto x11 = env("DISPLAY");
  auto wayland = env("WAYLAND_DISPLAY");
  return (x11 && !x11->empty()) || (wayland && !wayland->empty());
}

bool file_names_ignore_case() { return false; }

// PATH_MAX counts the final NUL.
PathLimits path_limits() { return {PATH_MAX - 1, NAME_MAX}; }

bool listener_may_reuse_address() { return true; }

std::string socket_error_text(int, std::string_view system_text) {
  return std::string(system_text);
}

namespace {
// Gives the advice for the whole `align`-sized pages inside the `size`
// bytes at `data`.
void advise_whole_pages(void* data, size_t size, uintptr_t align, int advice) {
  const auto begin = (reinterpret_cast<uintptr_t>(data) + align - 1) & ~(align - 1);
  const auto end = (reinterpret_cast<uintptr_t>(data) + size) & ~(align - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, advice);
}
constexpr uintptr_t kPage = 4096;
}  // namespace

void advise_large_buffer(void* data, size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  if (size < 2 * kHugePage) return;
  advise_whole_pages(data, size, kHugePage, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

void advise_small_pages(void* data, size_t size) {
#ifdef MADV_NOHUGEPAGE
  advise_whole_pages(data, size, kPage, MADV_NOHUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

void release_pages(void* data, size_t size) {
  advise_whole_pages(data, size, kPage, MADV_DONTNEED);
}

void keep_freed_memory(size_t bytes) {
#ifdef __GLIBC__
  // Blocks below the mapping threshold come from the heap, whose freed top is
  // kept up to the pad; glibc admits no threshold above 32 MiB on 64-bit
  // systems, so larger buffers stay mapped and go back when freed.
  constexpr int kLargestHeapBlock = 32 << 20;
  const int kept = static_cast<int>(std::min<size_t>(bytes, INT_MAX));
  mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
  mallopt(M_TOP_PAD, kept);
  mallopt(M_TRIM_THRESHOLD, kept);
#else
  (void)bytes;
#endif
}

void release_freed_memory() {
#ifdef __GLIBC__
  // Trims the heap's top and gives back the pages of free blocks inside every
  // arena; the settings stay for the next request.
  malloc_trim(0);
#endif
}

namespace {

// A process started anew through /proc/self/exe is named "exe"; it takes the
// name of the file it was started as instead.
void keep_process_name(const char* argv0) {
  char current[17] = {};
  if (::prctl(PR_GET_NAME, current) != 0 || std::string_view(current) != "exe") return;
  std::string_view name(argv0);
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name.empty()) return;
  const std::string shown(name.substr(0, 15));
  ::prctl(PR_SET_NAME, shown.c_str());
}

}  // namespace

void prefer_large_heap_pages(char** argv) {
  constexpr std::string_view kSetting = "glibc.malloc.hugetlb=1";
  if (argv == nullptr || argv[0] == nullptr) return;
  if (auto off = env("TAVRO_HEAP_LARGE_PAGES"); off && *off == "0") return;
  const auto tunables = env("GLIBC_TUNABLES").value_or("");
  // Already set, by us or by whoever started the program.
  if (tunables.find("glibc.malloc.hugetlb") != std::string::npos) {
    keep_process_name(argv[0]);
    return;
  }
  // Only "madvise" needs the library's advice: "always" gives large pages
  // anyway, "never" not at all.
  auto mode = read_whole_file("/sys/kernel/mm/transparent_hugepage/enabled");
  if (!mode || mode->find("[madvise]") == std::string::npos) return;
  const std::string value =
      tunables.empty() ? std::string(kSetting) : tunables + ":" + std::string(kSetting);
  if (setenv("GLIBC_TUNABLES", value.c_str(), 1) != 0) return;
  // The program's own file by its real name, so the new start keeps the
  // process name the user knows (a start through /proc/self/exe would be
  // named "exe"); that link is the fallback when the file has been replaced.
  if (auto self = executable_path(); self && ::access(self->c_str(), X_OK) == 0)
    execv(self->c_str(), argv);
  execv("/proc/self/exe", argv);
  // Not started anew: go on as before, with the environment as it was.
  if (tunables.empty()) {
    unsetenv("GLIBC_TUNABLES");
  } else {
    setenv("GLIBC_TUNABLES", tunables.c_str(), 1);
  }
}
}  // namespace tavro::platform

namespace tavro::platform {

namespace {

// Writes all of `bytes` to `fd`; 0 or the errno of the failure.
int write_all(int fd, std::string_view bytes) {
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

namespace detail {

Status write_new_file(const std::filesystem::path& path, std::string_view bytes,
                      const std::filesystem::path& like, FileAccess access) {
  const mode_t mode = access == FileAccess::kPrivate ? 0600 : 0666;  // the umask narrows it
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    if (errno == EEXIST) return fail(ErrorKind::kExists, std::string(kAlreadyExistsText));
    return fail(ErrorKind::kIo, std::generic_category().message(errno));
  }
  int error = 0;
  struct stat was {};
  if (::lstat(like.c_str(), &was) == 0 && S_ISREG(was.st_mode) &&
      ::fchmod(fd, was.st_mode & 0777) != 0) {
    error = errno;
  }
  if (error == 0) error = write_all(fd, bytes);
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(path.c_str());
    return fail(ErrorKind::kIo, std::generic_category().message(error));
  }
  return {};
}

}  // namespace detail

Result<bool> make_directory(const std::filesystem::path& dir, FileAccess access) {
  if (::mkdir(dir.c_str(), access == FileAccess::kPrivate ? 0700 : 0777) == 0) return true;
  const int code = errno;
  struct stat st {};
  if (code == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
  return fail(ErrorKind::kIo, std::generic_category().message(code == EEXIST ? ENOTDIR : code));
}

std::optional<uint32_t> access_of_others(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || (st.st_mode & 077) == 0) return std::nullopt;
  return static_cast<uint32_t>(st.st_mode & 07777);
}

Status create_private_file(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return fail(ErrorKind::kExists, std::string(kAlreadyExistsText));
    return fail(ErrorKind::kIo, std::generic_category().message(errno));
  }
  // The umask may only narrow 0600, but say it plainly.
  int error = ::fchmod(fd, 0600) == 0 ? 0 : errno;
  if (error == 0) error = write_all(fd, bytes);
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(path.c_str());
    return fail(std::generic_category().message(error));
  }
  return {};
}

Result<bool> restrict_to_owner(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(std::generic_category().message(errno));
  if ((st.st_mode & 077) == 0) return false;
  if (::chmod(path.c_str(), st.st_mode & 0700) != 0)
    return fail(std::generic_category().message(errno));
  return true;
}

// No per-user protection here: the secret's file is the user's alone.
Result<std::string> protect_user_secret(std::string_view secret) { return std::string(secret); }

Result<std::string> unprotect_user_secret(std::string_view stored) {
  if (stored.starts_with(kProtectedSecretPrefix)) {
    return fail(
        std::string("Cannot read a protected secret: only the Windows user who stored it can"));
  }
  return std::string(stored);
}

namespace {
int reserved_output = STDOUT_FILENO;
}  // namespace

void use_parent_console() {}

Status reserve_standard_output() {
  std::signal(SIGPIPE, SIG_IGN);
  std::fflush(stdout);
  const int kept = ::dup(STDOUT_FILENO);
  if (kept < 0) return fail(std::generic_category().message(errno));
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    const int code = errno;
    ::close(kept);
    return fail(std::generic_category().message(code));
  }
  ::fcntl(kept, F_SETFD, FD_CLOEXEC);
  reserved_output = kept;
  return {};
}

Result<size_t> read_standard_input(char* buffer, size_t capacity) {
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, capacity);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return fail(std::generic_category().message(errno));
  }
}

Status write_reserved_output(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(reserved_output, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return fail(std::generic_category().message(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(put));
  }
  return {};
}

namespace {

void* run_thread_body(void* data) {
  (*static_cast<std::function<void()>*>(data))();
  return nullptr;
}

}  // namespace

Status run_thread_with_stack(size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attributes;
  if (int error = pthread_attr_init(&attributes); error != 0) return fail(std::strerror(error));
  int error = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread{};
  if (error == 0) error = pthread_create(&thread, &attributes, run_thread_body, &body);
  pthread_attr_destroy(&attributes);
  if (error != 0)
    return fail(std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")");
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace tavro::platform
