// The payload archive: checked against its digest, counted, then unpacked
// entry by entry, streaming through the Zstandard decoder.
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>

#include "core/util/sha256.h"
#include "core/util/tar_reader.h"
#include "core/util/unicode.h"
#include "installer/installer.h"

namespace tavro::installer {

namespace fs = std::filesystem;

namespace {

std::string errno_text() { return os_error_text(std::error_code(errno != 0 ? errno : EIO, std::generic_category())); }
struct DStreamFree {
  void operator()(ZSTD_DStream* d) const { ZSTD_freeDStream(d); }
};

// Where the compressed bytes come from: a file or memory.
class CompressedInput {
 public:
  virtual ~CompressedInput() = default;
  virtual Result<size_t> read(char* buffer, size_t size) = 0;
};

class FileInput final : public CompressedInput {
 public:
  explicit FileInput(std::FILE* file) : file_(file) {}
  ~FileInput() override { std::fclose(file_); }
  Result<size_t> read(char* buffer, size_t size) override {
    size_t n = std::fread(buffer, 1, size, file_);
    if (n == 0 && std::ferror(file_)) return fail(errno_text());
    return n;
  }

 private:
  std::FILE* file_;
};

class MemoryInput final : public CompressedInput {
 public:
  explicit MemoryInput(std::string_view bytes) : bytes_(bytes) {}
  Result<size_t> read(char* buffer, size_t size) override {
    size_t n = std::min(size, bytes_.size());
    std::memcpy(buffer, bytes_.data(), n);
    bytes_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view bytes_;
};

// The decompressed tar stream over a compressed input.
class ZstdSource {
 public:
  explicit ZstdSource(std::unique_ptr<CompressedInput> input)
      : input_(std::move(input)), in_buf_(ZSTD_DStreamInSize(), '\0') {}

  Status start() {
    stream_.reset(ZSTD_createDStream());
    if (!stream_) return fail("ZSTD_createDStream failed");
    size_t rc = ZSTD_initDStream(stream_.get());
    if (ZSTD_isError(rc)) return fail(ZSTD_getErrorName(rc));
    return {};
  }

  Result<size_t> read(char* out, size_t size) {
    ZSTD_outBuffer output{out, size, 0};
    while (output.pos == 0) {
      if (in_.pos == in_.size) {
        if (at_end_) return size_t{0};
        auto got = input_->read(in_buf_.data(), in_buf_.size());
        if (!got) return fail(got.error());
        if (*got == 0) {
          at_end_ = true;
          if (!frame_done_) return fail("zstd stream ends inside a frame");
          return size_t{0};
        }
        in_ = ZSTD_inBuffer{in_buf_.data(), *got, 0};
      }
      size_t rc = ZSTD_decompressStream(stream_.get(), &output, &in_);
      if (ZSTD_isError(rc)) return fail(std::string("zstd: ") + ZSTD_getErrorName(rc));
      frame_done_ = rc == 0;
    }
    return output.pos;
  }

 private:
  std::unique_ptr<CompressedInput> input_;
  std::unique_ptr<ZSTD_DStream, DStreamFree> stream_;
  std::string in_buf_;
  ZSTD_inBuffer in_{nullptr, 0, 0};
  bool at_end_ = false;
  bool frame_done_ = true;
};

using OpenInput = std::function<Result<std::unique_ptr<CompressedInput>>()>;

std::string last_component(const std::vector<std::string>& parts) {
  return parts.empty() ? std::string() : parts.back();
}

bool has_drive_prefix(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// Whether a link's target stays inside the destination: a symbolic link
// resolves from its own folder, a hard link from the archive root.
bool link_stays_inside(const std::vector<std::string>& entry_parts, const tar::TarEntry& entry) {
  const std::string& target = entry.link_path;
  if (target.starts_with('/') || target.starts_with('\\') || has_drive_prefix(target)) return false;
  int64_t depth = entry.type == '2' && !entry_parts.empty() ? static_cast<int64_t>(entry_parts.size()) - 1 : 0;
  std::string current;
  auto step = [&]() {
    if (current == "..") --depth;
    else if (!current.empty() && current != ".") ++depth;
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

Status extract_entries(const InstallerApp& app, const OpenInput& open_input,
                       const fs::path& destination, std::vector<std::string>* placed) {
  // Counting pass: how many entries, for exact percentages.
  uint64_t total = 0;
  {
    auto input = open_input();
    if (!input) return fail("Failed to open payload for counting: " + input.error());
    ZstdSource source(std::move(*input));
    if (auto ok = source.start(); !ok) return fail("Failed to create zstd decoder for counting: " + ok.error());
    tar::TarReader reader([&](char* b, size_t n) { return source.read(b, n); });
    for (;;) {
      auto entry = reader.next();
      if (!entry) {
        ++total;
        break;
      }
      if (!*entry) break;
      ++total;
    }
  }

  auto input = open_input();
  if (!input) return fail("Failed to open payload archive: " + input.error());
  ZstdSource source(std::move(*input));
  if (auto ok = source.start(); !ok) return fail("Failed to create zstd decoder: " + ok.error());
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return fail("Failed to create destination directory: " + os_error_text(ec));
  tar::TarReader reader([&](char* b, size_t n) { return source.read(b, n); });
  std::string buffer(1 << 16, '\0');
  for (uint64_t i = 0;; ++i) {
    auto next = reader.next();
    if (!next) return fail("Failed to read archive entry " + std::to_string(i) + ": " + next.error());
    if (!*next) return {};
    const tar::TarEntry& entry = **next;
    if (!is_valid_utf8(entry.path)) {
      return fail("Failed to read entry path: only Unicode paths are supported on Windows: " +
                  utf8_lossy(entry.path));
    }
    const std::string& raw = entry.path;
    if (raw.starts_with('/') || raw.starts_with('\\') || has_drive_prefix(raw)) {
      return fail("Path traversal: archive entry '" + raw + "' is absolute");
    }
    std::vector<std::string> parts;
    std::string current;
    auto flush = [&]() -> Status {
      if (current == "..") return fail("Path traversal: archive entry '" + raw + "' contains '..'");
      if (!current.empty() && current != ".") parts.push_back(current);
      current.clear();
      return {};
    };
    for (char c : raw) {
      if (c == '/' || c == '\\') {
        if (auto ok = flush(); !ok) return ok;
      } else {
        current.push_back(c);
      }
    }
    if (auto ok = flush(); !ok) return ok;
    if ((entry.type == '1' || entry.type == '2') && !link_stays_inside(parts, entry)) {
      return fail("Path traversal: archive entry '" + raw + "' links outside the destination");
    }
    std::string shown;
    fs::path relative;
    for (const auto& part : parts) {
      if (!shown.empty()) shown += "\\";
      shown += part;
      relative /= part;
    }
    ProgressPayload progress;
    double pct = total == 0 ? 0.0 : (static_cast<double>(i + 1) / static_cast<double>(total)) * 85.0;
    progress.percent = static_cast<uint8_t>(std::clamp(pct, 0.0, 255.0));
    progress.currentFile = last_component(parts);
    progress.detail = "Extracting: " + shown;
    emit_progress(app, std::move(progress));

    if (parts.empty()) {
      // The archive root ("./"): the destination itself, which exists. A
      // file cannot take the destination's place.
      if (entry.is_file()) return fail("Path traversal: archive entry '" + raw + "' resolves to empty path");
      continue;
    }
    const fs::path target = destination / relative;
    const fs::path parent = target.parent_path();
    if (placed) {
      // Folders made on the way belong to the installation as well.
      std::vector<std::string> made;
      fs::path rel = relative.parent_path();
      for (; !rel.empty() && !fs::exists(destination / rel, ec); rel = rel.parent_path()) {
        made.push_back(rel.generic_string() + "/");
      }
      placed->insert(placed->end(), made.rbegin(), made.rend());
    }
    fs::create_directories(parent, ec);
    if (ec) return fail("Failed to create directory " + parent.string() + ": " + os_error_text(ec));
    if (entry.is_file()) {
      // Never write through a link already standing at the target.
      if (fs::is_symlink(fs::symlink_status(target, ec))) fs::remove(target, ec);
      std::FILE* out = std::fopen(target.string().c_str(), "wb");
      if (!out) return fail("Failed to create file " + target.string() + ": " + errno_text());
      for (;;) {
        auto got = reader.read_data(buffer.data(), buffer.size());
        if (!got) {
          std::fclose(out);
          return fail("Failed to write file " + target.string() + ": " + got.error());
        }
        if (*got == 0) break;
        if (std::fwrite(buffer.data(), 1, *got, out) != *got) {
          std::string why = errno_text();
          std::fclose(out);
          return fail("Failed to write file " + target.string() + ": " + why);
        }
      }
      if (std::fclose(out) != 0) return fail("Failed to write file " + target.string() + ": " + errno_text());
      if (placed) placed->push_back(relative.generic_string());
    } else if (entry.is_directory()) {
      fs::create_directories(target, ec);
      if (ec) return fail("Failed to create directory " + target.string() + ": " + os_error_text(ec));
      if (placed) placed->push_back(relative.generic_string() + "/");
    }
  }
}

}  // namespace

Status extract_payload(const InstallerApp& app, const fs::path& archive, const fs::path& destination,
                       const std::optional<std::string>& expected_sha256,
                       std::vector<std::string>* placed) {
  if (expected_sha256) {
    emit_progress(app, ProgressPayload{0, std::nullopt, "Verifica integrità pacchetto..."});
    std::FILE* file = std::fopen(archive.string().c_str(), "rb");
    if (!file) return fail("Failed to open " + archive.string() + " for hashing: " + errno_text());
    Sha256 hasher;
    std::string block(kHashBlockSize, '\0');
    for (;;) {
      size_t n = std::fread(block.data(), 1, block.size(), file);
      if (n == 0) {
        if (std::ferror(file)) {
          std::string why = errno_text();
          std::fclose(file);
          return fail("Failed to read " + archive.string() + " for hashing: " + why);
        }
        break;
      }
      hasher.update(std::string_view(block.data(), n));
    }
    std::fclose(file);
    std::string actual = hasher.finish_hex();
    const std::string& expected = *expected_sha256;
    if (ascii_lower(expected) != actual) {
      return fail("Payload integrity check FAILED: expected SHA-256 " + expected + ", got " + actual);
    }
  }
  return extract_entries(
      app,
      [&]() -> Result<std::unique_ptr<CompressedInput>> {
        std::FILE* file = std::fopen(archive.string().c_str(), "rb");
        if (!file) return fail(errno_text());
        return std::unique_ptr<CompressedInput>(std::make_unique<FileInput>(file));
      },
      destination, placed);
}

Status extract_archive_bytes(const InstallerApp& app, std::string_view archive, const fs::path& destination,
                             std::vector<std::string>* placed) {
  return extract_entries(
      app,
      [&]() -> Result<std::unique_ptr<CompressedInput>> {
        return std::unique_ptr<CompressedInput>(std::make_unique<MemoryInput>(archive));
      },
      destination, placed);
}

}  // namespace tavro::installer
