#include "platform/platform.h"
#include "platform/new_file.h"
#include "platform/system.h"

#include <charconv>
#include <chrono>
#include <cerrno>
#include <fstream>
#include <system_error>

#include "core/util/hex.h"
#include "platform/name_locks.h"
#include "core/util/sha256.h"

namespace tavro::platform {

namespace {
constexpr std::string_view kTempPrefix = ".tavro-save-";
// The longest file name that the common file systems take.
constexpr size_t kMaxTempNameLength = 255;
// Random bytes in a temporary name (twice as many hex digits): 128 bits,
// which nobody guesses.
constexpr size_t kTempRandomBytes = 16;
// A temporary file of the older form (no process id in its name) that has not
// been written to for this long belongs to no write in progress.
constexpr auto kOldTemporaryAge = std::chrono::hours(1);

std::string errno_text(int fallback_errno) {
  int code = errno != 0 ? errno : fallback_errno;
  return std::generic_category().message(code);
}

// Whole-file reads and replacements of one path, from any thread of this
// process, take turns: two saves of one file never overlap (on Windows a
// rename over a file that is being read would fail), and a read sees the
// file before or after a save. Paths are compared as absolute, normal forms,
// without letter case where the file system ignores it.
NameLocks& file_locks() {
  static NameLocks* locks = new NameLocks();
  return *locks;
}

std::string lock_name(const std::filesystem::path& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  auto text = (ec ? path : absolute).lexically_normal().u8string();
  std::string name(text.begin(), text.end());
  if (file_names_ignore_case()) {
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return name;
}
}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  auto held = file_locks().shared(lock_name(path));
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (ec) return fail(ec.message());
  if (std::filesystem::is_directory(status)) {
    return fail(std::make_error_code(std::errc::is_a_directory).message());
  }
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(errno_text(EIO));
  std::string bytes;
  auto size = std::filesystem::file_size(path, ec);
  if (!ec) bytes.reserve(static_cast<size_t>(size));
  char buffer[1 << 16];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.append(buffer, static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) return fail(errno_text(EIO));
  return bytes;
}

bool is_temporary_file_name(std::string_view name) { return name.starts_with(kTempPrefix); }

namespace {

// The digits at the front of `text`, taken off it; nullopt when there are none.
std::optional<uint64_t> take_number(std::string_view& text) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return value;
}

// Takes the lower-case hex digits at the front of `text` off it; false when
// there are none. The counter of the numbered form is such a run too.
bool take_hex(std::string_view& text) {
  size_t n = 0;
  while (n < text.size() &&
         ((text[n] >= '0' && text[n] <= '9') || (text[n] >= 'a' && text[n] <= 'f'))) {
    ++n;
  }
  text.remove_prefix(n);
  return n > 0;
}

// Whether a temporary file's writer is surely gone: its process id (the
// numbered and random forms, ".{pid}.{counter or random}-") no longer runs or
// is this process's own (left by an earlier run that had the same id), or
// (the older form, without one) the file has not been written to for a long
// time.
bool is_stale_temporary(const std::filesystem::path& path, std::string_view name) {
  std::string_view rest = name.substr(kTempPrefix.size());
  auto first = take_number(rest);
  if (!first) return false;
  if (rest.starts_with('.')) {
    rest.remove_prefix(1);
    if (!take_hex(rest) || !rest.starts_with('-')) return false;
    return *first == current_process_id() || !process_is_running(*first);
  }
  if (!rest.starts_with('-')) return false;
  std::error_code ec;
  auto written = std::filesystem::last_write_time(path, ec);
  return !ec && std::filesystem::file_time_type::clock::now() - written > kOldTemporaryAge;
}

std::string path_text(const std::filesystem::path& path) {
  auto text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

// What a save may replace: nothing, a regular file, or a link (the rename
// replaces the link itself). A FIFO or a device would stop being one, and a
// program reading it would lose it; it is left as it is.
Status check_replaceable(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  // What cannot be looked at shows in the write itself.
  if (ec) return {};
  std::string_view what;
  switch (status.type()) {
    case std::filesystem::file_type::not_found:
    case std::filesystem::file_type::regular:
    case std::filesystem::file_type::symlink: return {};
    case std::filesystem::file_type::directory:
      return fail(ErrorKind::kIo, std::make_error_code(std::errc::is_a_directory).message());
    case std::filesystem::file_type::fifo: what = "a FIFO (named pipe)"; break;
    case std::filesystem::file_type::character: what = "a character device"; break;
    case std::filesystem::file_type::block: what = "a block device"; break;
    case std::filesystem::file_type::socket: what = "a socket"; break;
    default: what = "something other than a file"; break;
  }
  return fail(ErrorKind::kInvalidInput, "Not a regular file: " + path_text(path) + " is " +
                                            std::string(what) + ", which a save leaves as it is");
}

// replace_file_via without the turn-taking, which its callers hold.
Status replace_through(const std::filesystem::path& path, const std::filesystem::path& temp,
                       std::string_view bytes, FileAccess access) {
  if (auto replaceable = check_replaceable(path); !replaceable) return replaceable;
  if (auto written = detail::write_new_file(temp, bytes, path, access); !written) return written;
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return fail(ec.message());
  }
  return {};
}

}  // namespace

std::vector<std::string> remove_stale_temporary_files(const std::filesystem::path& dir,
                                                      std::string_view for_file) {
  std::vector<std::string> removed;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return removed;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto name_u8 = it->path().filename().u8string();
    const std::string_view name(reinterpret_cast<const char*>(name_u8.data()), name_u8.size());
    if (!is_temporary_file_name(name)) continue;
    if (!for_file.empty() && !name.ends_with("-" + std::string(for_file))) continue;
    std::error_code entry_ec;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(it->path(), entry_ec)))
      continue;
    if (!is_stale_temporary(it->path(), name)) continue;
    if (std::filesystem::remove(it->path(), entry_ec)) removed.emplace_back(name);
  }
  return removed;
}

Status replace_file_contents(const std::filesystem::path& path, std::string_view bytes,
                             FileAccess access) {
  auto held = file_locks().exclusive(lock_name(path));
  auto random = random_bytes(kTempRandomBytes);
  if (!random) return fail(random.error());
  std::filesystem::path temp_name(std::string(kTempPrefix) + std::to_string(current_process_id()) +
                                  "." + hex_lower(*random) + "-");
  // A long name would make the temporary one too long for the file system
  // while the file itself fits; the random part alone keeps it apart then.
  if (path.filename().native().size() + temp_name.native().size() <= kMaxTempNameLength) {
    temp_name += path.filename();
  }
  return replace_through(path, path.parent_path() / temp_name, bytes, access);
}

Status replace_file_via(const std::filesystem::path& path, const std::filesystem::path& temporary,
                        std::string_view bytes, FileAccess access) {
  auto held = file_locks().exclusive(lock_name(path));
  return replace_through(path, temporary, bytes, access);
}

Status make_directories(const std::filesystem::path& dir, FileAccess access) {
  std::error_code ec;
  if (dir.empty() || std::filesystem::is_directory(dir, ec)) return {};
  const std::filesystem::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    if (auto made = make_directories(parent, access); !made) return made;
  }
  auto made = make_directory(dir, access);
  if (!made) return fail(made.error());
  return {};
}

}  // namespace tavro::platform
