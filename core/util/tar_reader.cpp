#include "core/util/tar_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace tavro::tar {

namespace {

Result<uint64_t> parse_number(const char* field, size_t size, std::string_view what) {
  auto first = static_cast<unsigned char>(field[0]);
  if (first & 0x80) {
    uint64_t value = first & 0x7F;
    for (size_t i = 1; i < size; ++i) {
      if (value >> 56) return fail("tar header: " + std::string(what) + " too large");
      value = (value << 8) | static_cast<unsigned char>(field[i]);
    }
    return value;
  }
  uint64_t value = 0;
  size_t i = 0;
  while (i < size && (field[i] == ' ' || field[i] == '\0')) ++i;
  for (; i < size && field[i] >= '0' && field[i] <= '7'; ++i) {
    if (value >> 60) return fail("tar header: " + std::string(what) + " too large");
    value = value * 8 + static_cast<uint64_t>(field[i] - '0');
  }
  for (; i < size; ++i) {
    if (field[i] != ' ' && field[i] != '\0') {
      return fail("tar header: " + std::string(what) + " is not an octal number");
    }
  }
  return value;
}

std::string field_text(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}

bool all_zero(const char* block) {
  return std::all_of(block, block + kTarBlockSize, [](char c) { return c == '\0'; });
}

// PAX records: "<length> <key>=<value>\n", one after another.
Status apply_pax(std::string_view records, std::optional<std::string>& path,
                 std::optional<std::string>& link, std::optional<uint64_t>& size) {
  while (!records.empty()) {
    size_t space = records.find(' ');
    if (space == std::string_view::npos) return fail("tar PAX header: record without length");
    uint64_t length = 0;
    for (char c : records.substr(0, space)) {
      if (c < '0' || c > '9') return fail("tar PAX header: bad record length");
      length = length * 10 + static_cast<uint64_t>(c - '0');
      if (length > records.size()) return fail("tar PAX header: record longer than the header");
    }
    if (length <= space + 1 || records[length - 1] != '\n') {
      return fail("tar PAX header: malformed record");
    }
    std::string_view record = records.substr(space + 1, length - space - 2);
    records.remove_prefix(length);
    size_t eq = record.find('=');
    if (eq == std::string_view::npos) return fail("tar PAX header: record without '='");
    std::string_view key = record.substr(0, eq);
    std::string_view value = record.substr(eq + 1);
    if (key == "path") path = std::string(value);
    if (key == "linkpath") link = std::string(value);
    if (key == "size") {
      uint64_t n = 0;
      for (char c : value) {
        if (c < '0' || c > '9' || n >> 59) return fail("tar PAX header: bad size");
        n = n * 10 + static_cast<uint64_t>(c - '0');
      }
      size = n;
    }
  }
  return {};
}

}  // namespace

TarReader::TarReader(TarSource source) : source_(std::move(source)) {}

Status TarReader::fill(char* out, size_t size) {
  while (size > 0) {
    auto got = source_(out, size);
    if (!got) return fail(got.error());
    if (*got == 0) return fail("unexpected end of tar archive");
    out += *got;
    size -= *got;
  }
  return {};
}

Status TarReader::skip(uint64_t size) {
  std::array<char, 8192> scratch;
  while (size > 0) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(size, scratch.size()));
    if (auto ok = fill(scratch.data(), n); !ok) return ok;
    size -= n;
  }
  return {};
}

Result<std::string> TarReader::read_meta(uint64_t size) {
  if (size > kTarMaxMetaSize) {
    return fail("tar long name or PAX header exceeds kTarMaxMetaSize (" +
                std::to_string(kTarMaxMetaSize) + " bytes)");
  }
  std::string text(static_cast<size_t>(size), '\0');
  if (auto ok = fill(text.data(), text.size()); !ok) return fail(ok.error());
  if (auto ok = skip(tar_padding_size(size)); !ok) return fail(ok.error());
  return text;
}

Result<std::optional<TarEntry>> TarReader::next() {
  if (failed_) return fail(*failed_);
  if (ended_) return std::optional<TarEntry>();
  auto result = [&]() -> Result<std::optional<TarEntry>> {
    if (auto ok = skip(remaining_ + padding_); !ok) return fail(ok.error());
    remaining_ = padding_ = 0;
    std::optional<std::string> long_path, long_link, pax_path, pax_link;
    std::optional<uint64_t> pax_size;
    for (;;) {
      std::array<char, kTarBlockSize> block;
      auto got = source_(block.data(), block.size());
      if (!got) return fail(got.error());
      if (*got == 0) {  // an archive cut after a whole entry: treat as its end
        ended_ = true;
        return std::optional<TarEntry>();
      }
      if (*got < block.size()) {
        if (auto ok = fill(block.data() + *got, block.size() - *got); !ok) return fail(ok.error());
      }
      if (all_zero(block.data())) {
        ended_ = closed_ = true;
        return std::optional<TarEntry>();
      }
      const char* h = block.data();
      auto checksum = parse_number(h + 148, 8, "checksum");
      if (!checksum) return fail(checksum.error());
      uint32_t sum = 0;
      for (size_t i = 0; i < kTarBlockSize; ++i) {
        sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
      }
      if (sum != *checksum) return fail("tar header checksum mismatch");
      auto size = parse_number(h + 124, 12, "size");
      if (!size) return fail(size.error());
      char type = h[156];
      if (type == 'L' || type == 'K' || type == 'x') {
        auto meta = read_meta(*size);
        if (!meta) return fail(meta.error());
        if (type == 'L') long_path = meta->substr(0, strnlen(meta->data(), meta->size()));
        if (type == 'K') long_link = meta->substr(0, strnlen(meta->data(), meta->size()));
        if (type == 'x') {
          if (auto ok = apply_pax(*meta, pax_path, pax_link, pax_size); !ok)
            return fail(ok.error());
        }
        continue;
      }
      TarEntry entry;
      entry.type = type;
      entry.size = pax_size.value_or(*size);
      // Only the permission bits count; a mode that does not read is no reason to
      // refuse an entry.
      if (auto mode = parse_number(h + 100, 8, "mode"))
        entry.mode = static_cast<uint32_t>(*mode & 07777);
      std::string name = field_text(h, 100);
      if (std::memcmp(h + 257, "ustar\0", 6) == 0) {  // POSIX: the prefix field holds the start
        std::string prefix = field_text(h + 345, 155);
        if (!prefix.empty()) name = prefix + "/" + name;
      }
      entry.path = pax_path ? *pax_path : long_path ? *long_path : name;
      entry.link_path = pax_link ? *pax_link : long_link ? *long_link : field_text(h + 157, 100);
      // Links, devices and FIFOs carry no data whatever their size field says.
      bool has_data = !(type == '1' || type == '2' || type == '3' || type == '4' || type == '6');
      remaining_ = has_data ? entry.size : 0;
      padding_ = tar_padding_size(remaining_);
      return std::optional<TarEntry>(std::move(entry));
    }
  }();
  if (!result) failed_ = result.error();
  return result;
}

Result<size_t> TarReader::read_data(char* buffer, size_t size) {
  if (failed_) return fail(*failed_);
  size_t n = static_cast<size_t>(std::min<uint64_t>(size, remaining_));
  if (n == 0) return size_t{0};
  if (auto ok = fill(buffer, n); !ok) {
    failed_ = ok.error();
    return fail(ok.error());
  }
  remaining_ -= n;
  return n;
}

}  // namespace tavro::tar
