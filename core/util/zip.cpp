#include "core/util/zip.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace tavro::zip {
namespace {

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint16_t kZip64ExtraId = 0x0001;

constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kEndSize = 22;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kMaxCommentLength = 0xFFFF;

constexpr uint16_t kFlagEncrypted = 1 << 0;
constexpr uint16_t kFlagStrongEncryption = 1 << 6;
constexpr uint16_t kFlagUtf8 = 1 << 11;

constexpr uint16_t kVersion = 20;
constexpr uint16_t kDosTime = 0x0000;  // 00:00:00
constexpr uint16_t kDosDate = 0x0021;  // 1980-01-01

// Deflate cannot expand more than this: a 258-byte match costs at least two
// bits. Declared sizes beyond it are lies, refused before allocating.
constexpr uint64_t kMaxDeflateRatio = 1032;
constexpr uint64_t kDeflateRatioSlack = 4096;

template <class Integer>
std::string number(Integer value) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, end);
}

std::unexpected<Error> invalid(std::string_view cause) {
  return fail(ErrorKind::kDamaged, "invalid Zip archive: " + std::string(cause));
}

std::unexpected<Error> unsupported(std::string_view cause) {
  return fail(ErrorKind::kUnsupported, "unsupported Zip archive: " + std::string(cause));
}

uint16_t get16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

uint32_t get32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(get16(b, at)) | static_cast<uint32_t>(get16(b, at + 2)) << 16;
}

uint64_t get64(std::string_view b, size_t at) {
  return static_cast<uint64_t>(get32(b, at)) | static_cast<uint64_t>(get32(b, at + 4)) << 32;
}

void put16(std::string& out, uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

void put32(std::string& out, uint32_t value) {
  put16(out, static_cast<uint16_t>(value & 0xFFFF));
  put16(out, static_cast<uint16_t>(value >> 16));
}

// True when [offset, offset + length) lies inside a buffer of `size` bytes,
// without overflowing on hostile 64-bit values.
bool fits(uint64_t offset, uint64_t length, uint64_t size) {
  return offset <= size && length <= size - offset;
}

// The end record, preferring one whose comment ends exactly at the end of the
// buffer so that a comment quoting the signature does not mislead us.
std::optional<size_t> find_end_record(std::string_view bytes) {
  if (bytes.size() < kEndSize) return std::nullopt;
  const size_t last = bytes.size() - kEndSize;
  const size_t first = last > kMaxCommentLength ? last - kMaxCommentLength : 0;
  std::optional<size_t> loose;
  for (size_t at = last + 1; at-- > first;) {
    if (get32(bytes, at) != kEndSignature) continue;
    const size_t comment = get16(bytes, at + 20);
    if (at + kEndSize + comment == bytes.size()) return at;
    if (!loose && at + kEndSize + comment <= bytes.size()) loose = at;
  }
  return loose;
}

struct Directory {
  uint64_t count = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  uint64_t end = 0;  // first byte after the central directory's room
};

// Reads the classic end record and, when present, the Zip64 record it points
// past. A stray locator signature is ignored unless the classic record is
// saturated and therefore needs it.
Result<Directory> read_directory_location(std::string_view bytes, size_t end_at) {
  Directory dir;
  dir.count = get16(bytes, end_at + 10);
  dir.size = get32(bytes, end_at + 12);
  dir.offset = get32(bytes, end_at + 16);
  dir.end = end_at;
  const bool saturated = dir.count == 0xFFFF || dir.size == 0xFFFFFFFF || dir.offset == 0xFFFFFFFF;

  if (end_at >= kZip64LocatorSize &&
      get32(bytes, end_at - kZip64LocatorSize) == kZip64LocatorSignature) {
    const size_t locator = end_at - kZip64LocatorSize;
    uint64_t record = get64(bytes, locator + 8);
    // Behind a stub the recorded offset is off; the record usually sits right
    // before its locator.
    if (!(fits(record, kZip64EndSize, locator) && get32(bytes, record) == kZip64EndSignature) &&
        locator >= kZip64EndSize) {
      record = locator - kZip64EndSize;
    }
    if (fits(record, kZip64EndSize, locator) && get32(bytes, record) == kZip64EndSignature) {
      dir.count = get64(bytes, record + 32);
      dir.size = get64(bytes, record + 40);
      dir.offset = get64(bytes, record + 48);
      dir.end = record;
      return dir;
    }
    if (saturated) return invalid("Could not find Zip64 end of central directory");
  } else if (saturated && dir.offset == 0xFFFFFFFF) {
    return invalid("Could not find Zip64 end of central directory");
  }
  return dir;
}

struct Zip64Fields {
  uint64_t* size = nullptr;
  uint64_t* compressed_size = nullptr;
  uint64_t* offset = nullptr;
};

// Replaces the saturated 32-bit fields from the Zip64 extra block, which
// holds only those, in this order.
Status apply_zip64_extra(std::string_view extra, Zip64Fields fields) {
  size_t at = 0;
  while (extra.size() - at >= 4) {
    const uint16_t id = get16(extra, at);
    const size_t length = get16(extra, at + 2);
    at += 4;
    if (length > extra.size() - at) break;
    if (id == kZip64ExtraId) {
      std::string_view data = extra.substr(at, length);
      size_t pos = 0;
      for (uint64_t* field : {fields.size, fields.compressed_size, fields.offset}) {
        if (field == nullptr) continue;
        if (data.size() - pos < 8) return invalid("Truncated Zip64 extended information");
        *field = get64(data, pos);
        pos += 8;
      }
      return {};
    }
    at += length;
  }
  if (fields.size || fields.compressed_size || fields.offset) {
    return invalid("Missing Zip64 extended information");
  }
  return {};
}

struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// What both reads check of an entry's declared sizes before producing a byte:
// a stored entry's two sizes agree, and a deflated one claims no more than
// Deflate can give from its compressed size.
Status check_declared_sizes(const EntryInfo& info) {
  if (info.method == static_cast<uint16_t>(Method::kStored)) {
    if (info.compressed_size != info.size)
      return invalid("Stored entry sizes differ for " + info.name);
  } else if (info.size / kMaxDeflateRatio > info.compressed_size + kDeflateRatioSlack) {
    return invalid("Declared size is impossible for the compressed data of " + info.name);
  }
  return {};
}

}  // namespace

uint32_t crc32(std::string_view data) { return libdeflate_crc32(0, data.data(), data.size()); }

uint64_t total_budget_for_package(uint64_t package_size) {
  const uint64_t scaled =
      package_size > UINT64_MAX / kTotalBudgetRatio ? UINT64_MAX : package_size * kTotalBudgetRatio;
  return std::max(kMinTotalBudget, scaled);
}

Result<Archive> Archive::open(std::string_view bytes, Limits limits) {
  if (limits.max_total_size == kBudgetFromPackageSize) {
    limits.max_total_size = total_budget_for_package(bytes.size());
  }
  const std::optional<size_t> end_at = find_end_record(bytes);
  if (!end_at) return invalid("Could not find central directory end");
  auto location = read_directory_location(bytes, *end_at);
  if (!location) return std::unexpected(std::move(location.error()));
  Directory dir = *location;

  if (dir.count > limits.max_entries) {
    return fail(ErrorKind::kLimit, "Zip archive has too many entries: declares " +
                                       number(dir.count) + ", limit " + number(limits.max_entries));
  }
  // Archives behind a stub (self-extractors, some installers) record offsets
  // from the start of the archive proper; the directory ends where the end
  // record starts, which tells how far everything moved.
  uint64_t shift = 0;
  if (dir.count > 0 && dir.size <= dir.end && dir.end - dir.size > dir.offset &&
      !(fits(dir.offset, 4, bytes.size()) && get32(bytes, dir.offset) == kCentralSignature) &&
      get32(bytes, dir.end - dir.size) == kCentralSignature) {
    shift = dir.end - dir.size - dir.offset;
    dir.offset += shift;
  }
  if (dir.offset > dir.end) return invalid("Central directory lies outside the archive");
  if (dir.count > (dir.end - dir.offset) / kCentralHeaderSize) {
    return invalid("Central directory is truncated");
  }

  Archive archive;
  archive.bytes_ = bytes;
  archive.limits_ = limits;
  archive.entries_.reserve(dir.count);
  archive.local_offsets_.reserve(dir.count);

  uint64_t at = dir.offset;
  for (uint64_t i = 0; i < dir.count; ++i) {
    if (!fits(at, kCentralHeaderSize, dir.end) || get32(bytes, at) != kCentralSignature) {
      return invalid("Bad central directory header at entry " + number(i));
    }
    const size_t name_length = get16(bytes, at + 28);
    const size_t extra_length = get16(bytes, at + 30);
    const size_t comment_length = get16(bytes, at + 32);
    const uint64_t variable = uint64_t{name_length} + extra_length + comment_length;
    if (!fits(at + kCentralHeaderSize, variable, dir.end)) {
      return invalid("Truncated central directory header at entry " + number(i));
    }

    EntryInfo info;
    info.flags = get16(bytes, at + 8);
    info.method = get16(bytes, at + 10);
    info.crc32 = get32(bytes, at + 16);
    info.compressed_size = get32(bytes, at + 20);
    info.size = get32(bytes, at + 24);
    uint64_t local_offset = get32(bytes, at + 42);
    info.name = std::string(bytes.substr(at + kCentralHeaderSize, name_length));
    info.is_dir = !info.name.empty() && info.name.back() == '/';

    Zip64Fields wide;
    if (info.size == 0xFFFFFFFF) wide.size = &info.size;
    if (info.compressed_size == 0xFFFFFFFF) wide.compressed_size = &info.compressed_size;
    if (local_offset == 0xFFFFFFFF) wide.offset = &local_offset;
    if (wide.size || wide.compressed_size || wide.offset) {
      auto applied = apply_zip64_extra(
          bytes.substr(at + kCentralHeaderSize + name_length, extra_length), wide);
      if (!applied) return fail(applied.error().kind(), applied.error() + " for " + info.name);
    }

    archive.entries_.push_back(std::move(info));
    archive.local_offsets_.push_back(local_offset > UINT64_MAX - shift ? UINT64_MAX
                                                                       : local_offset + shift);
    at += kCentralHeaderSize + variable;
  }

  uint64_t declared = 0;
  for (const EntryInfo& info : archive.entries_) {
    if (info.size <= limits.max_entry_size) declared += info.size;
  }
  if (declared > limits.max_total_size) {
    return fail(ErrorKind::kLimit, "Zip archive too large: its entries inflate to " +
                                       number(declared) +
                                       " bytes, over the total inflation budget of " +
                                       number(limits.max_total_size) + " bytes for this package");
  }

  archive.by_name_.resize(archive.entries_.size());
  for (uint32_t i = 0; i < archive.by_name_.size(); ++i) archive.by_name_[i] = i;
  const auto& entries = archive.entries_;
  std::stable_sort(archive.by_name_.begin(), archive.by_name_.end(),
                   [&](uint32_t a, uint32_t b) { return entries[a].name < entries[b].name; });
  return archive;
}

std::optional<size_t> Archive::find(std::string_view name) const {
  auto it = std::lower_bound(by_name_.begin(), by_name_.end(), name,
                             [&](uint32_t i, std::string_view n) { return entries_[i].name < n; });
  if (it == by_name_.end() || entries_[*it].name != name) return std::nullopt;
  return *it;
}

Result<std::string> Archive::read(std::string_view name) {
  const std::optional<size_t> index = find(name);
  if (!index) return fail(ErrorKind::kNotFound, "specified file not found in archive");
  return read(*index);
}

Status Archive::check_limits(size_t index) const {
  if (index >= entries_.size()) {
    return fail(ErrorKind::kNotFound, "specified file not found in archive");
  }
  const EntryInfo& info = entries_[index];
  if (info.size > limits_.max_entry_size) {
    return fail(ErrorKind::kLimit, "Zip entry too large: " + info.name + " declares " +
                                       number(info.size) + " bytes, limit " +
                                       number(limits_.max_entry_size));
  }
  if (info.size > limits_.max_total_size - std::min(total_read_, limits_.max_total_size)) {
    return fail(ErrorKind::kLimit, "Zip archive too large: reading " + info.name +
                                       " would inflate " + number(total_read_ + info.size) +
                                       " bytes in total, limit " + number(limits_.max_total_size));
  }
  return {};
}

Status Archive::check_every_entry() const {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].is_dir) continue;
    if (auto allowed = check_limits(i); !allowed) return allowed;
  }
  return {};
}

Result<std::string_view> Archive::entry_data(size_t index) const {
  if (index >= entries_.size()) {
    return fail(ErrorKind::kNotFound, "specified file not found in archive");
  }
  const EntryInfo& info = entries_[index];

  if (info.flags & (kFlagEncrypted | kFlagStrongEncryption)) {
    return unsupported("Encrypted entries are not supported");
  }
  if (info.method != static_cast<uint16_t>(Method::kStored) &&
      info.method != static_cast<uint16_t>(Method::kDeflate)) {
    return unsupported("Compression method not supported");
  }
  if (auto allowed = check_limits(index); !allowed) return fail(allowed.error());

  const uint64_t local = local_offsets_[index];
  if (!fits(local, kLocalHeaderSize, bytes_.size()) || get32(bytes_, local) != kLocalSignature) {
    return invalid("Bad local file header for " + info.name);
  }
  const uint64_t data_at =
      local + kLocalHeaderSize + get16(bytes_, local + 26) + get16(bytes_, local + 28);
  if (!fits(data_at, info.compressed_size, bytes_.size())) {
    return invalid("Entry data lies outside the archive for " + info.name);
  }
  return bytes_.substr(data_at, info.compressed_size);
}

Result<std::string> Archive::read(size_t index) {
  auto located = entry_data(index);
  if (!located) return fail(std::move(located.error()));
  const std::string_view data = *located;
  const EntryInfo& info = entries_[index];

  if (auto sizes = check_declared_sizes(info); !sizes) return fail(std::move(sizes.error()));

  std::string out;
  if (info.method == static_cast<uint16_t>(Method::kStored)) {
    total_read_ += info.size;
    out.assign(data);
  } else if (info.size == 0 && data.empty()) {
    // Some writers store an empty entry as Deflate without any stream at all.
  } else {
    std::unique_ptr<libdeflate_decompressor, DecompressorFree> d(libdeflate_alloc_decompressor());
    if (!d) return fail(ErrorKind::kResource, "Zip entry cannot be inflated: out of memory");
    total_read_ += info.size;
    out.resize(info.size);
    const libdeflate_result r = libdeflate_deflate_decompress(d.get(), data.data(), data.size(),
                                                              out.data(), out.size(), nullptr);
    switch (r) {
      case LIBDEFLATE_SUCCESS: break;
      case LIBDEFLATE_SHORT_OUTPUT:
      case LIBDEFLATE_INSUFFICIENT_SPACE:
        return invalid("Inflated size differs from the recorded size for " + info.name);
      default: return invalid("Corrupt Deflate data in " + info.name);
    }
  }

  if (crc32(out) != info.crc32) return invalid("CRC-32 mismatch in " + info.name);
  return out;
}

Status Archive::read_in_windows(size_t index, size_t window,
                                const std::function<bool(std::string_view)>& sink) {
  auto located = entry_data(index);
  if (!located) return fail(std::move(located.error()));
  const std::string_view data = *located;
  const EntryInfo& info = entries_[index];
  window = std::max<size_t>(window, 1);
  const auto stopped = [] { return fail("Zip entry read stopped by its reader"); };

  if (auto sizes = check_declared_sizes(info); !sizes) return fail(std::move(sizes.error()));

  if (info.method == static_cast<uint16_t>(Method::kStored)) {
    total_read_ += info.size;
    for (size_t at = 0; at < data.size(); at += window) {
      if (!sink(data.substr(at, window))) return stopped();
    }
    if (crc32(data) != info.crc32) return invalid("CRC-32 mismatch in " + info.name);
    return {};
  }
  if (info.size == 0 && data.empty()) {
    if (info.crc32 != 0) return invalid("CRC-32 mismatch in " + info.name);
    return {};
  }
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
    return fail(ErrorKind::kResource, "Zip entry cannot be inflated: out of memory");
  }
  struct End {
    z_stream& z;
    ~End() { inflateEnd(&z); }
  } end{z};
  total_read_ += info.size;
  std::string buffer(window, '\0');
  uint64_t produced = 0;
  uint32_t crc = 0;
  size_t in_at = 0;
  for (;;) {
    // zlib counts in 32 bits: the input is handed over in runs it can hold.
    if (z.avail_in == 0 && in_at < data.size()) {
      const size_t run = std::min<size_t>(data.size() - in_at, uInt{1} << 30);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + in_at));
      z.avail_in = static_cast<uInt>(run);
      in_at += run;
    }
    z.next_out = reinterpret_cast<Bytef*>(buffer.data());
    z.avail_out = static_cast<uInt>(buffer.size());
    const int r = inflate(&z, Z_NO_FLUSH);
    if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) {
      return invalid("Corrupt Deflate data in " + info.name);
    }
    const size_t got = buffer.size() - z.avail_out;
    if (got > info.size - produced) {
      return invalid("Inflated size differs from the recorded size for " + info.name);
    }
    produced += got;
    if (got > 0) {
      crc = libdeflate_crc32(crc, buffer.data(), got);
      if (!sink(std::string_view(buffer.data(), got))) return stopped();
    }
    if (r == Z_STREAM_END) break;
    if (got == 0 && z.avail_in == 0 && in_at == data.size()) {
      return invalid("Corrupt Deflate data in " + info.name);  // the stream ends early
    }
  }
  if (produced != info.size) {
    return invalid("Inflated size differs from the recorded size for " + info.name);
  }
  if (crc != info.crc32) return invalid("CRC-32 mismatch in " + info.name);
  return {};
}

Status validate_entry_name(std::string_view name) {
  auto refuse = [&](std::string_view why) {
    return fail(ErrorKind::kInvalidInput,
                "invalid Zip entry name: " + std::string(name) + " " + std::string(why));
  };
  if (name.empty()) {
    return fail(ErrorKind::kInvalidInput, "invalid Zip entry name: the name is empty");
  }
  if (name.size() > kMaxNameLength) {
    return fail(ErrorKind::kInvalidInput, "invalid Zip entry name: " + number(name.size()) +
                                              " bytes, limit " + number(kMaxNameLength));
  }
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      return fail(ErrorKind::kInvalidInput,
                  "invalid Zip entry name: contains control character " + number(u));
    }
    if (c == '\\') return refuse("contains a backslash");
  }
  if (name.front() == '/') return refuse("is absolute");
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    return refuse("has a drive prefix");
  }
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    if (name.substr(start, slash - start) == "..") return refuse("has a '..' component");
    start = slash + 1;
  }
  return {};
}

void Writer::CompressorFree::operator()(libdeflate_compressor* compressor) const {
  libdeflate_free_compressor(compressor);
}

Writer::Writer() = default;
Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&&) noexcept = default;
Writer::~Writer() = default;

Status Writer::check_entry(std::string_view name, uint64_t size) const {
  if (finished_) return fail("Zip writer already finished");
  if (auto valid = validate_entry_name(name); !valid) return valid;
  if (names_.contains(name)) {
    return fail(ErrorKind::kExists, "duplicate Zip entry name: " + std::string(name));
  }
  if (entry_count_ >= kMaxWriterEntries) {
    return fail(ErrorKind::kLimit, "Zip archive has too many entries: limit " +
                                       number(kMaxWriterEntries) + " without Zip64");
  }
  if (size > kMaxWriterSize) {
    return fail(ErrorKind::kLimit, "Zip entry too large: " + std::string(name) + " has " +
                                       number(size) + " bytes, limit " + number(kMaxWriterSize) +
                                       " without Zip64");
  }
  return {};
}

Status Writer::add(std::string_view name, std::string_view data, EntryOptions options) {
  if (auto checked = check_entry(name, data.size()); !checked) return checked;
  if (options.method != Method::kStored && options.method != Method::kDeflate) {
    return fail(ErrorKind::kUnsupported, "unsupported Zip entry options: compression method " +
                                             number(static_cast<uint16_t>(options.method)));
  }
  if (options.method == Method::kDeflate && (options.level < 0 || options.level > kMaxLevel)) {
    return fail(ErrorKind::kUnsupported, "unsupported Zip entry options: compression level " +
                                             number(options.level) + ", allowed 0 to " +
                                             number(kMaxLevel));
  }

  std::string packed;
  std::string_view payload = data;
  if (options.method == Method::kDeflate) {
    if (!compressor_ || compressor_level_ != options.level) {
      compressor_.reset(libdeflate_alloc_compressor(options.level));
      compressor_level_ = compressor_ ? options.level : -1;
      if (!compressor_) {
        return fail(ErrorKind::kResource, "Zip entry cannot be compressed: out of memory");
      }
    }
    packed.resize(libdeflate_deflate_compress_bound(compressor_.get(), data.size()));
    const size_t n = libdeflate_deflate_compress(compressor_.get(), data.data(), data.size(),
                                                 packed.data(), packed.size());
    if (n == 0) {
      return fail(ErrorKind::kResource, "Zip entry cannot be compressed: " + std::string(name));
    }
    packed.resize(n);
    payload = packed;
  }
  return append_entry(name, options.method, crc32(data), data.size(), {&payload, 1});
}

Status Writer::append_entry(std::string_view name, Method method_value, uint32_t crc,
                            uint64_t size_value, std::span<const std::string_view> payload) {
  uint64_t payload_size = 0;
  for (std::string_view part : payload) payload_size += part.size();
  const uint64_t local_offset = out_.size();
  const uint64_t end = local_offset + kLocalHeaderSize + name.size() + payload_size;
  if (local_offset > kMaxWriterSize || payload_size > kMaxWriterSize || end > kMaxWriterSize) {
    return fail(ErrorKind::kLimit, "Zip archive too large: " + std::string(name) +
                                       " would end at byte " + number(end) + ", limit " +
                                       number(kMaxWriterSize) + " without Zip64");
  }

  const bool ascii = std::all_of(name.begin(), name.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  const uint16_t flags = ascii ? 0 : kFlagUtf8;
  const auto method = static_cast<uint16_t>(method_value);
  const auto packed_size = static_cast<uint32_t>(payload_size);
  const auto size = static_cast<uint32_t>(size_value);
  const auto name_length = static_cast<uint16_t>(name.size());

  // Fields shared by the local and the central header, from "version needed" on.
  auto common = [&](std::string& out) {
    put16(out, kVersion);
    put16(out, flags);
    put16(out, method);
    put16(out, kDosTime);
    put16(out, kDosDate);
    put32(out, crc);
    put32(out, packed_size);
    put32(out, size);
    put16(out, name_length);
    put16(out, 0);  // extra field length
  };

  // Room for this entry and some to spare: the small entries and the
  // directory that usually follow a large one then fit without the archive
  // being copied into twice its size.
  const size_t needed = out_.size() + kLocalHeaderSize + name.size() + payload_size;
  if (needed > out_.capacity()) out_.reserve(needed + (size_t{64} << 10));
  put32(out_, kLocalSignature);
  common(out_);
  out_.append(name);
  for (std::string_view part : payload) out_.append(part);

  put32(central_, kCentralSignature);
  put16(central_, kVersion);  // made by: MS-DOS attributes, version 2.0
  common(central_);
  put16(central_, 0);  // comment length
  put16(central_, 0);  // disk number start
  put16(central_, 0);  // internal attributes
  put32(central_, 0);  // external attributes
  put32(central_, static_cast<uint32_t>(local_offset));
  central_.append(name);

  names_.emplace(name);
  ++entry_count_;
  return {};
}

Result<std::string> Writer::finish() {
  if (finished_) return fail("Zip writer already finished");
  const uint64_t cd_offset = out_.size();
  const uint64_t cd_size = central_.size();
  if (cd_offset > kMaxWriterSize || cd_size > kMaxWriterSize - cd_offset) {
    return fail(ErrorKind::kLimit, "Zip archive too large: central directory would end at byte " +
                                       number(cd_offset + cd_size) + ", limit " +
                                       number(kMaxWriterSize) + " without Zip64");
  }
  finished_ = true;
  out_.append(central_);
  put32(out_, kEndSignature);
  put16(out_, 0);  // this disk
  put16(out_, 0);  // disk with the central directory
  put16(out_, static_cast<uint16_t>(entry_count_));
  put16(out_, static_cast<uint16_t>(entry_count_));
  put32(out_, static_cast<uint32_t>(cd_size));
  put32(out_, static_cast<uint32_t>(cd_offset));
  put16(out_, 0);  // comment length
  central_.clear();
  central_.shrink_to_fit();
  names_.clear();
  compressor_.reset();
  return std::move(out_);
}

}  // namespace tavro::zip
