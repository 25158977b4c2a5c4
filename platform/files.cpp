#include "platform/platform.h"

#include <atomic>
#include <cerrno>
#include <fstream>
#include <system_error>

namespace tavro::platform {

namespace {
constexpr std::string_view kTempPrefix = ".tavro-save-";
// The longest file name that the common file systems take.
constexpr size_t kMaxTempNameLength = 255;

std::string errno_text(int fallback_errno) {
  int code = errno != 0 ? errno : fallback_errno;
  return std::generic_category().message(code);
}
}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path) {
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

Status replace_file_contents(const std::filesystem::path& path, std::string_view bytes) {
  static std::atomic<uint64_t> counter{0};
  std::filesystem::path temp_name(std::string(kTempPrefix) + std::to_string(counter.fetch_add(1)) + "-");
  // A long name would make the temporary one too long for the file system
  // while the file itself fits; the counter alone keeps it apart then.
  if (path.filename().native().size() + temp_name.native().size() <= kMaxTempNameLength) {
    temp_name += path.filename();
  }
  const auto temp = path.parent_path() / temp_name;
  {
    errno = 0;
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return fail(errno_text(EIO));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::string text = errno_text(EIO);
      std::error_code ignored;
      std::filesystem::remove(temp, ignored);
      return fail(text);
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return fail(ec.message());
  }
  return {};
}

}  // namespace tavro::platform
