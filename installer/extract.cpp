// The payload archive: read whole once to check it (digest, Zstandard frame
// and its checksum, tar structure, every entry's path and size) before
// anything is written, then unpacked entry by entry into a staging folder,
// streaming through the Zstandard decoder, and moved into place as a whole.
#include "installer/installer.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include "core/util/sha256.h"
#include "core/util/tar_reader.h"
#include "core/util/unicode.h"
#include "core/util/path_text.h"
#include "platform/platform.h"

namespace tavro::installer {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kIntegrityFailed = "Payload integrity check FAILED: ";

std::string errno_text() {
  return os_error_text(std::error_code(errno != 0 ? errno : EIO, std::generic_category()));
}

struct DStreamFree {
  void operator()(ZSTD_DStream* d) const { ZSTD_freeDStream(d); }
};

// Where the compressed bytes come from: a file or memory. A file is hashed as
// it is read when a digest is expected.
class CompressedInput {
 public:
  virtual ~CompressedInput() = default;
  virtual Result<size_t> read(char* buffer, size_t size) = 0;
  uint64_t bytes_read() const { return bytes_read_; }

 protected:
  uint64_t bytes_read_ = 0;
};

class FileInput final : public CompressedInput {
 public:
  FileInput(std::FILE* file, bool hash) : file_(file), hash_(hash) {}
  ~FileInput() override { std::fclose(file_); }
  Result<size_t> read(char* buffer, size_t size) override {
    errno = 0;
    size_t n = std::fread(buffer, 1, size, file_);
    if (n == 0 && std::ferror(file_)) return fail(errno_text());
    if (hash_) hasher_.update(std::string_view(buffer, n));
    bytes_read_ += n;
    return n;
  }
  // The rest of the file, for the digest, after the decoder stopped early.
  Status read_to_end() {
    std::string block(kHashBlockSize, '\0');
    for (;;) {
      auto got = read(block.data(), block.size());
      if (!got) return fail(got.error());
      if (*got == 0) return {};
    }
  }
  std::string digest() { return hasher_.finish_hex(); }

 private:
  std::FILE* file_;
  bool hash_;
  Sha256 hasher_;
};

class MemoryInput final : public CompressedInput {
 public:
  explicit MemoryInput(std::string_view bytes) : bytes_(bytes) {}
  Result<size_t> read(char* buffer, size_t size) override {
    size_t n = std::min(size, bytes_.size());
    std::memcpy(buffer, bytes_.data(), n);
    bytes_.remove_prefix(n);
    bytes_read_ += n;
    return n;
  }

 private:
  std::string_view bytes_;
};

// What stopped the decompressed stream, so that the message can say whether
// the archive could not be read, is cut short or is damaged.
enum class SourceFailure { kNone, kRead, kTruncated, kDamaged };

// The decompressed tar stream over a compressed input.
class ZstdSource {
 public:
  explicit ZstdSource(CompressedInput& input)
      : input_(input), in_buf_(ZSTD_DStreamInSize(), '\0') {}

  Status start() {
    stream_.reset(ZSTD_createDStream());
    if (!stream_) return fail("ZSTD_createDStream failed");
    size_t rc = ZSTD_initDStream(stream_.get());
    if (ZSTD_isError(rc)) return fail(ZSTD_getErrorName(rc));
    return {};
  }

  Result<size_t> read(char* out, size_t size) {
    if (failure_ != SourceFailure::kNone) return fail(cause_);
    if (size == 0) return size_t{0};
    ZSTD_outBuffer output{out, size, 0};
    for (;;) {
      if (in_.pos == in_.size && !at_end_) {
        auto got = input_.read(in_buf_.data(), in_buf_.size());
        if (!got) return stop(SourceFailure::kRead, got.error());
        if (*got == 0)
          at_end_ = true;
        else
          in_ = ZSTD_inBuffer{in_buf_.data(), *got, 0};
      }
      if (at_end_ && in_.pos == in_.size && frame_done_) return size_t{0};
      const size_t consumed = in_.pos;
      const size_t rc = ZSTD_decompressStream(stream_.get(), &output, &in_);
      if (ZSTD_isError(rc)) {
        if (ZSTD_getErrorCode(rc) == ZSTD_error_checksum_wrong) {
          return stop(SourceFailure::kDamaged,
                      "the content does not match the checksum of its Zstandard frame");
        }
        return stop(SourceFailure::kDamaged, std::string("Zstandard: ") + ZSTD_getErrorName(rc));
      }
      frame_done_ = rc == 0;
      if (output.pos > 0) return output.pos;
      // The file has ended; the decoder had nothing left to give.
      if (at_end_ && in_.pos == consumed && !frame_done_) {
        return stop(SourceFailure::kTruncated, "the Zstandard stream ends inside its frame");
      }
    }
  }

  // Reads what follows the tar archive up to the end of the frame, whose
  // checksum the decoder checks there.
  Status drain() {
    std::string scratch(1 << 16, '\0');
    for (;;) {
      auto got = read(scratch.data(), scratch.size());
      if (!got) return fail(got.error());
      if (*got == 0) return {};
    }
  }

  SourceFailure failure() const { return failure_; }
  const std::string& cause() const { return cause_; }

 private:
  Result<size_t> stop(SourceFailure kind, std::string cause) {
    failure_ = kind;
    cause_ = std::move(cause);
    return fail(cause_);
  }

  CompressedInput& input_;
  std::unique_ptr<ZSTD_DStream, DStreamFree> stream_;
  std::string in_buf_;
  ZSTD_inBuffer in_{nullptr, 0, 0};
  bool at_end_ = false;
  bool frame_done_ = true;
  SourceFailure failure_ = SourceFailure::kNone;
  std::string cause_;
};

bool has_drive_prefix(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// Whether a link's target stays inside the destination: a symbolic link
// resolves from its own folder, a hard link from the archive root.
bool link_stays_inside(const std::vector<std::string>& entry_parts, const tar::TarEntry& entry) {
  const std::string& target = entry.link_path;
  if (target.starts_with('/') || target.starts_with('\\') || has_drive_prefix(target)) return false;
  int64_t depth =
      entry.type == '2' && !entry_parts.empty() ? static_cast<int64_t>(entry_parts.size()) - 1 : 0;
  std::string current;
  auto step = [&]() {
    if (current == "..")
      --depth;
    else if (!current.empty() && current != ".")
      ++depth;
    current.clear();
    return depth >= 0;
  };
  for (char c : target) {
    if (c == '/' || c == '\\') {
      if (!step()) return false;
    } else {
      current.push_back(c);
    }
  }
  return step();
}

// An entry's place below the destination, or why it has none.
Result<std::vector<std::string>> entry_parts(const tar::TarEntry& entry) {
  const std::string& raw = entry.path;
  if (!is_valid_utf8(raw)) {
    return fail("Failed to read entry path: only Unicode paths are supported on Windows: " +
                utf8_lossy(raw));
  }
  if (raw.starts_with('/') || raw.starts_with('\\') || has_drive_prefix(raw)) {
    return fail("Path traversal: archive entry '" + raw + "' is absolute");
  }
  std::vector<std::string> parts;
  std::string current;
  bool climbs = false;
  auto flush = [&]() {
    if (current == "..")
      climbs = true;
    else if (!current.empty() && current != ".")
      parts.push_back(current);
    current.clear();
  };
  for (char c : raw) {
    if (c == '/' || c == '\\')
      flush();
    else
      current.push_back(c);
  }
  flush();
  if (climbs) return fail("Path traversal: archive entry '" + raw + "' contains '..'");
  if ((entry.type == '1' || entry.type == '2') && !link_stays_inside(parts, entry)) {
    return fail("Path traversal: archive entry '" + raw + "' links outside the destination");
  }
  // The archive root ("./") is the destination itself; a file cannot take
  // its place.
  if (parts.empty() && entry.is_file()) {
    return fail("Path traversal: archive entry '" + raw + "' resolves to empty path");
  }
  return parts;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

fs::path relative_path(const std::vector<std::string>& parts) {
  fs::path out;
  for (const auto& part : parts) out /= path_from_utf8(part);
  return out;
}

// The text of a failure of the decompressed stream or the tar structure met
// while entry `index` (`path`, when known) was read.
std::string stream_failure(ZstdSource& source, std::string_view archive, uint64_t index,
                           std::string_view path, const std::string& tar_error) {
  // Damage to the compressed bytes often shows first as a tar header that
  // does not add up; the frame's checksum at its end tells the real cause.
  if (source.failure() == SourceFailure::kNone) (void)source.drain();
  std::string entry = "entry " + std::to_string(index);
  if (!path.empty()) entry += " ('" + std::string(path) + "')";
  switch (source.failure()) {
    case SourceFailure::kRead:
      return "Failed to read payload archive " + std::string(archive) + ": " + source.cause();
    case SourceFailure::kTruncated:
      return std::string(kIntegrityFailed) + "the archive is cut short: " + source.cause();
    case SourceFailure::kDamaged:
      return std::string(kIntegrityFailed) + "the archive is damaged: " + source.cause();
    case SourceFailure::kNone: break;
  }
  if (tar_error == "unexpected end of tar archive") {
    return std::string(kIntegrityFailed) + "the tar archive ends inside " + entry;
  }
  return std::string(kIntegrityFailed) + "the tar archive is damaged at " + entry + ": " +
         tar_error;
}

using OpenInput = std::function<Result<std::unique_ptr<CompressedInput>>()>;

struct Walked {
  uint64_t entries = 0;
};

// One walk over the whole archive. With `into` unset nothing is written;
// otherwise every file and folder lands in the placement's staging folder.
Status walk_archive(const InstallerApp* app, CompressedInput& input, std::string_view archive_name,
                    uint64_t total, ProgressSpan span, Placement* into, Walked& walked) {
  ZstdSource source(input);
  if (auto ok = source.start(); !ok) {
    return fail(std::string(into ? "Failed to create zstd decoder: "
                                 : "Failed to create zstd decoder for counting: ") +
                ok.error());
  }
  tar::TarReader reader([&](char* b, size_t n) { return source.read(b, n); });
  std::string buffer(1 << 16, '\0');
  fs::path made_folder;
  for (uint64_t i = 0;; ++i) {
    auto next = reader.next();
    if (!next) return fail(stream_failure(source, archive_name, i, "", next.error()));
    if (!*next) break;
    const tar::TarEntry& entry = **next;
    auto parts = entry_parts(entry);
    if (!parts) return fail(parts.error());
    walked.entries = i + 1;
    const std::string relative = joined(*parts, "/");

    std::FILE* out = nullptr;
    fs::path target;
    if (into) {
      ProgressPayload progress;
      double pct = total == 0
                       ? span.from
                       : span.from + (static_cast<double>(i + 1) / static_cast<double>(total)) *
                                         (span.to - span.from);
      progress.percent = static_cast<uint8_t>(std::clamp(pct, 0.0, 255.0));
      progress.currentFile = parts->empty() ? std::string() : parts->back();
      progress.detail = "Extracting: " + joined(*parts, "\\");
      emit_progress(*app, std::move(progress));
      if (parts->empty()) continue;  // the archive root: the destination itself

      const fs::path rel = relative_path(*parts);
      target = into->target() / rel;
      const fs::path staged = into->staged_path(rel);
      std::error_code ec;
      // Entries of one folder follow each other: its folder is made once.
      if (staged.parent_path() != made_folder) {
        fs::create_directories(staged.parent_path(), ec);
        if (ec)
          return fail("Failed to create directory " + utf8_from_path(target.parent_path()) + ": " +
                      os_error_text(ec));
        made_folder = staged.parent_path();
      }
      if (entry.is_directory()) {
        fs::create_directories(staged, ec);
        if (ec)
          return fail("Failed to create directory " + utf8_from_path(target) + ": " +
                      os_error_text(ec));
        into->note_staged(relative + "/");
      } else if (entry.is_file()) {
        errno = 0;
        out = platform::open_file_stream(staged, "wb");
        if (!out)
          return fail("Failed to create file " + utf8_from_path(target) + ": " + errno_text());
        into->note_staged(relative);
      } else if (parts->size() > 1) {
        // Other kinds make nothing of their own; their folders still come.
        into->note_staged(joined({parts->begin(), parts->end() - 1}, "/") + "/");
      }
    }
    // Every entry's data is read to its end: a size that the stream cannot
    // fill shows here, not after the files are in place.
    for (;;) {
      auto got = reader.read_data(buffer.data(), buffer.size());
      if (!got) {
        if (out) std::fclose(out);
        return fail(stream_failure(source, archive_name, i, entry.path, got.error()));
      }
      if (*got == 0) break;
      if (out && std::fwrite(buffer.data(), 1, *got, out) != *got) {
        std::string why = errno_text();
        std::fclose(out);
        return fail("Failed to write file " + utf8_from_path(target) + ": " + why);
      }
    }
    if (out) {
      errno = 0;
      if (std::fclose(out) != 0)
        return fail("Failed to write file " + utf8_from_path(target) + ": " + errno_text());
      // A program stays a program; other files and folders keep the
      // system's default modes.
      if ((entry.mode & 0111) != 0) {
        const fs::path staged = into->staged_path(relative_path(*parts));
        std::error_code ec;
        const auto perms = fs::status(staged, ec).permissions();
        auto exec = fs::perms::none;
        if ((perms & fs::perms::owner_read) != fs::perms::none) exec |= fs::perms::owner_exec;
        if ((perms & fs::perms::group_read) != fs::perms::none) exec |= fs::perms::group_exec;
        if ((perms & fs::perms::others_read) != fs::perms::none) exec |= fs::perms::others_exec;
        if (!ec) fs::permissions(staged, exec, fs::perm_options::add, ec);
        if (ec)
          return fail("Failed to write file " + utf8_from_path(target) + ": " + os_error_text(ec));
      }
    }
  }
  if (!reader.closed_by_end_block()) {
    if (input.bytes_read() == 0)
      return fail(std::string(kIntegrityFailed) + "the archive is empty");
    if (source.failure() != SourceFailure::kNone)
      return fail(stream_failure(source, archive_name, walked.entries, "", ""));
    return fail(std::string(kIntegrityFailed) + "the tar archive stops after entry " +
                std::to_string(walked.entries == 0 ? 0 : walked.entries - 1) +
                " without its closing blocks");
  }
  if (auto ok = source.drain(); !ok)
    return fail(stream_failure(source, archive_name, walked.entries, "", ok.error()));
  return {};
}

Status check_digest(const std::string& expected, const std::string& actual) {
  if (ascii_lower(expected) != actual) {
    return fail(std::string(kIntegrityFailed) + "expected SHA-256 " + expected + ", got " + actual);
  }
  return {};
}

Result<std::unique_ptr<FileInput>> open_file(const fs::path& archive, bool hash) {
  errno = 0;
  std::FILE* file = platform::open_file_stream(archive, "rb");
  if (!file) return fail(errno_text());
  return std::make_unique<FileInput>(file, hash);
}

}  // namespace

Result<uint64_t> verify_payload(const InstallerApp& app, const fs::path& archive,
                                const std::optional<std::string>& expected_sha256) {
  emit_progress(app, ProgressPayload{0, std::nullopt, "Verifica integrità pacchetto..."});
  auto input = open_file(archive, expected_sha256.has_value());
  if (!input) {
    if (expected_sha256)
      return fail("Failed to open " + utf8_from_path(archive) + " for hashing: " + input.error());
    return fail("Failed to open payload for counting: " + input.error());
  }
  Walked walked;
  auto structure = walk_archive(nullptr, **input, utf8_from_path(archive), 0, {}, nullptr, walked);
  if (expected_sha256) {
    // The digest speaks first: a file that is not the one the description
    // promises is refused as such, whatever else is wrong with it.
    if (auto rest = (*input)->read_to_end(); !rest) {
      return fail("Failed to read " + utf8_from_path(archive) + " for hashing: " + rest.error());
    }
    if (auto ok = check_digest(*expected_sha256, (*input)->digest()); !ok) return fail(ok.error());
  }
  if (!structure) return fail(structure.error());
  return walked.entries;
}

Result<uint64_t> verify_archive_bytes(std::string_view archive) {
  MemoryInput input(archive);
  Walked walked;
  if (auto ok = walk_archive(nullptr, input, "in memory", 0, {}, nullptr, walked); !ok)
    return fail(ok.error());
  return walked.entries;
}

Status unpack_payload(const InstallerApp& app, const fs::path& archive,
                      const std::optional<std::string>& expected_sha256, uint64_t total,
                      Placement& into, ProgressSpan span) {
  auto input = open_file(archive, expected_sha256.has_value());
  if (!input) return fail("Failed to open payload archive: " + input.error());
  Walked walked;
  if (auto ok = walk_archive(&app, **input, utf8_from_path(archive), total, span, &into, walked);
      !ok)
    return ok;
  if (expected_sha256) {
    if (auto rest = (*input)->read_to_end(); !rest) {
      return fail("Failed to read payload archive " + utf8_from_path(archive) + ": " +
                  rest.error());
    }
    if (auto ok = check_digest(*expected_sha256, (*input)->digest()); !ok) {
      return fail("Failed to read payload archive " + utf8_from_path(archive) +
                  ": the file changed while it was installed");
    }
  }
  return {};
}

Status unpack_archive_bytes(const InstallerApp& app, std::string_view archive, uint64_t total,
                            Placement& into, ProgressSpan span) {
  MemoryInput input(archive);
  Walked walked;
  return walk_archive(&app, input, "in memory", total, span, &into, walked);
}

Status extract_payload(const InstallerApp& app, const fs::path& archive,
                       const fs::path& destination,
                       const std::optional<std::string>& expected_sha256,
                       std::vector<std::string>* placed) {
  auto total = verify_payload(app, archive, expected_sha256);
  if (!total) return fail(total.error());
  auto placement = Placement::begin(destination);
  if (!placement) return fail(placement.error());
  if (auto ok = unpack_payload(app, archive, expected_sha256, *total, *placement); !ok) return ok;
  if (auto ok = placement->commit(); !ok) return ok;
  if (placed) *placed = placement->placed();
  placement->finish();
  return {};
}

Status extract_archive_bytes(const InstallerApp& app, std::string_view archive,
                             const fs::path& destination, std::vector<std::string>* placed) {
  auto total = verify_archive_bytes(archive);
  if (!total) return fail(total.error());
  auto placement = Placement::begin(destination);
  if (!placement) return fail(placement.error());
  if (auto ok = unpack_archive_bytes(app, archive, *total, *placement); !ok) return ok;
  if (auto ok = placement->commit(); !ok) return ok;
  if (placed) *placed = placement->placed();
  placement->finish();
  return {};
}

}  // namespace tavro::installer
