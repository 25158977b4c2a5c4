// Packages built in memory for the package tests: tidy ones through the
// archive writer, hostile ones byte by byte (names and sizes the writer
// would refuse to produce).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/util/zip.h"

namespace tavro::package_test {

using Files = std::vector<std::pair<std::string, std::string>>;

// An entry the writer refuses, or a failed finish, gives an empty string instead of a half-filled
// archive.
inline std::string make_zip(const Files& files) {
  zip::Writer writer;
  for (const auto& [name, data] : files) {
    if (!writer.add(name, data)) return {};
  }
  auto bytes = writer.finish();
  return bytes ? *bytes : std::string();
}

// The constructor lets tests write entries as short brace lists. A size or CRC left unset is
// worked out from data by make_raw_zip.
struct RawEntry {
  RawEntry(std::string name_, std::string data_, uint16_t method_ = 0,
           std::optional<uint32_t> recorded_size_ = std::nullopt,
           std::optional<uint32_t> crc_ = std::nullopt)
      : name(std::move(name_)),
        data(std::move(data_)),
        method(method_),
        recorded_size(recorded_size_),
        crc(crc_) {}
  std::string name;
  std::string data;  // as stored (already compressed for Deflate)
  uint16_t method = 0;
  std::optional<uint32_t> recorded_size;  // uncompressed size the headers claim
  std::optional<uint32_t> crc;            // CRC the headers claim
};

// Low byte first, as Zip headers need. Higher bits are cut off, so put32(0x04034b50) emits 50 4B
// 03 04.
inline void put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// Writes each local header and its data to out while collecting the matching directory record in
// central, then joins the two. Names are neither checked nor compared, so escaping and repeated
// ones get through.
inline std::string make_raw_zip(const std::vector<RawEntry>& entries) {
  std::string out, central;
  for (const auto& e : entries) {
    // Must be taken before the local header is appended, because the directory record points at
    // the header's first byte.
    const uint32_t offset = static_cast<uint32_t>(out.size());
    // The default CRC covers the stored bytes. A Deflate entry that should read correctly
    // therefore needs the CRC of its uncompressed content passed in.
    const uint32_t crc = e.crc.value_or(zip::crc32(e.data));
    const uint32_t size = e.recorded_size.value_or(static_cast<uint32_t>(e.data.size()));
    // The compressed size is the true length of data; only the uncompressed size and CRC can be
    // made to lie.
    const uint32_t csize = static_cast<uint32_t>(e.data.size());
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0);
    put16(out, e.method);
    put16(out, 0);
    put16(out, 0x21);
    put32(out, crc);
    put32(out, csize);
    put32(out, size);
    put16(out, static_cast<uint32_t>(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += e.data;
    put32(central, 0x02014b50);
    put16(central, 20);
    put16(central, 20);
    put16(central, 0);
    put16(central, e.method);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, crc);
    put32(central, csize);
    put32(central, size);
    put16(central, static_cast<uint32_t>(e.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central += e.name;
  }
  // Taken before central is appended, so it is the position where the directory starts.
  const uint32_t central_offset = static_cast<uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<uint32_t>(entries.size()));
  put16(out, static_cast<uint32_t>(entries.size()));
  put32(out, static_cast<uint32_t>(central.size()));
  put32(out, central_offset);
  put16(out, 0);
  return out;
}

// The raw Deflate stream the archive writer makes for `content`.
inline std::string deflate_stream(std::string_view content) {
  zip::Writer writer;
  if (!writer.add("x", content)) return {};
  auto bytes = writer.finish();
  if (!bytes) return {};
  auto read16 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>((*bytes)[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>((*bytes)[at + 1])) << 8;
  };
  // The local header holds the compressed size at byte 18 and the name and extra lengths at 26 and
  // 28. Data follows the 30 fixed bytes plus both lengths, so with the name "x" and no extra field
  // it starts at 31.
  const uint32_t csize = read16(18) | read16(20) << 16;
  const size_t start = 30 + read16(26) + read16(28);
  return bytes->substr(start, csize);
}

// Every entry's name and content, in archive order; empty on any failure.
inline Files read_all(std::string_view bytes) {
  Files out;
  auto archive = zip::Archive::open(bytes);
  if (!archive) return out;
  // Only a failed open gives an empty list. An entry that cannot be read keeps its place and name
  // with a marker as content, so a comparison shows which one failed.
  for (size_t i = 0; i < archive->size(); ++i) {
    auto data = archive->read(i);
    out.emplace_back(archive->entry(i).name, data ? *data : std::string("<unreadable>"));
  }
  return out;
}

}  // namespace tavro::package_test
